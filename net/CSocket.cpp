/*
 * Gives one IPv4 TCP connection the same calls with and without TLS, and lets a stop request break
 * into long waits. connect and listen both build on the descriptor and address left by
 * prepareListening: connect goes on through the name lookup and, if asked, the TLS handshake,
 * while listen binds once and passes an accepted descriptor to another socket. receive and send
 * try the transfer first and fall back to waitReady, which polls in one-second steps and asks
 * m_feedback. m_connected gates the transfers, m_sslActive picks the TLS path, and close ends
 * both.
 */
#include "net/CSocket.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include "foundation/COperationFeedback.h"
#include "foundation/messagelevels.h"
#include "net/CResolveHostOperation.h"
#include "net/SBandwidthThrottle.h"
#include "net/netbioslookup.h"
#include "net/opensslerrors.h"
#include "net/tlscontext.h"
#include "platform/socketqueue.h"
#include "platform/timesource.h"

namespace {

// The system-error rule: "<text> (<system text> (error <e>))" with the flags of e.
void systemFailure(EErrorCode& status, const char* text, int e) { status.setErrno(errnoMessage("%s", e, text), e); }

void networkFailure(EErrorCode& status, const TString& message) {
  status.setFailure(message);
  status.m_bNetwork = true;
}

// The pause before an accept that failed for want of descriptors or memory is tried again.
constexpr int64_t kAcceptRetryMilliseconds = 100;

void sleepMicroseconds(int64_t microseconds) {
  timespec wanted{static_cast<time_t>(microseconds / 1'000'000), static_cast<long>(microseconds % 1'000'000) * 1000};
  timespec rest{};
  while (nanosleep(&wanted, &rest) != 0 && errno == EINTR) wanted = rest;
}

// F_SETFL replaces the whole set of status flags, so the current ones are read first and only
// O_NONBLOCK is changed.
bool setNonBlocking(int descriptor, bool on, EErrorCode& status) {
  const int flags = fcntl(descriptor, F_GETFL, 0);
  if (flags == -1) {
    systemFailure(status, "cannot get socket fnctl", errno);
    return false;
  }
  const int wanted = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
  if (fcntl(descriptor, F_SETFL, wanted) == -1) {
    systemFailure(status, on ? "cannot set socket to non block mode" : "cannot set socket to block mode", errno);
    return false;
  }
  return true;
}

// Sets one option of the socket; a failure says "cannot set <kind> option <what>: " and errno's text.
template <class T>
bool setOption(int descriptor, int level, int name, const T& value, const char* kind, const char* what,
               EErrorCode& status) {
  if (setsockopt(descriptor, level, name, &value, sizeof value) == 0) return true;
  const std::string failure = std::string("cannot set ") + kind + " option " + what + ": ";
  systemFailure(status, failure.c_str(), errno);
  return false;
}

// The options of a connected socket, in this order: `seconds` (0: none) as its receive and send
// timeouts, keep-alive on or off, TCP_NODELAY when `noDelay`, and SO_LINGER for 30 s on or off. `kind`
// ("socket", "ssl socket") names the socket in a failure; the first failure ends it.
bool setConnectedOptions(int descriptor, int seconds, bool keepAlive, bool noDelay, bool lingerOn, const char* kind,
                         EErrorCode& status) {
  const timeval tv{seconds, 0};
  const int keep = keepAlive ? 1 : 0, on = 1;
  const linger lg{lingerOn ? 1 : 0, 30};
  // With noDelay false TCP_NODELAY is skipped, not switched off, so an earlier setting stays.
  // Keep-alive and linger are written either way.
  return setOption(descriptor, SOL_SOCKET, SO_RCVTIMEO, tv, kind, "SO_RCVTIMEO timeout", status) &&
         setOption(descriptor, SOL_SOCKET, SO_SNDTIMEO, tv, kind, "SO_SNDTIMEO timeout", status) &&
         setOption(descriptor, SOL_SOCKET, SO_KEEPALIVE, keep, kind, "SO_KEEPALIVE", status) &&
         (!noDelay ||
          setOption(descriptor, IPPROTO_TCP, TCP_NODELAY, on, kind, "IPPROTO_TCP TCP_NODELAY", status)) &&
         setOption(descriptor, SOL_SOCKET, SO_LINGER, lg, kind, "SOL_SOCKET SO_LINGER", status);
}

bool isIpv4Literal(const TString& host) {
  in_addr a{};
  return inet_pton(AF_INET, host.c_str(), &a) == 1;
}

}  // namespace

