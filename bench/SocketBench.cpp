// The socket layer against the system's own calls: a loopback exchange through CSocket::send and
// CSocket::receive against plain send/recv over a second connection to the same echo server, and
// the throttle's metered call from 1 and 16 threads (its lock is held only for the arithmetic).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchSupport.h"
#include "net/CSocket.h"
#include "net/SBandwidthThrottle.h"

namespace {

constexpr int kChunk = 64 * 1024;
constexpr int kChunks = 64;  // 4 MiB each way per exchange

// Echoes everything on every accepted connection until the peer closes.
class CEchoServer {
 public:
  CEchoServer() {
    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(m_listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(m_listener, 8);
    socklen_t len = sizeof a;
    getsockname(m_listener, reinterpret_cast<sockaddr*>(&a), &len);
    m_port = ntohs(a.sin_port);
    m_thread = std::thread([this] {
      for (int i = 0; i < 2; ++i) {
        const int fd = accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) return;
        m_workers.emplace_back([fd] {
          std::vector<char> buffer(kChunk);
          for (;;) {
            const ssize_t n = recv(fd, buffer.data(), buffer.size(), 0);
            if (n <= 0) break;
            ssize_t done = 0;
            while (done < n) {
              const ssize_t w = send(fd, buffer.data() + done, static_cast<size_t>(n - done), MSG_NOSIGNAL);
              if (w <= 0) break;
              done += w;
            }
          }
          close(fd);
        });
      }
    });
  }
  ~CEchoServer() {
    m_thread.join();
    for (auto& w : m_workers) w.join();
    close(m_listener);
  }
  int port() const { return m_port; }

 private:
  int m_listener;
  int m_port;
  std::thread m_thread;
  std::vector<std::thread> m_workers;
};

void BM_SocketLoopbackExchange(benchmark::State& state) {
  // Plain loopback connections by address need none of the class-wide set-up (which would install
  // the trust file in the shared folder); every send passes MSG_NOSIGNAL.
  const std::string data = bench::patternBytes(kChunk, 1);
  std::string back(kChunk, '\0');
  CEchoServer server;
  CSocket socket(10);
  EErrorCode status;
  socket.connect("127.0.0.1", server.port(), false, nullptr, status);
  const int plain = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(server.port()));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const int on = 1;
  setsockopt(plain, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  if (status.isFailure() || ::connect(plain, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    state.SkipWithError("cannot connect");
    return;
  }
  auto subject = [&] {
    for (int i = 0; i < kChunks; ++i) {
      socket.send(data.data(), kChunk, status);
      socket.receive(back.data(), kChunk, status);
    }
  };
  auto reference = [&] {
    for (int i = 0; i < kChunks; ++i) {
      for (ssize_t done = 0; done < kChunk;) done += send(plain, data.data() + done, kChunk - done, MSG_NOSIGNAL);
      for (ssize_t done = 0; done < kChunk;) {
        const ssize_t n = recv(plain, back.data() + done, kChunk - done, 0);
        if (n <= 0) return;
        done += n;
      }
    }
  };
  bench::SPairedTimes times;
  for (auto _ : state) state.SetIterationTime(times.run(subject, reference));
  if (status.isFailure()) state.SkipWithError(status.m_message.c_str());
  bench::reportPair(state, times, 2.0 * kChunk * kChunks, 0.8);
  socket.close(status);
  close(plain);
}
BENCHMARK(BM_SocketLoopbackExchange)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

// One metered call under a limit far above the traffic: the lock, a clock reading and the sums.
void BM_ThrottleMeteredCall(benchmark::State& state) {
  static SBandwidthThrottle throttle;
  EErrorCode status;
  for (auto _ : state) throttle.traffic(0, 1 << 30, 0, 1024, nullptr, status);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ThrottleMeteredCall)->Threads(1)->Threads(16)->UseRealTime();

}  // namespace
