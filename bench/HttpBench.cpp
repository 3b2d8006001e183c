// HTTP bodies read through CHttpDialog against reading the same bytes from a plain CSocket, over
// loopback from a server thread in this program: a body that ends with the connection and a
// chunked body (256 KiB chunks), both read whole, and a counted body handed out by readBodyData
// in 1 MiB pieces. Sizes of 1 MiB and 64 MiB; "growth" is the time for the size over the time
// for a tenth of it (about 10 when reading is linear). "head_sends" counts the sends one request
// head takes (one is the goal: a head leaves in one piece).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>

#include "bench/BenchSupport.h"
#include "net/CHttpDialog.h"
#include "net/CSocket.h"

namespace {

// A GET of the loopback server; readBody off leaves a 200's body for readBodyData.
SHttpCall localGet(const char* url, bool readBody, const char* extraHeaders = "") {
  SHttpCall call;
  call.m_server = "127.0.0.1";
  call.m_method = "GET";
  call.m_url = url;
  call.m_extraHeaders = extraHeaders;
  call.m_bReadBody = readBody;
  return call;
}

enum EShape { untilClose = 0, chunked = 1, counted = 2 };

std::string response(EShape shape, size_t bodyLength) {
  std::string body = bench::patternBytes(bodyLength, 3);
  switch (shape) {
    case untilClose:
      return "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + body;
    case counted:
      return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(bodyLength) + "\r\n\r\n" + body;
    case chunked: {
      std::string out = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
      const size_t piece = 256 * 1024;
      char size[32];
      for (size_t at = 0; at < body.size(); at += piece) {
        size_t n = std::min(piece, body.size() - at);
        snprintf(size, sizeof size, "%zx\r\n", n);
        out += size;
        out.append(body, at, n);
        out += "\r\n";
      }
      return out + "0\r\n\r\n";
    }
  }
  return std::string();
}

// Answers every connection with the same bytes after reading its request head, then closes.
class CServer {
 public:
  explicit CServer(std::string reply) : m_reply(std::move(reply)) {
    m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(m_fd, 8) != 0 ||
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      abort();
    m_port = ntohs(address.sin_port);
    m_thread = std::thread([this] { run(); });
  }
  ~CServer() {
    m_stop = true;
    shutdown(m_fd, SHUT_RDWR);
    m_thread.join();
    close(m_fd);
  }
  int port() const { return m_port; }
  size_t replyLength() const { return m_reply.size(); }

 private:
  void run() {
    while (!m_stop) {
      int fd = accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) return;
      std::string head;
      char buffer[4096];
      while (head.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        head.append(buffer, static_cast<size_t>(n));
      }
      size_t done = 0;
      while (done < m_reply.size()) {
        ssize_t n = send(fd, m_reply.data() + done, m_reply.size() - done, MSG_NOSIGNAL);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
      }
      shutdown(fd, SHUT_WR);
      while (recv(fd, buffer, sizeof buffer, 0) > 0) {
      }
      close(fd);
    }
  }

  std::string m_reply;
  int m_fd = -1;
  int m_port = 0;
  std::thread m_thread;
  std::atomic<bool> m_stop{false};
};

void connectOrDie(CSocket& socket, int port) {
  EErrorCode status;
  socket.connect(TString("127.0.0.1"), port, false, nullptr, status);
  if (status.isFailure()) abort();
}

void readThroughDialog(const CServer& server, EShape shape, size_t bodyLength) {
  CSocket socket(30);
  connectOrDie(socket, server.port());
  CHttpDialog dialog;
  dialog.setSocket(&socket);
  EErrorCode status;
  if (shape != counted) {
    dialog.request(localGet("/", true), status);
    if (status.isFailure() || static_cast<size_t>(dialog.m_response.m_body.length()) != bodyLength) abort();
  } else {
    dialog.request(localGet("/", false), status);
    TString piece;
    bool finished = false;
    size_t total = 0;
    while (!finished) {
      dialog.readBodyData(piece, 1 << 20, finished, status);
      if (status.isFailure()) abort();
      total += static_cast<size_t>(piece.length());
    }
    if (total != bodyLength) abort();
  }
  socket.close(status);
}