CSocket::CSocket() = default;

CSocket::CSocket(int32_t timeout) : m_timeout(timeout) {}

// Passing -1 bounds each wait of a TLS close by m_timeout, so destruction can block. Such a close
// also asks m_feedback, which therefore has to outlive a socket with an active TLS connection.
CSocket::~CSocket() {
  EErrorCode ignored;
  close(ignored, nullptr, -1);
}

// Without feedback the answer is false and the status stays untouched. On true the status already
// holds the stop, which is why callers return at once without setting one.
bool CSocket::stopRequested(EErrorCode& status) { return m_feedback && m_feedback->checkStop(status); }

bool CSocket::notConnected(EErrorCode& status) {
  if (m_connected) return false;
  networkFailure(status, "socket is not connected");
  return true;
}

int CSocket::localPort() const {
  if (m_descriptor == -1) return -1;
  sockaddr_in a{};
  socklen_t len = sizeof a;
  if (getsockname(m_descriptor, reinterpret_cast<sockaddr*>(&a), &len) != 0) return -1;
  return ntohs(a.sin_port);
}

// Moves the connection: descriptor and SSL object pass to this socket, and reset makes the other
// forget them, so they have one owner. Whatever this socket held is overwritten without being
// closed, so it must be idle. Time-out, feedback and time source come along and replace the values
// set here.
CSocket& CSocket::assign(CSocket& other) {
  m_descriptor = other.m_descriptor;
  m_ssl = other.m_ssl;
  m_address = other.m_address;
  m_otherAddress = other.m_otherAddress;
  m_feedback = other.m_feedback;
  m_listening = other.m_listening;
  m_sslActive = other.m_sslActive;
  m_localPeer = other.m_localPeer;
  m_connected = other.m_connected;
  m_timeout = other.m_timeout;
  m_host = other.m_host;
  m_pTime = other.m_pTime;
  other.reset();
  return *this;
}

void CSocket::reset() {
  m_descriptor = -1;
  m_listening = false;
  m_ssl = nullptr;
  m_sslActive = false;
}

// close begins by clearing the status it is given, so it gets one of its own; the connect failure
// survives and the close result is added to it.
void CSocket::failConnect(EErrorCode& status) {
  EErrorCode closeStatus;
  close(closeStatus, nullptr, -1);
  status.add(closeStatus);
}

// Creates the descriptor and records the address; bind and listen are left to the first listen
// call. connect uses the same steps to get a fresh descriptor and overwrites the address later. A
// stop is asked for before the old descriptor is closed.
void CSocket::prepareListening(const char* address, int port, COperationFeedback* feedback, EErrorCode& status) {
  m_feedback = feedback;
  if (stopRequested(status)) return;
  if (m_descriptor != -1) {
    EErrorCode ignored;
    close(ignored, nullptr, -1);
  }
  m_descriptor = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (m_descriptor == -1) {
    status.setFailure(errnoMessage("cannot create socket: ", errno));
    failConnect(status);
    return;
  }
  m_listening = false;
  m_address = sockaddr_in{};
  m_otherAddress = sockaddr_in{};
  m_address.sin_family = AF_INET;
  m_address.sin_port = htons(static_cast<uint16_t>(port));
  if (inet_pton(AF_INET, address, &m_address.sin_addr) != 1) {
    status.setFailuref("cannot listen on address %s", address);
    failConnect(status);
    return;
  }
  status.clear();
}

void CSocket::connect(const TString& host, int port, bool tls, COperationFeedback* feedback, EErrorCode& status,
                      SSslReuse* reuse) {
  if (host.isEmpty()) {
    prepareListening("0.0.0.0", port, feedback, status);
    return;
  }
  prepareListening("0.0.0.0", port, feedback, status);
  if (status.isFailure()) return;
  openConnection(host, port, tls, status, reuse);
  if (status.isFailure()) failConnect(status);
}

