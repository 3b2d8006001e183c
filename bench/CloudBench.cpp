// The Swift storage against a real Swift on loopback (the fixture of the tests), over plain HTTP
// ("swt://") and TLS ("swts://"): 256 MiB (TESSALY_BENCH_CLOUD_MIB to change it) uploaded and downloaded
// by copyFileBetween between the local disk and the storage; the reference is curl moving the same file
// to and from the same proxy ("curl -T" and "curl -o", with a token of the same account), in the same
// run. "peak MiB" is the most memory one whole copy held: an open upload holds one chunk (1 MiB) plus
// one write. "proxy_cpu_s" is the processor time the Swift proxy spent on our copy.
// The Drive storage ("gdr://") against the google stand-in over TLS on loopback, the same way: curl
// makes the same requests (one resumable PUT of the whole file, one GET of its download address), and
// "proxy_cpu_s" is the stand-in's processor time. The Cloud Storage storage ("gcl://") likewise: curl
// sends one resumable PUT of the whole file and one GET of the object's media link.
// The Dropbox storage ("drp://") against the dropbox stand-in (API and content host) over TLS, the same
// way: curl makes the same requests (the 2 MiB chunk PUTs, the first alone for the session's name, the
// others in one run on one connection, then the commit; one GET for the download). An open upload holds
// at most 10 MiB plus one write.
#include <strings.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "bench/StorageBenchSupport.h"
#include "filesystem/CUnixFileSystem.h"
#include "net/CSocket.h"
#include "storage/cloud/dropbox/CDropboxFileSystem.h"
#include "storage/cloud/google/CGoogleCloudFileSystem.h"
#include "storage/cloud/google/CGoogleDriveV2FileSystem.h"
#include "storage/cloud/openstack/COpenStackFileSystem.h"
#include "tests/storage/cloud/DropboxStandIn.h"
#include "tests/storage/cloud/GoogleStandIn.h"
#include "tests/support/CloudStandIn.h"
#include "tests/support/SwiftServer.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestCertificateAuthority.h"

