// The update check against the maker's stand-in over TLS on loopback (the stand-in of the tests, built
// on wardend's sessions): one whole check of a 256 MiB image (TESSALY_BENCH_MAKER_MIB to change it):
// request 70, "version.txt", the image's download, its MD5 and SHA-256 in one pass, the signature
// check and the hand-over. The reference is `sha256sum` and `md5sum` of the same file on the same disk
// (what the digests alone cost). "peak_MiB" is the most the check held at once: a few blocks, whatever
// the image's size.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/services/updatecheck.h"
#include "bench/BenchSupport.h"
#include "engine/records/CComputer.h"
#include "filesystem/CAppSettings.h"
#include "foundation/pathutil.h"
#include "net/CSocket.h"
#include "net/rootcertificates.h"
#include "tests/support/DaemonMakerServer.h"
#include "tests/support/RecordingUiPort.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestCertificateAuthority.h"

namespace {

int64_t imageBytes() {
  const char* mib = getenv("TESSALY_BENCH_MAKER_MIB");
  return static_cast<int64_t>(mib ? atoi(mib) : 256) << 20;
}

void run(const std::string& command) {
  if (system((command + " >/dev/null 2>&1").c_str()) != 0) {
    fprintf(stderr, "failed: %s\n", command.c_str());
    abort();
  }
}

struct SWorld {
  testsupport::CRedirectedSystem system;  // made before anything reads a fixed path
  testsupport::CTempFolder keys;
  std::unique_ptr<testsupport::CMakerServerStandIn> server;
  std::string image;
};

SWorld& world() {
  static SWorld* made = [] {
    auto* w = new SWorld();
    const auto& authority = testsupport::testCertificates();
    const std::string trust = rootCertificatesPath().c_str();
    run("mkdir -p '" + std::string(parentFolder(rootCertificatesPath()).c_str()) + "'");
    if (!authority.ok ||
        !testsupport::writeFileBytes(trust, std::string(builtInRootCertificates(), builtInRootCertificatesSize()) +
                                                authority.caPem))
      abort();
    chmod(trust.c_str(), 0644);
    EErrorCode status;
    CSocket::initilization(status);
    bench::checkStatus(status, "CSocket::initilization");

    w->server = std::make_unique<testsupport::CMakerServerStandIn>();
    std::string reason;
    if (!w->server->start(reason)) {
      fprintf(stderr, "cannot start the stand-in: %s\n", reason.c_str());
      abort();
    }
    const std::string k = w->keys.path() + "/";
    run("openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out " + k + "key.pem");
    run("openssl pkey -in " + k + "key.pem -pubout -out " + k + "public.pem");
    std::string pem, oneLine;
    testsupport::readFileBytes(k + "public.pem", pem);
    for (char c : pem)
      if (c != '\n') oneLine += c;
    w->image = w->server->root() + "/tessaly.dmg";
    bench::writePatternFile(w->image, imageBytes(), 5);
    run("openssl dgst -sha256 -sign " + k + "key.pem -out '" + w->image + ".sig' '" + w->image + "'");
    FILE* pipe = popen(("md5sum '" + w->image + "'").c_str(), "r");
    char md5[64] = {};
    if (!pipe || !fgets(md5, sizeof md5, pipe)) abort();
    pclose(pipe);
    testsupport::writeFileBytes(w->server->root() + "/version.txt", "osx 2.6.0 " + std::string(md5, 32) + "\n");
    const std::string etc = w->system.root() + "/etc/tessaly";
    run("mkdir -p '" + etc + "'");
    testsupport::writeFileBytes(etc + "/maker.conf",
                                "host=" + w->server->host() + "\ntls=on\nupdate-key=" + oneLine + "\n");
    chmod((etc + "/maker.conf").c_str(), 0644);
    return w;
  }();
  return *made;
}

// One whole check; aborts unless the image was handed over.
void oneCheck() {
  CAppSettings settings;
  testsupport::CRecordingUiPort port;
  port.scriptAnswer("button");
  checkForUpdate(settings, port, true, 30);
  const auto calls = port.calls();
  if (calls.empty() || calls.back().kind != "update") {
    fprintf(stderr, "the check ended with: %s %s\n", calls.empty() ? "nothing" : calls.back().title.c_str(),
            calls.empty() ? "" : calls.back().message.c_str());
    abort();
  }
}

void digestsWithTools() { run("sha256sum '" + world().image + "' >/dev/null && md5sum '" + world().image + "'"); }

void BM_UpdateCheckDownloadAndDigests(benchmark::State& state) {
  world();
  bench::SPairedTimes times;
  for (auto _ : state) state.SetIterationTime(times.run(oneCheck, digestsWithTools));
  bench::reportPair(state, times, static_cast<double>(imageBytes()), 0);
  bench::setFigure(state, "peak_MiB", static_cast<double>(bench::peakMemoryOf(oneCheck)) / (1 << 20));
}
BENCHMARK(BM_UpdateCheckDownloadAndDigests)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