void CSocket::openConnection(const TString& host, int port, bool tls, EErrorCode& status, SSslReuse* reuse) {
  m_address = sockaddr_in{};
  m_host = host;
  if (host.compare("localhost") == 0 || host.compare("127.0.0.1") == 0) m_localPeer = 1;

  TString addressText;
  resolveHost(host, port, addressText, m_feedback, status);
  if (status.isFailure()) {
    // Only a name the resolver does not know is worth asking the local network about; a stop or
    // a strange answer stands.
    if (!status.m_bNetwork) return;
    lookupNetbiosName(TString("afp://") + host, addressText, m_feedback, status);
    if (status.isFailure()) return;
  }
  m_address.sin_family = AF_INET;
  m_address.sin_port = htons(static_cast<uint16_t>(port));
  m_address.sin_addr.s_addr = inet_addr(addressText.c_str());

  // Without feedback there is no stop to ask for, so a blocking connect does and the system's own
  // time limit applies. With feedback the connect is non-blocking and watched in 200 ms steps.
  if (!m_feedback) {
    int r;
    do {
      r = ::connect(m_descriptor, reinterpret_cast<sockaddr*>(&m_address), sizeof m_address);
    } while (r == -1 && errno == EINTR);
    if (r == -1) {
      systemFailure(status, "cannot connect socket: ", errno);
      return;
    }
  } else {
    if (!setNonBlocking(m_descriptor, true, status)) return;
    if (::connect(m_descriptor, reinterpret_cast<sockaddr*>(&m_address), sizeof m_address) == -1) {
      if (errno != EINPROGRESS) {
        systemFailure(status, "cannot connect socket: ", errno);
        return;
      }
      if (stopRequested(status)) return;
      int64_t elapsed = 0;
      for (;;) {
        // Counted in microseconds, before the poll: the 300th round reaches 60,000,000, which
        // still passes, and the 301st reaches 60,200,000 and ends with ETIMEDOUT, so after about
        // 60 s. A poll cut short by a signal counts as a full step.
        elapsed += 200'000;
        if (elapsed > 60'000'000) {
          systemFailure(status, "cannot connect socket: ", ETIMEDOUT);
          return;
        }
        short revents = 0;
        const int r = pollOnce(POLLOUT, 200, revents);
        if (r > 0) break;
        if (r < 0 && errno != EINTR) {
          systemFailure(status, "cannot set select socket during connect", errno);
          return;
        }
        if (stopRequested(status)) return;
      }
    }
    // Blocking mode comes back because the plain transfers ask for non-blocking behaviour call by
    // call with MSG_DONTWAIT. Writability says only that the connect has ended, not how; SO_ERROR
    // holds the outcome, such as ECONNREFUSED.
    if (!setNonBlocking(m_descriptor, false, status)) return;
    int error = 0;
    socklen_t len = sizeof error;
    if (getsockopt(m_descriptor, SOL_SOCKET, SO_ERROR, &error, &len) == -1) {
      systemFailure(status, "cannot get socket SO_ERROR", errno);
      return;
    }
    if (error != 0) {
      systemFailure(status, "cannot connect socket: ", error);
      return;
    }
  }

  // Set before the options and the handshake, since waitReady refuses a socket that is not
  // connected and close shuts down only connected ones.
  m_connected = true;
  socklen_t len = sizeof m_otherAddress;
  if (getsockname(m_descriptor, reinterpret_cast<sockaddr*>(&m_otherAddress), &len) == -1) {
    systemFailure(status, "cannot get socket name: ", errno);
    return;
  }
  setOptions(m_timeout, status);
  if (status.isFailure()) return;
  if (!tls) {
    status.clear();
    return;
  }
  connectTls(status, reuse);
}

void CSocket::connectTls(EErrorCode& status, SSslReuse* reuse) {
  const int seconds = m_timeout == -1 ? 0 : m_timeout;
  // Changes what setOptions has just set: keep-alive and linger go off, TCP_NODELAY stays as it
  // was. From the next line on the descriptor is non-blocking, so OpenSSL reports a needed wait
  // and waitReady does the waiting.
  if (!setConnectedOptions(m_descriptor, seconds, false, false, false, "ssl socket", status)) return;
  if (!setNonBlocking(m_descriptor, true, status)) return;

  SSL_SESSION* session = nullptr;
  socketLock().lock();
  SSL_CTX* context = tlsContext();
  // Resuming needs both the session and the SSL object. The object's ownership moves to this
  // socket, and SSL_clear readies it for a new connection. Otherwise a half-filled reuse is
  // emptied, so no old part is paired with a new object.
  if (reuse && reuse->m_session && reuse->m_ssl) {
    m_ssl = reuse->m_ssl;
    reuse->m_ssl = nullptr;
    SSL_clear(m_ssl);
    session = reuse->m_session;
  } else {
    m_ssl = context ? SSL_new(context) : nullptr;
    if (reuse) {
      if (reuse->m_session) SSL_SESSION_free(reuse->m_session);
      if (reuse->m_ssl) SSL_free(reuse->m_ssl);
      reuse->m_session = nullptr;
      reuse->m_ssl = nullptr;
    }
  }
  socketLock().unlock();
  TString message;
  if (!m_ssl) {
    appendOpenSslErrors(message, "cannot do ssl new");
    status.setFailure(message);
    return;
  }
  if ((SSL_set_mode(m_ssl, SSL_MODE_ENABLE_PARTIAL_WRITE) & SSL_MODE_ENABLE_PARTIAL_WRITE) == 0) {
    appendOpenSslErrors(message, "cannot do SSL_set_mode");
    status.setFailure(message);
    return;
  }
  if (SSL_set_fd(m_ssl, m_descriptor) == 0) {
    appendOpenSslErrors(message, "cannot do ssl set fd");
    status.setFailure(message);
    return;
  }
  // The server's name: sent for virtual hosts (not for an address) and checked against its
  // certificate.
  bool named;
  // An address is matched against the certificate's IP entries, a name against its host names.
  // Both must be set before SSL_connect, which does the check.
  if (isIpv4Literal(m_host)) {
    named = X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(m_ssl), m_host.c_str()) == 1;
  } else {
    named = SSL_set_tlsext_host_name(m_ssl, m_host.c_str()) == 1 && SSL_set1_host(m_ssl, m_host.c_str()) == 1;
  }
  if (!named) {
    appendOpenSslErrors(message, "cannot set ssl server name %s", m_host.c_str());
    status.setFailure(message);
    return;
  }
  // SSL_set_session takes a reference of its own, so the one held by reuse is released and its
  // slot emptied; close can fill it again. A non-null session implies a non-null reuse.
  if (session) {
    SSL_set_session(m_ssl, session);
    SSL_SESSION_free(session);
    reuse->m_session = nullptr;
  }
  // The error queue belongs to the thread and SSL_get_error looks at it, so it is emptied before
  // every attempt. m_sslActive turns true only after a finished handshake; until then close frees
  // the SSL object without a TLS shutdown.
  for (;;) {
    ERR_clear_error();
    const int r = SSL_connect(m_ssl);
    if (r == 1) {
      m_sslActive = true;
      status.clear();
      return;
    }
    const int e = SSL_get_error(m_ssl, r);
    if (r < 0 && (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE)) {
      waitReady(e == SSL_ERROR_WANT_READ, e == SSL_ERROR_WANT_WRITE, status, -1);
      if (status.isFailure()) return;
      continue;
    }
    const long verify = SSL_get_verify_result(m_ssl);
    appendOpenSslErrors(message, "cannot do ssl handshake");
    if (verify != X509_V_OK) {
      // A certificate the peer cannot prove is no network problem: trying again would not help.
      message = message.left(message.length() - 1);
      message.appendFormat(", %s)", X509_verify_cert_error_string(verify));
      status.setFailure(message);
    } else {
      networkFailure(status, message);
    }
    return;
  }
}

void CSocket::setOptions(int32_t timeout, EErrorCode& status) {
  if (timeout != -1) m_timeout = timeout;
  // No per-socket "no SIGPIPE" option here: the signal is blocked process-wide by initilization
  // and every plain send passes MSG_NOSIGNAL.
  if (!setConnectedOptions(m_descriptor, m_timeout == -1 ? 0 : m_timeout, true, true, true, "socket", status)) return;
  status.clear();
}

int CSocket::pollOnce(short events, int milliseconds, short& revents) {
  pollfd p{m_descriptor, events, 0};
  platform::CTimeSource& time = m_pTime ? *m_pTime : platform::systemTime();
  const int r = time.pollDescriptors(&p, 1, milliseconds);
  revents = p.revents;
  return r;
}

// Waits until the descriptor is ready, a stop is asked for or the limit is used up. A timeout of 0
// counts as one second, -1 means m_timeout, and if that is -1 too the wait has no limit. Only
// polls that end without an event count: with a limit of 10, ten empty polls go by and the next
// round fails with ETIMEDOUT. Interrupted polls are repeated uncounted.
void CSocket::waitReady(bool read, bool write, EErrorCode& status, int timeout) {
  if (notConnected(status)) return;
  int limit = timeout == 0 ? 1 : timeout;
  if (limit == -1) limit = m_timeout;
  const char* text = read && write ? "cannot read/write socket"
                     : read        ? "cannot read socket"
                     : write       ? "cannot write socket"
                                   : "cannot read/write socket (should not be reached)";
  const short events = static_cast<short>((read ? POLLIN : 0) | (write ? POLLOUT : 0));
  int steps = 0;
  for (;;) {
    if (limit != -1 && steps >= limit) {
      status.setErrno(errnoMessage("%s", ETIMEDOUT, text), ETIMEDOUT);
      return;
    }
    if (stopRequested(status)) return;
    short revents = 0;
    const int r = pollOnce(events, 1000, revents);
    if (r < 0) {
      if (errno == EINTR) continue;
      systemFailure(status, "cannot select socket: ", errno);
      return;
    }
    if (r > 0) {
      // An error or hang-up counts as ready: the next call reports it.
      if (revents & (events | POLLERR | POLLHUP | POLLNVAL)) {
        status.clear();
        return;
      }
      continue;
    }
    ++steps;
  }
}

// Binds and listens on the first call; later calls go straight to waiting, so one socket can
// accept many connections in turn. The receiver keeps its own time-out but has its descriptor
// overwritten, so it must hold none.
void CSocket::listen(CSocket& receiver, COperationFeedback* feedback, EErrorCode& status) {
  m_feedback = feedback;
  if (!m_listening) {
    int on = 1;
    if (setsockopt(m_descriptor, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == -1) {
      systemFailure(status, "cannot SO_REUSEADDR socket: ", errno);
      return;
    }
    if (bind(m_descriptor, reinterpret_cast<sockaddr*>(&m_address), sizeof m_address) == -1) {
      systemFailure(status, "cannot bind socket: ", errno);
      return;
    }
    if (::listen(m_descriptor, 128) == -1) {
      systemFailure(status, "cannot listen to socket: ", errno);
      return;
    }
    m_listening = true;
    // A listening socket counts as connected because the wait below goes through waitReady, which
    // refuses one that is not.
    m_connected = true;
  }
  int accepted;
  bool shortage = false;
  for (;;) {
    waitReady(true, false, status, -1);
    if (status.isFailure()) return;
    if (stopRequested(status)) return;
    socklen_t len = sizeof m_otherAddress;
    accepted = accept4(m_descriptor, reinterpret_cast<sockaddr*>(&m_otherAddress), &len, SOCK_CLOEXEC);
    if (accepted != -1) break;
    const int e = errno;
    if (e == EINTR) continue;
    if (e == EMFILE || e == ENFILE || e == ENOBUFS || e == ENOMEM) {
      // The connection stays queued until descriptors or memory come free; said once per shortage.
      if (!shortage && m_feedback)
        m_feedback->messagef(kLevelAlways, "%s, trying again",
                             errnoMessage("cannot accept socket on port %i", e, localPort()).c_str());
      // The queued connection keeps the descriptor readable, so without the pause waitReady would
      // return at once and the loop would spin. Each new round still asks for a stop there.
      shortage = true;
      (m_pTime ? *m_pTime : platform::systemTime()).sleepMilliseconds(kAcceptRetryMilliseconds);
      continue;
    }
    systemFailure(status, "cannot accept socket: ", e);
    return;
  }
  receiver.m_descriptor = accepted;
  receiver.m_address = m_address;
  receiver.m_otherAddress = m_otherAddress;
  receiver.m_connected = true;
  receiver.m_feedback = feedback;
  receiver.setOptions(receiver.m_timeout, status);
}

// Leans towards true: a missing connection, a poll error or a hang-up also gives true, so that a
// read can then report it. SSL_pending is asked first because bytes already decrypted sit inside
// OpenSSL, where poll does not see them.
bool CSocket::inputWaiting() {
  if (!m_connected || m_descriptor < 0) return true;
  if (m_sslActive && SSL_pending(m_ssl) > 0) return true;
  pollfd p{m_descriptor, POLLIN, 0};
  const int r = poll(&p, 1, 0);
  return r != 0;
}

void CSocket::checkNoData(EErrorCode& status) {
  if (notConnected(status)) return;
  if (!m_sslActive) {
    status.clear();
    return;
  }
  pollfd p{m_descriptor, POLLIN, 0};
  const int r = poll(&p, 1, 0);
  if (r < 0) {
    systemFailure(status, "cannot select socket: ", errno);
    return;
  }
  if (r == 0 && SSL_pending(m_ssl) == 0) {
    status.clear();
    return;
  }
  // A readable descriptor need not mean application data, as TLS sends records of its own, such as
  // session tickets. Reading one byte settles it: a wish to wait means there was nothing for the
  // caller, while a byte that does arrive is used up here and missing from the stream afterwards.
  char byte;
  ERR_clear_error();
  const int n = SSL_read(m_ssl, &byte, 1);
  const int savedErrno = errno;
  if (n == 1) {
    networkFailure(status, "socket suppose to be empty, but it is not");
    return;
  }
  if (n == 0) {
    networkFailure(status, (SSL_get_shutdown(m_ssl) & SSL_RECEIVED_SHUTDOWN) ? "socket receive ssl shutdown"
                                                                               : "socket receive zero read");
    return;
  }
  const int e = SSL_get_error(m_ssl, n);
  if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
    status.clear();
    return;
  }
  TString message;
  sslErrorText(message, m_ssl, n, savedErrno, "cannot check no data: ");
  networkFailure(status, message);
}