namespace {

int64_t copyBytes() { return bench::copyBytesFrom("TESSALY_BENCH_CLOUD_MIB"); }

struct SWorld {
  testsupport::CTempFolder root;  // the fixed paths of this run (its trust file)
  testsupport::SwiftServer swift;
  std::string folder;  // the local side
  std::unique_ptr<testsupport::CCloudStandIn> google;  // started by the Drive rows
  std::unique_ptr<testsupport::CCloudStandIn> dropbox;  // started by the Dropbox rows
};

SWorld& world() {
  static SWorld* made = [] {
    auto* w = new SWorld();
    bench::trustTestAuthority(w->root.path());
    EErrorCode status;
    CSocket::initilization(status);
    std::string reason;
    if (status.isFailure() || !w->swift.start(reason)) {
      fprintf(stderr, "cannot start swift: %s %s\n", status.m_message.c_str(), reason.c_str());
      abort();
    }
    w->folder = bench::makeSourceFolder("/var/tmp/tessaly-cloud-bench", copyBytes(), 17);
    atexit([] {
      world().swift.stop();
      world().google.reset();
      world().dropbox.reset();
    });
    return w;
  }();
  return *made;
}

// Copies the whole benchmark file with copyFileBetween; aborts when that fails.
void copy(CBaseFileSystem* from, CBaseFileSystem* to, const TString& fromPath, const TString& toPath) {
  bench::copyWholeFile(from, to, fromPath, toPath, copyBytes());
}

// {direction, tls}: 0 upload (local disk to the storage), 1 download; 0 "swt://", 1 "swts://".
void BM_SwiftCopy(benchmark::State& state) {
  SWorld& w = world();
  const bool download = state.range(0) == 1;
  const bool tls = state.range(1) == 1;
  testsupport::SwiftServer& swift = w.swift;
  const std::string location =
      tls ? "swts://localhost:" + std::to_string(swift.tlsPort()) : "swt://127.0.0.1:" + std::to_string(swift.port());
  const std::string objects = (tls ? "https://localhost:" + std::to_string(swift.tlsPort())
                                   : "http://127.0.0.1:" + std::to_string(swift.port())) +
                              "/v1/" + testsupport::SwiftServer::account() + "/bench";
  COpenStackFileSystem store;
  store.setup(CStorageLocation((location + "/bench").c_str()), testsupport::SwiftServer::user().c_str(),
              testsupport::SwiftServer::key().c_str());
  EErrorCode status;
  bool existed = false;
  store.createFolder((location + "/bench").c_str(), existed, status);
  bench::checkStatus(status, "createFolder");
  CUnixFileSystem disk;
  disk.setup(CStorageLocation(w.folder.c_str()), "", "");
  const TString source((w.folder + "/source").c_str());
  const TString stored((location + "/bench/stored").c_str());
  const TString fetched((w.folder + "/fetched").c_str());
  if (download) copy(&disk, &store, source, stored);
  const std::string token = "X-Auth-Token: " + swift.token();
  const std::string& ca = testsupport::testCertificates().caCertificate;
  bench::runCopyRow(
      state, copyBytes(), swift.proxyProcess(tls),
      bench::upOrDown(download, store, disk, source, stored, fetched, copyBytes()),
      [&] {
        if (download)
          bench::runCurl(ca, {"-H", token, "-o", w.folder + "/curl-fetched", objects + "/stored"});
        else
          bench::runCurl(ca,
                         {"-H", token, "-o", "/dev/null", "-T", std::string(source.c_str()), objects + "/curl-stored"});
      });
  store.destroy(status);
  unlink(fetched.c_str());
  unlink((w.folder + "/curl-fetched").c_str());
  state.SetLabel(TString("%s, %s, %lld MiB", download ? "download" : "upload", tls ? "swts" : "swt",
                         static_cast<long long>(copyBytes() >> 20))
                     .c_str());
}
BENCHMARK(BM_SwiftCopy)
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({0, 1})
    ->Args({1, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

// The answer's header `name` in a file curl wrote with -D (empty when absent).
std::string headerIn(const std::string& file, const std::string& name) {
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    if (line.size() > name.size() + 1 && strncasecmp(line.c_str(), (name + ":").c_str(), name.size() + 1) == 0) {
      std::string value = line.substr(name.size() + 1);
      while (!value.empty() && (value.front() == ' ')) value.erase(0, 1);
      while (!value.empty() && (value.back() == '\r' || value.back() == '\n')) value.pop_back();
      return value;
    }
  }
  return std::string();
}

// The google stand-in of the run, started on first use, with the settings pointing at it.
testsupport::CCloudStandIn& googleStandIn() {
  SWorld& w = world();
  if (!w.google) {
    w.google = std::make_unique<testsupport::CCloudStandIn>("google");
    std::string reason;
    if (!w.google->start(reason) || !cloudtest::writeGoogleSettings(w.google->hostPort())) {
      fprintf(stderr, "cannot start the google stand-in: %s\n", reason.c_str());
      abort();
    }
  }
  return *w.google;
}

// The text of member `name` in a JSON answer curl wrote (the first occurrence); aborts when missing.
std::string memberIn(const std::string& file, const std::string& name) {
  std::ifstream in(file);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string key = "\"" + name + "\": \"";
  const size_t at = text.find(key);
  if (at == std::string::npos) abort();
  const size_t from = at + key.size();
  return text.substr(from, text.find('"', from) - from);
}

// One row of a Google storage: `store` (set up, its folder made) copies the benchmark file to or from
// `stored`; curl, after `prepareCurl` found its target outside the timing (the upload session, or the
// download address), sends the whole file in one resumable PUT or fetches it in one GET.
void googleCopyRow(benchmark::State& state, CBaseFileSystem& store, const TString& stored, bool download,
                   const char* kind, const std::function<std::string()>& prepareCurl) {
  SWorld& w = world();
  testsupport::CCloudStandIn& google = googleStandIn();
  CUnixFileSystem disk;
  disk.setup(CStorageLocation(w.folder.c_str()), "", "");
  const TString source((w.folder + "/source").c_str());
  const TString fetched((w.folder + "/fetched").c_str());
  if (download) copy(&disk, &store, source, stored);
  const std::string bearer = "Authorization: Bearer bench-token";
  const std::string& ca = testsupport::testCertificates().caCertificate;
  std::string target;
  bench::runCopyRow(
      state, copyBytes(), google.pid(),
      bench::upOrDown(download, store, disk, source, stored, fetched, copyBytes()),
      [&] {
        if (download)
          bench::runCurl(ca, {"-H", bearer, "-o", w.folder + "/curl-fetched", target});
        else
          bench::runCurl(ca, {"-H", bearer, "-o", "/dev/null", "-T", std::string(source.c_str()), "-H",
                              "Content-Range: bytes 0-" + std::to_string(copyBytes() - 1) + "/" +
                                  std::to_string(copyBytes()),
                              target});
      },
      [&] { target = prepareCurl(); });
  EErrorCode status;
  store.destroy(status);
  unlink(fetched.c_str());
  unlink((w.folder + "/curl-fetched").c_str());
  state.SetLabel(TString("%s, %s, %lld MiB", download ? "download" : "upload", kind,
                         static_cast<long long>(copyBytes() >> 20))
                     .c_str());
}

// {direction}: 0 upload (local disk to Drive), 1 download; over TLS.
void BM_DriveCopy(benchmark::State& state) {
  SWorld& w = world();
  const bool download = state.range(0) == 1;
  testsupport::CCloudStandIn& google = googleStandIn();
  if (!google.setState(R"({"items": {}, "access": ["bench-token"], "refresh": ["rt1"], "page_size": 1000})")) abort();
  registerGoogleDriveFileSystem();
  const std::string location = "gdr://" + google.hostPort();
  CGoogleDriveV2FileSystem store;
  store.setup(CStorageLocation((location + "/bench").c_str()), "user@example.org", "rt1");
  EErrorCode status;
  bool existed = false;
  store.createFolder((location + "/bench").c_str(), existed, status);
  bench::checkStatus(status, "createFolder");
  const std::string api = "https://" + google.hostPort();
  const std::string bearer = "Authorization: Bearer bench-token";
  const std::string& ca = testsupport::testCertificates().caCertificate;
  const std::string headers = w.folder + "/curl-headers";
  const std::string answer = w.folder + "/curl-answer";
  googleCopyRow(state, store, (location + "/bench/stored").c_str(), download, "gdr", [&] {
    if (download) {
      bench::runCurl(ca, {"-H", bearer, "-o", answer, api + "/drive/v2/files?q=%27root%27+in+parents+and+trashed%3Dfalse"});
      const std::string folderId = memberIn(answer, "id");
      bench::runCurl(ca, {"-H", bearer, "-o", answer,
                          api + "/drive/v2/files?q=%27" + folderId + "%27+in+parents+and+trashed%3Dfalse"});
      const std::string fileId = memberIn(answer, "id");
      bench::runCurl(ca, {"-H", bearer, "-o", answer, api + "/drive/v2/files/" + fileId});
      return memberIn(answer, "downloadUrl");
    }
    bench::runCurl(ca, {"-H", bearer, "-H", "Content-Type: application/json", "-D", headers, "-o", "/dev/null",
                        "--data-binary", R"({"title": "curl-stored", "parents": [{"id": "root"}]})",
                        api + "/upload/drive/v2/files?uploadType=resumable"});
    const std::string target = headerIn(headers, "Location");
    if (target.empty()) abort();
    return target;
  });
}
BENCHMARK(BM_DriveCopy)->Args({0})->Args({1})->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// {direction}: 0 upload (local disk to Cloud Storage), 1 download; over TLS.
void BM_CloudStorageCopy(benchmark::State& state) {
  SWorld& w = world();
  const bool download = state.range(0) == 1;
  testsupport::CCloudStandIn& google = googleStandIn();
  if (!google.setState(R"({"buckets": {}, "access": ["bench-token"], "refresh": ["rt1"], "page_size": 1000})"))
    abort();
  const std::string location = "gcl://" + google.hostPort();
  CGoogleCloudFileSystem store;
  store.setup(CStorageLocation((location + "/bench-bucket/bench").c_str()), "bench-project", "rt1");
  EErrorCode status;
  bool existed = false;
  store.createFolder((location + "/bench-bucket").c_str(), existed, status);
  if (status.isSuccess()) store.createFolder((location + "/bench-bucket/bench").c_str(), existed, status);
  bench::checkStatus(status, "createFolder");
  const std::string api = "https://" + google.hostPort();
  const std::string bearer = "Authorization: Bearer bench-token";
  const std::string& ca = testsupport::testCertificates().caCertificate;
  const std::string headers = w.folder + "/curl-headers";
  const std::string answer = w.folder + "/curl-answer";
  googleCopyRow(state, store, (location + "/bench-bucket/bench/stored").c_str(), download, "gcl", [&] {
    if (download) {
      bench::runCurl(ca, {"-H", bearer, "-o", answer, api + "/storage/v1/b/bench-bucket/o/bench%2Fstored"});
      return memberIn(answer, "mediaLink");
    }
    bench::runCurl(ca, {"-H", bearer, "-H", "Content-Type: application/json", "-D", headers, "-o", "/dev/null",
                        "--data-binary", R"({"name": "curl-stored"})",
                        api + "/upload/storage/v1/b/bench-bucket/o?uploadType=resumable"});
    const std::string target = headerIn(headers, "Location");
    if (target.empty()) abort();
    return target;
  });
}
BENCHMARK(BM_CloudStorageCopy)->Args({0})->Args({1})->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
// {direction}: 0 upload (local disk to Dropbox), 1 download; over TLS.
void BM_DropboxCopy(benchmark::State& state) {
  SWorld& w = world();
  const bool download = state.range(0) == 1;
  if (!w.dropbox) {
    w.dropbox = std::make_unique<testsupport::CCloudStandIn>("dropbox");
    std::string reason;
    if (!w.dropbox->start(reason) || !cloudtest::writeDropboxSettings(w.dropbox->hostPort(0), w.dropbox->hostPort(1))) {
      fprintf(stderr, "cannot start the dropbox stand-in: %s\n", reason.c_str());
      abort();
    }
  }
  testsupport::CCloudStandIn& dropbox = *w.dropbox;
  if (!dropbox.setState(R"({"tokens": ["bench-token"], "items": {"/bench": {"is_dir": true}}})")) abort();
  const std::string location = "drp://" + dropbox.hostPort(0);
  CDropboxFileSystem store;
  store.setup(CStorageLocation((location + "/bench").c_str()), "user@example.org", "bench-token");
  EErrorCode status;
  CUnixFileSystem disk;
  disk.setup(CStorageLocation(w.folder.c_str()), "", "");
  const TString source((w.folder + "/source").c_str());
  const TString stored((location + "/bench/stored").c_str());
  const TString fetched((w.folder + "/fetched").c_str());
  if (download) copy(&disk, &store, source, stored);
  const std::string content = "https://" + dropbox.hostPort(1);
  const std::string bearer = "Authorization: Bearer bench-token";
  const std::string& ca = testsupport::testCertificates().caCertificate;
  const std::string answer = w.folder + "/curl-answer";
  // Outside the timing: the file cut into the chunks curl sends.
  const std::string chunks = w.folder + "/chunk-";
  const int64_t chunk = 0x200000;
  const int64_t count = (copyBytes() + chunk - 1) / chunk;
  if (!download &&
      system(("split -a 4 -d -b 2097152 '" + std::string(source.c_str()) + "' '" + chunks + "'").c_str()) != 0)
    abort();
  auto chunkFile = [&](int64_t k) {
    char name[24];
    snprintf(name, sizeof name, "%04lld", static_cast<long long>(k));
    return chunks + name;
  };
  auto curlUpload = [&] {
    bench::runCurl(ca, {"-H", bearer, "-o", answer, "-T", chunkFile(0), content + "/1/chunked_upload"});
    std::ifstream in(answer);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t at = text.find("\"upload_id\": \"");
    if (at == std::string::npos) abort();
    const std::string id = text.substr(at + 14, text.find('"', at + 14) - at - 14);
    std::vector<std::string> rest = {"-H", bearer};
    for (int64_t k = 1; k < count; ++k) {
      rest.insert(rest.end(), {"-o", "/dev/null", "-T", chunkFile(k),
                               content + "/1/chunked_upload?offset=" + std::to_string(k * chunk) + "&upload_id=" + id});
    }
    if (count > 1) bench::runCurl(ca, rest);
    bench::runCurl(ca, {"-H", bearer, "-X", "POST", "-o", "/dev/null",
                        content + "/1/commit_chunked_upload/auto/bench/curl-stored?overwrite=false&autorename=false&"
                                  "upload_id=" + id});
  };
  bench::runCopyRow(
      state, copyBytes(), dropbox.pid(),
      bench::upOrDown(download, store, disk, source, stored, fetched, copyBytes()),
      [&] {
        if (download)
          bench::runCurl(ca, {"-H", bearer, "-o", w.folder + "/curl-fetched", content + "/1/files/auto//bench/stored"});
        else
          curlUpload();
      });
  store.destroy(status);
  unlink(fetched.c_str());
  unlink((w.folder + "/curl-fetched").c_str());
  (void)system(("rm -f '" + chunks + "'*").c_str());
  state.SetLabel(TString("%s, drp, %lld MiB", download ? "download" : "upload",
                         static_cast<long long>(copyBytes() >> 20))
                     .c_str());
}
BENCHMARK(BM_DropboxCopy)->Args({0})->Args({1})->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace
