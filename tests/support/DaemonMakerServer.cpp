#include "tests/support/DaemonMakerServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include "daemon/CDaemonFeedback.h"
#include "daemon/CServerSession.h"
#include "daemon/CServerSessings.h"
#include "daemon/commandregistry.h"
#include "foundation/crypto.h"
#include "net/CSocket.h"
#include "net/rsakeys.h"
#include "protocol/TDataContainerCommand.h"
#include "protocol/answercommands.h"
#include "protocol/logincommands.h"
#include "protocol/requestcommands.h"
#include "protocol/vendorcommand.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/TestCertificateAuthority.h"
#include "tests/support/WardendProcess.h"

namespace testsupport {

namespace {

// The daemon's feedback without its log lines; its stop flag ends the sessions.
class CQuietFeedback : public CDaemonFeedback {
 public:
  void message(const int&, bool, const TString&) override {}
};

}  // namespace

// `lock` guards the texts, the answer's level and message, and the knobs; `changed` is waited on
// with that lock and notified when a request 70 has been handled. `stopping` is atomic, so the
// loops can read it without a lock.
struct CMakerServerStandIn::SState {
  std::mutex lock;
  std::condition_variable changed;
  std::vector<SText> texts;
  uint8_t level = 0;
  std::string message;
  SKnobs knobs;
  std::atomic<bool> stopping{false};

  std::string root;
  CQuietFeedback feedback;
  CUnixFileSystem settingsFileSystem;
  // Declared after the file system and the feedback whose addresses it is given, so it is
  // destroyed before them.
  std::unique_ptr<CServerSessings> settings;
  CSocket listening{-1};
  int innerPort = 0;
  // Guards `sessions`, which the accept thread fills and stop() empties.
  std::mutex threadsLock;
  std::vector<std::thread> sessions;
};

struct CMakerServerStandIn::SFront {
  std::unique_ptr<CTlsTestServer> server;
};

namespace {

using SState = CMakerServerStandIn::SState;

// The daemon's session with the stand-in's own rules: paths below the root, request 70 recorded.
class CMakerSession : public CServerSession {
 public:
  explicit CMakerSession(SState* state) : CServerSession(state->settings.get(), &state->feedback), m_state(state) {}

  // Rewrites the paths inside the request itself before the daemon's own dispatch serves it, so
  // that code works on real paths below the root. An identifier outside the list fails here and
  // does not reach the base class; a request added to the switch needs its paths mapped as well.
  EErrorCode& dispatchCommand(CDataCommand* request, EErrorCode& status) override {
    switch (request->id()) {
      case 70:
        return vendorText(request, status);
      case 10:
        mapFirst<COpenFileRequest>(request);
        break;
      case 22:
        mapFirst<COpenFolderRequest>(request);
        break;
      case 28:
        mapFirst<CStatNodeRequest>(request);
        break;
      case 32:
        mapFirst<CCreateFolderRequest>(request);
        break;
      case 38:
        mapFirst<CDeleteNodeRequest>(request);
        break;
      case 40:
        mapFirst<CGetAttrRequest>(request);
        break;
      case 42:
        mapFirst<CSetAttrRequest>(request);
        break;
      case 44:
        // A rename carries two paths; mapFirst would leave the second one outside the root.
        if (auto* typed = dynamic_cast<CRenameNodeRequest*>(request)) {
          typed->value<1>() = mapped(typed->value<1>());
          typed->value<2>() = mapped(typed->value<2>());
        }
        break;
      case 56:
        mapFirst<CTruncateFileRequest>(request);
        break;
      case 62:
        mapFirst<CDeleteFileRequest>(request);
        break;
      case 12: case 14: case 16: case 18: case 20: case 24: case 26:  // handles
      case 46: case 48: case 72: case 74:                               // logins
        break;
      default:
        status.setFailuref("the maker's stand-in does not serve request %i", request->id());
        return status;
    }
    return CServerSession::dispatchCommand(request, status);
  }

 private:
  // Both "version.txt" and "/version.txt" become <root>/version.txt, and an empty path becomes
  // <root>/. The slash added for the search lets a ".." at the end match too: "/a/.." is searched
  // as "/a/../", while "/a..b" does not match. A path that matches is replaced by one fixed name,
  // not resolved.
  TString mapped(const TString& path) {
    std::string p = path.c_str();
    if (p.empty() || p[0] != '/') p = "/" + p;
    if ((p + "/").find("/../") != std::string::npos) p = "/.refused-path";
    return TString((m_state->root + p).c_str());
  }

  template <class TRequest>
  void mapFirst(CDataCommand* request) {
    if (auto* typed = dynamic_cast<TRequest*>(request)) typed->template value<1>() = mapped(typed->template value<1>());
  }

  // Answers request 70 on the session's socket without the base class. While the session is not
  // authorized, the text is not recorded and the answer carries a failure. Waiting tests are woken
  // before the answer is sent, so texts() can show a text whose client has no reply yet.
  EErrorCode& vendorText(CDataCommand* request, EErrorCode& status) {
    auto* typed = dynamic_cast<CVendorRequest*>(request);
    if (!typed) {
      status.setFailure("request 70 of another shape");
      return status;
    }
    bool wrong = false;
    EErrorCode answered;
    {
      // Level and message are read under one lock, so a concurrent setAnswer yields the old pair
      // or the new one, not a mix. Sending happens after the lock is released, so a slow client
      // does not hold up the test's thread.
      std::lock_guard<std::mutex> guard(m_state->lock);
      wrong = m_state->knobs.wrongAnswer;
      if (!m_bauthorized) {
        answered.setFailure("no authorization to perform file operations");
      } else {
        // Built from pointer and length, so a zero byte inside a field does not cut the recorded
        // text short.
        m_state->texts.push_back(
            CMakerServerStandIn::SText{std::string(typed->value<1>().data(), static_cast<size_t>(typed->value<1>().length())),
                  std::string(typed->value<2>().data(), static_cast<size_t>(typed->value<2>().length()))});
        answered.m_level = m_state->level;
        answered.m_message = TString(m_state->message.c_str());
      }
    }
    m_state->changed.notify_all();
    EErrorCode sent;
    // This knob is looked up for each request 70, with or without TLS. An authorized text has been
    // recorded by now, but the chosen level and message are not sent.
    if (wrong) {
      TOwnedCommand<CUsersListAnswer> answer(&m_socket);
      answer.send(sent);
    } else {
      TOwnedCommand<CVendorAnswer> answer(&m_socket);
      answer.setStatus(answered);
      answer.send(sent);
    }
    // The caller learns whether sending worked, not the level inside the answer: a failure chosen
    // with setAnswer still counts as a request served.
    status = sent;
    return status;
  }

  SState* m_state;
};

// Request 70 is no request of the daemon's: the stand-in's process receives it too.
[[gnu::used]] const CCommandRegister* const s_vendorRequest = &CVendorRequest::commandRegister;

}  // namespace

CMakerServerStandIn::CMakerServerStandIn(bool tls, std::string address)
    : m_tls(tls), m_address(std::move(address)), m_state(std::make_shared<SState>()) {
  m_state->root = m_root.path();
}

CMakerServerStandIn::~CMakerServerStandIn() { stop(); }

// The settings must be complete before the accept thread starts, since each session takes a
// pointer to them. When a later step fails, that thread is already running and ends only through
// stop() or the destructor.
bool CMakerServerStandIn::start(std::string& reason) {
  SState& state = *m_state;
  state.settings = std::make_unique<CServerSessings>(TString((m_root.path() + "/.server.settings").c_str()),
                                                     &state.settingsFileSystem, &state.feedback, nullptr);
  EErrorCode status;
  TString digest;
  // The digest of zero bytes stands for the empty password; it is stored below under the empty
  // user name.
  sha256Buffer("", 0, digest, status);
  if (status.isSuccess()) rsaGeneratePrivateKey(state.settings->m_privateKey, state.settings->m_publicKey, status);
  if (status.isFailure()) {
    reason = status.m_message.c_str();
    return false;
  }
  state.settings->m_users[TString()] = digest;
  // Ticket logins depend on the owning account, so naming this process's effective user lets tests
  // log in without being root.
  state.settings->m_userOwners[TString()] = TString(std::to_string(geteuid()).c_str());
  state.settings->m_bremoteAccess = true;

  const std::string inner = m_tls ? "127.0.0.1" : m_address;
  state.innerPort = unusedLoopbackPort();
  state.listening.prepareListening(inner.c_str(), state.innerPort, &state.feedback, status);
  if (status.isFailure()) {
    reason = status.m_message.c_str();
    return false;
  }
  m_acceptThread = std::thread([this] { acceptLoop(); });
  if (m_tls) {
    if (!testCertificates().ok) {
      reason = testCertificates().error;
      return false;
    }
    // Made after innerPort is set and prepared, because relay() connects there for each client.
    m_front = std::make_unique<SFront>();
    m_front->server = std::make_unique<CTlsTestServer>(
        m_address, [this](SSL* ssl, int descriptor) { relay(ssl, descriptor); }, 0, m_certificate, m_key);
  }
  // The accept thread's first listen binds; wait until the kernel lists the port as listening (the
  // socket's own flag belongs to that thread, and a probing connection would count as a client).
  if (!waitUntilListening(state.innerPort, 5)) {
    reason = "the maker's stand-in does not listen on port " + std::to_string(state.innerPort);
    return false;
  }
  return true;
}

void CMakerServerStandIn::acceptLoop() {
  SState& state = *m_state;
  for (;;) {
    CSocket client(-1);
    EErrorCode status;
    state.listening.listen(client, &state.feedback, status);
    // The flag is checked after listen() too, so a connection that arrives during the stop gets no
    // session.
    if (status.isFailure() || state.stopping.load()) break;
    // With TLS relay() counts the clients; counting here as well would count each relayed client
    // twice.
    if (!m_tls) ++m_connections;
    auto* session = new CMakerSession(&state);
    session->m_feedback = &state.feedback;
    session->m_socket.assign(client);
    session->m_socket.setTimeout(-1);
    std::lock_guard<std::mutex> guard(state.threadsLock);
    // The thread owns its session and deletes it after runSession returns. stop() joins the
    // thread, so `state` outlives the session's pointers to it.
    state.sessions.emplace_back([session] {
      EErrorCode ended;
      session->runSession(ended);
      delete session;
    });
  }
}

// Copies plaintext between one client and a fresh connection to the sessions until a side ends, a
// write fails or stop() is called. It closes only the inner socket; `ssl` and `descriptor` stay
// with the caller.
void CMakerServerStandIn::relay(void* sslPointer, int descriptor) {
  SSL* ssl = static_cast<SSL*>(sslPointer);
  ++m_connections;
  SState& state = *m_state;
  // One copy per connection: a later setKnobs changes stalling, dropping and tampering only for
  // clients that connect afterwards.
  const SKnobs knobs = this->knobs();
  if (knobs.stall) {
    while (!state.stopping.load()) {
      // POLLRDHUP reports that the client closed its side without reading its data. The 100 ms
      // timeout bounds how long the stopping flag goes unnoticed.
      pollfd one{descriptor, POLLRDHUP, 0};
      if (poll(&one, 1, 100) > 0 && (one.revents & (POLLRDHUP | POLLHUP | POLLERR))) return;
    }
    return;
  }
  const int inner = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(state.innerPort));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (inner < 0 || ::connect(inner, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    if (inner >= 0) ::close(inner);
    return;
  }
  // Small frames both ways: without this, delayed acknowledgements hold every exchange back.
  const int on = 1;
  setsockopt(inner, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  setsockopt(descriptor, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  int64_t toClient = 0;
  char buffer[65536];
  while (!state.stopping.load()) {
    pollfd both[2] = {{descriptor, POLLIN, 0}, {inner, POLLIN, 0}};
    // OpenSSL may hold decrypted bytes that the socket no longer shows as readable, and poll would
    // sleep despite them. When poll is skipped, both revents stay 0, so the inner side waits for a
    // later round.
    const int ready = SSL_pending(ssl) > 0 ? 1 : poll(both, 2, 100);
    if (ready < 0) break;
    if (ready == 0) continue;
    if (SSL_pending(ssl) > 0 || (both[0].revents & (POLLIN | POLLHUP | POLLERR))) {
      const int got = SSL_read(ssl, buffer, sizeof buffer);
      if (got <= 0 || !sendAllBytes(inner, buffer, static_cast<size_t>(got))) break;
    }
    if (both[1].revents & (POLLIN | POLLHUP | POLLERR)) {
      ssize_t got = ::read(inner, buffer, sizeof buffer);
      if (got <= 0) break;
      // Positions count plaintext bytes sent to this client. With tamperAt 100, toClient 64 and
      // got 50, the block covers bytes 64 to 113 and buffer[36] is changed. The change comes
      // before encryption, so TLS accepts the record; -1 never matches.
      if (knobs.tamperAt >= toClient && knobs.tamperAt < toClient + got) buffer[knobs.tamperAt - toClient] ^= 1;
      bool drop = false;
      // Cuts the block at the limit: with dropAfter 10, toClient 8 and got 5, two more bytes go
      // out and the connection ends. With 0, the first block from the session ends it with nothing
      // sent.
      if (knobs.dropAfter >= 0 && toClient + got >= knobs.dropAfter) {
        got = static_cast<ssize_t>(knobs.dropAfter - toClient);
        drop = true;
      }
      if (got > 0 && !tlsWriteAll(ssl, buffer, static_cast<size_t>(got))) break;
      toClient += got;
      if (drop) break;
    }
  }
  ::close(inner);
}

void CMakerServerStandIn::stop() {
  SState& state = *m_state;
  // Makes a second call return at once, such as the destructor's after an explicit stop().
  if (state.stopping.exchange(true)) return;
  state.feedback.m_bstop.store(true);
  m_front.reset();
  // Joined before the sessions are collected, so no new one can be added after the swap, and
  // before the listening socket it uses is closed.
  if (m_acceptThread.joinable()) m_acceptThread.join();
  std::vector<std::thread> sessions;
  {
    std::lock_guard<std::mutex> guard(state.threadsLock);
    sessions.swap(state.sessions);
  }
  for (auto& thread : sessions) thread.join();
  EErrorCode ignored;
  state.listening.close(ignored, nullptr, -1);
}

int CMakerServerStandIn::port() const {
  return m_tls && m_front ? m_front->server->port() : m_state->innerPort;
}

std::string CMakerServerStandIn::host() const { return m_address + ":" + std::to_string(port()); }

void CMakerServerStandIn::setAnswer(uint8_t level, const std::string& message) {
  std::lock_guard<std::mutex> guard(m_state->lock);
  m_state->level = level;
  m_state->message = message;
}

void CMakerServerStandIn::setKnobs(const SKnobs& knobs) {
  std::lock_guard<std::mutex> guard(m_state->lock);
  m_state->knobs = knobs;
}

CMakerServerStandIn::SKnobs CMakerServerStandIn::knobs() {
  std::lock_guard<std::mutex> guard(m_state->lock);
  return m_state->knobs;
}

// The new pair is generated before the lock is taken, so sessions are not held up meanwhile. Both
// halves are replaced under one lock, so a reader holding it sees keys that belong together.
void CMakerServerStandIn::changeKey() {
  TString privateKey, publicKey;
  EErrorCode status;
  rsaGeneratePrivateKey(privateKey, publicKey, status);
  CTyLockGuard guard(m_state->settings->m_lock);
  m_state->settings->m_privateKey = privateKey;
  m_state->settings->m_publicKey = publicKey;
}

std::vector<CMakerServerStandIn::SText> CMakerServerStandIn::texts() {
  std::lock_guard<std::mutex> guard(m_state->lock);
  return m_state->texts;
}

bool CMakerServerStandIn::waitForTexts(size_t count, int timeoutMs) {
  std::unique_lock<std::mutex> guard(m_state->lock);
  // The condition is checked before waiting, so texts that arrived earlier count. A refused
  // request also notifies, but adds no text and so does not end the wait.
  return m_state->changed.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                                   [&] { return m_state->texts.size() >= count; });
}

}  // namespace testsupport