int CSocket::readSome(void* buffer, int length, int timeout, bool closedFails, EErrorCode& status) {
  if (m_sslActive) return sslTransfer(false, buffer, length, timeout, closedFails, status);
  for (;;) {
    // Data already there is taken at once; only an empty queue waits (in steps asking to stop).
    const int n = static_cast<int>(recv(m_descriptor, buffer, static_cast<size_t>(length), MSG_DONTWAIT));
    if (n > 0) return n;
    if (n == 0) {
      if (!closedFails) {
        status.clear();
        return 0;
      }
      networkFailure(status, "cannot recv socket, socket closed ");
      return -1;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      waitReady(true, false, status, timeout);
      if (status.isFailure()) return -1;
      continue;
    }
    systemFailure(status, "cannot recv socket: ", errno);
    return -1;
  }
}

// A read may have to wait for writing and a write for reading, since TLS exchanges records of its
// own, so the direction comes from SSL_get_error. The retry keeps buffer and length, as OpenSSL
// demands of a repeated SSL_write. errno is saved before later calls can change it.
int CSocket::sslTransfer(bool writing, void* buffer, int length, int timeout, bool closedFails,
                         EErrorCode& status) {
  for (;;) {
    ERR_clear_error();
    const int n = writing ? SSL_write(m_ssl, buffer, length) : SSL_read(m_ssl, buffer, length);
    if (n > 0) return n;
    const int savedErrno = errno;
    const int e = SSL_get_error(m_ssl, n);
    if (n < 0 && (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE)) {
      waitReady(e == SSL_ERROR_WANT_READ, e == SSL_ERROR_WANT_WRITE, status, timeout);
      if (status.isFailure()) return -1;
      continue;
    }
    if (n == 0 && !closedFails) {
      status.clear();
      return 0;
    }
    const char* prefix = writing ? (n == 0 ? "cannot send ssl socket, socket closed" : "cannot send ssl socket: ")
                                 : (n == 0 ? "cannot recv ssl socket, socket closed" : "cannot recv ssl socket: ");
    TString message;
    sslErrorText(message, m_ssl, n, savedErrno, prefix);
    networkFailure(status, message);
    return -1;
  }
}

// Fills the whole buffer or fails; a peer that closes early is a failure. If 100 bytes arrive as
// 60 and 40, two rounds take done to 60 and then 100. The throttle comes after the read because
// the count is known only then.
void CSocket::receive(void* buffer, int length, EErrorCode& status) {
  if (notConnected(status)) return;
  char* bytes = static_cast<char*>(buffer);
  int done = 0;
  while (done < length) {
    if (stopRequested(status)) return;
    const int n = readSome(bytes + done, length - done, -1, true, status);
    if (n < 0) return;
    throttleReceive(m_localPeer, n, m_feedback, status);
    if (status.isFailure()) return;
    done += n;
  }
  status.clear();
}

void CSocket::receiveSome(void* buffer, int length, int* count, EErrorCode& status, int timeout) {
  receiveOnce(buffer, length, timeout, true, count, status);
}

void CSocket::receiveAvailable(void* buffer, int length, int* count, bool* closed, EErrorCode& status) {
  *closed = false;
  // The count starts at -1 and becomes 0 only when the read finds the peer closed, so a failure or
  // a length of 0 does not pass for a close.
  receiveOnce(buffer, length, -1, false, count, status);
  *closed = *count == 0;
}