void readThroughSocket(const CServer& server) {
  CSocket socket(30);
  connectOrDie(socket, server.port());
  EErrorCode status;
  const char request[] = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  socket.send(request, sizeof request - 1, status);
  static std::string buffer;
  buffer.resize(server.replyLength());
  socket.receive(buffer.data(), static_cast<int>(buffer.size()), status);
  if (status.isFailure()) abort();
  socket.close(status);
}

// The socket layer's set-up, once, with the system's fixed paths in a folder of the benchmark's
// own (it installs the root certificates there), never the real shared folder.
void initialiseSockets() {
  static bool initialised = [] {
    static std::string root = "/tmp/tessaly-http-bench-XXXXXX";
    if (!mkdtemp(root.data())) abort();
    setenv("TESSALY_ROOT", root.c_str(), 1);
    setenv("HOME", root.c_str(), 1);
    atexit([] { std::string command = "rm -rf '" + root + "'"; (void)system(command.c_str()); });
    EErrorCode status;
    CSocket::initilization(status);
    if (status.isFailure()) abort();
    return true;
  }();
  (void)initialised;
}

void BM_HttpBody(benchmark::State& state) {
  initialiseSockets();
  const auto shape = static_cast<EShape>(state.range(0));
  const size_t large = static_cast<size_t>(state.range(1)) << 20;
  const size_t small = large / 10;
  CServer bigServer(response(shape, large));
  CServer smallServer(response(shape, small));
  bench::SPairedTimes times;
  bench::SPairedTimes tenth;
  for (auto _ : state) {
    tenth.run([&] { readThroughDialog(smallServer, shape, small); }, [&] { readThroughSocket(smallServer); });
    state.SetIterationTime(times.run([&] { readThroughDialog(bigServer, shape, large); },
                                     [&] { readThroughSocket(bigServer); }));
  }
  const char* names[] = {"until close", "chunked", "readBodyData"};
  state.SetLabel(TString("%s, %d MiB", names[shape], static_cast<int>(state.range(1))).c_str());
  bench::reportPair(state, times, static_cast<double>(large), 0);
  bench::setFigure(state, "growth", times.subject / tenth.subject);
  bench::setFigure(state, "ref_growth", times.reference / tenth.reference);
  bench::setFigure(state, "growth_goal", 12);
}
BENCHMARK(BM_HttpBody)
    ->ArgsProduct({{untilClose, chunked, counted}, {1, 64}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(0.5);

// Counts the sends of a socket.
class CCountingSocket : public CSocket {
 public:
  explicit CCountingSocket(int32_t timeout) : CSocket(timeout) {}
  void send(const void* buffer, int length, EErrorCode& status) override {
    ++m_sends;
    CSocket::send(buffer, length, status);
  }
  int m_sends = 0;
};

void BM_HttpHeadSends(benchmark::State& state) {
  initialiseSockets();
  EErrorCode status;
  CServer server(response(counted, 16));
  double sends = 0;
  for (auto _ : state) {
    CCountingSocket socket(30);
    connectOrDie(socket, server.port());
    CHttpDialog dialog;
    dialog.setSocket(&socket);
    dialog.m_request.m_authorizationOn = true;
    dialog.m_request.m_authorizationScheme = "Bearer";
    dialog.m_request.m_authorizationValue = "token-of-some-length";
    dialog.request(localGet("/some/longer/path/to/a/file", true, "X-Service-Header: one\r\nX-Other: two"), status);
    if (status.isFailure()) abort();
    sends = socket.m_sends;
    socket.close(status);
  }
  bench::setFigure(state, "head_sends", sends);
}
BENCHMARK(BM_HttpHeadSends)->Iterations(20)->Unit(benchmark::kMicrosecond);

}  // namespace
