// The WebDAV storage against a real apache2 with mod_dav on loopback (the fixture of the tests), over
// plain HTTP and over TLS: 256 MiB (TESSALY_BENCH_WEBDAV_MIB to change it) uploaded and downloaded by
// copyFileBetween between the local disk and the storage (blocks of 64 KiB, what the copy uses for a
// storage that is no local disk); the reference is curl moving the same file to and from the same
// server ("curl -T" and "curl -o"), in the same run. "peak MiB" is the most memory one whole copy held:
// the copy streams, so it stays at a few blocks whatever the size.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "bench/StorageBenchSupport.h"
#include "filesystem/CUnixFileSystem.h"
#include "net/CSocket.h"
#include "storage/servers/webdav/CWebdavFileSystem.h"
#include "tests/support/ApacheServer.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestCertificateAuthority.h"

namespace {

int64_t copyBytes() { return bench::copyBytesFrom("TESSALY_BENCH_WEBDAV_MIB"); }

struct SWorld {
  testsupport::CTempFolder root;  // the fixed paths of this run (its trust file)
  testsupport::ApacheServer apache;
  std::string folder;  // the local side
};

// The running apache2 and a folder holding the source file; made once, stopped at exit.
SWorld& world() {
  static SWorld* made = [] {
    auto* w = new SWorld();
    // The storage trusts the test authority, as the tests' own programs do.
    bench::trustTestAuthority(w->root.path());
    EErrorCode status;
    CSocket::initilization(status);
    std::string reason;
    if (status.isFailure() || !w->apache.start(reason)) {
      fprintf(stderr, "cannot start apache2: %s %s\n", status.m_message.c_str(), reason.c_str());
      abort();
    }
    w->folder = bench::makeSourceFolder("/var/tmp/tessaly-webdav-bench", copyBytes(), 13);
    atexit([] { world().apache.stop(); });
    return w;
  }();
  return *made;
}

// {direction, tls}: 0 upload (local disk to the storage), 1 download; 0 plain HTTP, 1 TLS.
void BM_WebdavCopy(benchmark::State& state) {
  SWorld& w = world();
  const bool download = state.range(0) == 1;
  const bool tls = state.range(1) == 1;
  testsupport::ApacheServer& apache = w.apache;
  const std::string base = tls ? apache.tlsUrl() : apache.url();
  const std::string login = apache.user() + ":" + apache.password();
  CWebdavFileSystem webdav;
  webdav.setup(CStorageLocation(base.c_str()), apache.user().c_str(), apache.password().c_str());
  CUnixFileSystem disk;
  disk.setup(CStorageLocation(w.folder.c_str()), "", "");
  const TString source((w.folder + "/source").c_str());
  const TString stored((base + "/stored").c_str());
  const TString fetched((w.folder + "/fetched").c_str());
  // The download reads what an upload stored.
  auto copy = [&](CBaseFileSystem* from, CBaseFileSystem* to, const TString& fromPath, const TString& toPath) {
    bench::copyWholeFile(from, to, fromPath, toPath, copyBytes());
  };
  if (download) copy(&disk, &webdav, source, stored);
  const std::string& ca = testsupport::testCertificates().caCertificate;
  bench::runCopyRow(
      state, copyBytes(), 0,
      bench::upOrDown(download, webdav, disk, source, stored, fetched, copyBytes()),
      [&] {
        if (download)
          bench::runCurl(ca, {"-u", login, "-o", w.folder + "/curl-fetched", base + "/stored"});
        else
          bench::runCurl(ca, {"-u", login, "-o", "/dev/null", "-T", std::string(source.c_str()), base + "/curl-stored"});
      });
  EErrorCode status;
  webdav.destroy(status);
  unlink(fetched.c_str());
  unlink((w.folder + "/curl-fetched").c_str());
  state.SetLabel(TString("%s, %s, %lld MiB", download ? "download" : "upload", tls ? "https" : "http",
                         static_cast<long long>(copyBytes() >> 20))
                     .c_str());
}
BENCHMARK(BM_WebdavCopy)
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({0, 1})
    ->Args({1, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

}  // namespace