void CSocket::receiveOnce(void* buffer, int length, int timeout, bool closedFails, int* count, EErrorCode& status) {
  *count = -1;
  if (notConnected(status)) return;
  if (length == 0) {
    status.clear();
    return;
  }
  if (stopRequested(status)) return;
  const int n = readSome(buffer, length, timeout, closedFails, status);
  if (n < 0) return;
  *count = n;
  throttleReceive(m_localPeer, n, m_feedback, status);
}

// A short write is normal: if the first write takes 6,000 of 10,000 bytes, the next round offers
// the remaining 4,000 from offset 6,000.
void CSocket::send(const void* buffer, int length, EErrorCode& status) {
  if (notConnected(status)) return;
  const char* bytes = static_cast<const char*>(buffer);
  int done = 0;
  while (done < length) {
    if (stopRequested(status)) return;
    const int remaining = length - done;
    throttleSend(m_localPeer, remaining, m_feedback, status);
    if (status.isFailure()) return;
    int n;
    if (m_sslActive) {
      // A write only reads the buffer; the one helper serves both directions.
      n = sslTransfer(true, const_cast<char*>(bytes + done), remaining, -1, true, status);
      if (n < 0) return;
    } else {
      // Room in the send queue is used at once; only a full queue waits.
      for (;;) {
        n = static_cast<int>(
            ::send(m_descriptor, bytes + done, static_cast<size_t>(remaining), MSG_NOSIGNAL | MSG_DONTWAIT));
        if (n >= 0) break;
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) break;
        waitReady(false, true, status, -1);
        if (status.isFailure()) return;
        if (stopRequested(status)) return;
      }
      if (n == 0) {
        networkFailure(status, "cannot send socket, socket closed");
        return;
      }
      if (n < 0) {
        systemFailure(status, "cannot send socket: ", errno);
        return;
      }
    }
    done += n;
  }
  status.clear();
}

// This send has no MSG_DONTWAIT and may block, so waiting for room first keeps the stop request
// and the time limit in play.
void CSocket::sendUrgent(const void* buffer, int length, EErrorCode& status) {
  if (notConnected(status)) return;
  const char* bytes = static_cast<const char*>(buffer);
  int done = 0;
  while (done < length) {
    waitReady(false, true, status, -1);
    if (status.isFailure()) return;
    const int n = static_cast<int>(
        ::send(m_descriptor, bytes + done, static_cast<size_t>(length - done), MSG_OOB | MSG_NOSIGNAL));
    if (n == 0) {
      networkFailure(status, "cannot send urgent socket, socket closed");
      return;
    }
    if (n < 0) {
      if (errno == EINTR) continue;
      systemFailure(status, "cannot send urgent socket: ", errno);
      return;
    }
    done += n;
  }
  status.clear();
}

// Ends the sending direction in three steps: wait until the send queue is empty, shut down
// writing, then read and drop what the peer still sends until it closes too. A peer that stays
// silent without closing runs into the limit of waitReady, if one is set.
void CSocket::sendEof(EErrorCode& status) {
  if (notConnected(status)) return;
  int unsent = 0;
  for (int step = 0; step < 100; ++step) {
    if (stopRequested(status)) return;
    const int e = platform::unsentSocketBytes(m_descriptor, unsent);
    if (e != 0) {
      systemFailure(status, "cannot get SO_NWRITE: ", e);
      return;
    }
    if (unsent <= 0) break;
    if (stopRequested(status)) return;
    // The sleeps grow, so a queue that drains fast costs little: steps 0 to 20 take 21 * 5 ms =
    // 105 ms, steps 21 to 50 take 30 * 100 ms = 3 s, steps 51 to 99 take 49 s. Together that is
    // about 52 s before the call gives up.
    sleepMicroseconds(step <= 20 ? 5'000 : step <= 50 ? 100'000 : 1'000'000);
  }
  if (unsent > 0) {
    networkFailure(status, "cannot send eof to socket");
    return;
  }
  if (shutdown(m_descriptor, SHUT_WR) == -1) {
    systemFailure(status, "cannot shutdown socket: ", errno);
    return;
  }
  char scratch[4096];
  for (;;) {
    if (stopRequested(status)) return;
    waitReady(true, false, status, -1);
    if (status.isFailure()) return;
    const ssize_t n = recv(m_descriptor, scratch, sizeof scratch, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      systemFailure(status, "cannot recv (eof) socket: ", errno);
      return;
    }
    throttleReceive(m_localPeer, n, m_feedback, status);
    if (status.isFailure()) return;
    if (n == 0) break;
  }
  status.clear();
}

