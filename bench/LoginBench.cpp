// Logins to wardend per second over loopback, against the fake wardend of the tests: the ticket login
// to the local helper (two exchanges and three SHA-256 digests) and the RSA login to a remote server
// (a new 2048-bit key pair per connection, a signature check, an OAEP decryption and two exchanges).
// Each iteration connects a pool's thread session, logs in and closes it. "logins_per_s" is the
// figure; the reference is the bare connect and close on the same server, to show what the login adds.
#include <cstdlib>
#include <string>

#include "bench/BenchSupport.h"
#include "filesystem/CLocalServerSettings.h"
#include "net/CConnectionInformation.h"
#include "net/CSocket.h"
#include "net/rsakeys.h"
#include "protocol/CZvfNetworkConnections.h"
#include "tests/support/DaemonFakeWardend.h"

namespace {

void initialise() {
  static bool initialised = [] {
    static std::string root = "/tmp/tessaly-login-bench-XXXXXX";
    if (!mkdtemp(root.data())) abort();
    setenv("TESSALY_ROOT", root.c_str(), 1);
    setenv("HOME", root.c_str(), 1);
    atexit([] { std::string command = "rm -rf '" + root + "'"; (void)system(command.c_str()); });
    EErrorCode status;
    CSocket::initilization(status);
    if (status.isFailure()) abort();
    CLocalServerSettings settings;
    settings.m_userName = "bench";
    settings.m_password = "bench password";
    settings.save(status);
    if (status.isFailure()) abort();
    return true;
  }();
  (void)initialised;
}

void BM_Login(benchmark::State& state) {
  initialise();
  const bool remote = state.range(0) != 0;
  TString privateKey, publicKey;
  EErrorCode status;
  rsaGeneratePrivateKey(privateKey, publicKey, status);
  testsupport::CFakeWardend fake(remote ? "127.0.0.2" : "127.0.0.1", "bench", "bench password", privateKey,
                                 publicKey);
  const std::string server =
      remote ? "127.0.0.2:" + std::to_string(fake.port()) : std::string("127.0.0.1");
  CZvfNetworkConnections pool;
  pool.m_blocalHelper = !remote;
  pool.m_port = fake.port();
  pool.m_user = "bench";
  pool.m_password = "bench password";
  bench::SPairedTimes times;
  for (auto _ : state) {
    times.run(
        [&] {
          pool.requestSession(server.c_str(), status);
          pool.connect(status);
          if (status.isFailure()) abort();
          pool.closeThreadSession(status);
        },
        [&] {
          CSession session;
          initiateConnection(makeConnectionInformation(server.c_str(), fake.port()), session, nullptr, status, -1);
          if (status.isFailure()) abort();
        });
  }
  const double count = static_cast<double>(times.iterations);
  bench::setFigure(state, "logins_per_s", times.subject > 0 ? count / times.subject : 0);
  bench::setFigure(state, "connects_per_s", times.reference > 0 ? count / times.reference : 0);
}

}  // namespace

BENCHMARK(BM_Login)->Arg(0)->ArgName("remote")->Unit(benchmark::kMillisecond)->UseRealTime();
// A key-road login makes a 2048-bit key pair, which alone takes 0.1 s to 1 s: enough iterations for
// a figure that is more than one draw.
BENCHMARK(BM_Login)->Arg(1)->ArgName("remote")->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(5.0);