// Drops everything at once without a TLS close and empties reuse too, so a session whose
// connection ended badly is not resumed. With the descriptor and SSL object already gone it only
// releases what reuse holds.
void CSocket::hardEnd(SSslReuse* reuse) {
  if (m_ssl) SSL_free(m_ssl);
  m_ssl = nullptr;
  m_sslActive = false;
  if (m_descriptor != -1) {
    shutdown(m_descriptor, SHUT_RDWR);
    ::close(m_descriptor);
  }
  m_descriptor = -1;
  m_listening = false;
  m_connected = false;
  if (reuse) {
    if (reuse->m_session) SSL_SESSION_free(reuse->m_session);
    if (reuse->m_ssl) SSL_free(reuse->m_ssl);
    reuse->m_session = nullptr;
    reuse->m_ssl = nullptr;
  }
}

// Ends the TLS layer first, then the TCP connection, and gives up the descriptor on every path,
// failing ones included. The time-out limits each single wait of the TLS part, with the meaning it
// has in waitReady, not the close as a whole.
void CSocket::close(EErrorCode& status, SSslReuse* reuse, int timeout) {
  status.clear();
  if (m_sslActive) {
    m_sslActive = false;
    if (reuse) {
      if (reuse->m_session) SSL_SESSION_free(reuse->m_session);
      // SSL_get1_session adds a reference, so the session outlives the SSL object; the one kept
      // before is released first.
      reuse->m_session = SSL_get1_session(m_ssl);
    }
    if (stopRequested(status)) {
      SSL_shutdown(m_ssl);
      hardEnd(reuse);
      return;
    }
    // Both directions: send our close-notify, then wait for the peer's.
    for (int phase = 0; phase < 2; ++phase) {
      int r;
      for (;;) {
        ERR_clear_error();
        errno = 0;
        // SSL_shutdown returns 0 when our close-notify is out and the peer's is still due, which
        // leads to the second phase; 1 means both have passed and ends the loop. If the peer
        // closed first, the first phase can already give 1.
        r = SSL_shutdown(m_ssl);
        if (r >= 0) break;
        const int savedErrno = errno;
        const int e = SSL_get_error(m_ssl, r);
        if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
          waitReady(e == SSL_ERROR_WANT_READ, e == SSL_ERROR_WANT_WRITE, status, timeout);
          if (status.isFailure()) {
            hardEnd(reuse);
            return;
          }
          continue;
        }
        // The peer went away without a close-notify: nothing more to say to it.
        // (A reset or broken pipe says the same: the peer is gone, and we are closing anyway.)
        if ((e == SSL_ERROR_SYSCALL &&
             (savedErrno == 0 || savedErrno == EPIPE || savedErrno == ECONNRESET)) ||
            e == SSL_ERROR_ZERO_RETURN) {
          r = 1;
          break;
        }
        TString message;
        sslErrorText(message, m_ssl, r, savedErrno, "cannot do ssl shutdown");
        networkFailure(status, message);
        hardEnd(reuse);
        return;
      }
      if (r == 1) break;
    }
    // The SSL object is kept only together with a session, as connectTls wants both; one kept from
    // before is freed to make room.
    if (reuse && reuse->m_session) {
      if (reuse->m_ssl) SSL_free(reuse->m_ssl);
      reuse->m_ssl = m_ssl;
    } else {
      SSL_free(m_ssl);
    }
    m_ssl = nullptr;
  } else if (m_ssl) {
    SSL_free(m_ssl);
    m_ssl = nullptr;
  }
  if (m_descriptor == -1) return;
  // ENOTCONN is no failure here, as the peer may have cut the connection already; the normal close
  // below then follows.
  if (m_connected && shutdown(m_descriptor, SHUT_RDWR) == -1 && errno != ENOTCONN) {
    const int shutdownError = errno;
    EErrorCode closeStatus;
    if (::close(m_descriptor) == -1) systemFailure(closeStatus, "cannot close socket: ", errno);
    m_descriptor = -1;
    m_listening = false;
    m_connected = false;
    systemFailure(status, "cannot shutdown socket: ", shutdownError);
    status.add(closeStatus);
    if (reuse) hardEnd(reuse);
    return;
  }
  const int r = ::close(m_descriptor);
  const int closeError = errno;
  m_descriptor = -1;
  m_listening = false;
  m_connected = false;
  if (r == -1) {
    // The descriptor is gone either way on Linux; report it.
    systemFailure(status, "cannot close socket: ", closeError);
    if (reuse) hardEnd(reuse);
  }
}
