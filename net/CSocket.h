// CSocket: the one TCP endpoint of both programs. An IPv4 stream socket that connects to a host (by
// name or address), optionally with a TLS client layer on top, or listens on a port and accepts one
// connection at a time.
//
// Every wait is cut into short steps (one second; 200 ms while connecting) that ask the socket's
// feedback whether to stop; a stop returns at once with the feedback's stop status. Every transfer
// is metered by the process-wide bandwidth throttle, except on a socket connected by the exact text
// "localhost" or "127.0.0.1".
//
// Failures. Every operation fills the caller's status and returns; success clears it. A failure
// that carries a system error number e follows one rule: level 2, the message "<context text>
// (<system text of e> (error <e>))", the access-denied flag for EPERM/EACCES, the network-problem
// flag for EPIPE, EAGAIN, EADDRNOTAVAIL, ENETDOWN, ENETUNREACH, ENETRESET, ECONNABORTED,
// ECONNRESET, ETIMEDOUT, ECONNREFUSED, EHOSTDOWN, EHOSTUNREACH, the disk-full flag for ENOSPC.
// Time-outs, closed connections and TLS transfer failures set only the network-problem flag; a
// failed certificate check sets no flag (repeating it would not help).
//
// SIGPIPE: CSocket::initilization blocks it before any other thread exists, and every plain send
// passes MSG_NOSIGNAL, so writing to a closed peer is an EPIPE failure, never a dead process.
//
// Threads: a socket belongs to one thread at a time; hand it over with assign. Any number of
// sockets may work in parallel. CSocket::initilization runs once, first in main.
// Lifetime: idle (descriptor -1), connected (plain or TLS) or listening. connect and listen leave
// idle; close returns to idle (also on an idle socket); the destructor closes.
#pragma once

#include <netinet/in.h>

#include <cstdint>

#include "foundation/EErrorCode.h"
#include "foundation/TString.h"

class COperationFeedback;
struct ssl_st;
struct ssl_session_st;

// A finished TLS connection kept for resumption. Owned by the caller who passes it; close fills
// it, the next connect given it resumes from it. Both null when empty.
struct SSslReuse {
  ssl_session_st* m_session = nullptr;
  ssl_st* m_ssl = nullptr;
};

namespace platform {
class CTimeSource;
}

class CSocket {
 public:
  // Idle, with no time-out (-1: waits without limit).
  CSocket();
  // Idle, with this time-out in seconds (-1: none).
  explicit CSocket(int32_t timeout);
  // Closes (no reuse record, no time-out), result ignored.
  virtual ~CSocket();
  CSocket(const CSocket&) = delete;
  CSocket& operator=(const CSocket&) = delete;

  // Takes over the other socket's connection (every member, the time-out and feedback included)
  // and leaves the other idle without closing anything (reset). This socket must be idle.
  // Returns this socket.
  virtual CSocket& assign(CSocket& other);

  // Resolves the host (a dotted address or a name; a name the resolver does not know is asked of
  // the local network's computer names), connects to its port, applies the options (setOptions
  // with the socket's time-out) and, with `tls`, performs the TLS handshake, verifying the
  // server's certificate and the host name. With a feedback the connection wait is at most about
  // 60 s whatever the time-out, in 200 ms steps that ask the feedback; without one the system's
  // blocking connect decides. An empty host only creates the descriptor and prepares the address
  // 0.0.0.0 with the port for listen. The feedback (not owned) stays with the socket for later
  // waits. A socket still open is closed first. A failure leaves the socket idle with no
  // descriptor open. `reuse` may be null.
  virtual void connect(const TString& host, int port, bool tls, COperationFeedback* feedback, EErrorCode& status,
                       SSslReuse* reuse = nullptr);

  // Like connect with an empty host, but the listening address is the dotted `address` (for
  // example "127.0.0.1"); port 0 lets the system choose (see localPort after listen).
  void prepareListening(const char* address, int port, COperationFeedback* feedback, EErrorCode& status);

  // On the first call binds to the prepared address (SO_REUSEADDR) and listens (backlog 128);
  // then waits (time-out of this socket; -1 without limit, in one-second steps asking the
  // feedback) and accepts one connection into `receiver`, which must be idle. The receiver gets
  // the feedback and its own options (setOptions with its time-out); it never has TLS. A failed
  // bind or listen leaves the descriptor open (close frees it). An accept that fails for want of
  // descriptors or memory (EMFILE, ENFILE, ENOBUFS, ENOMEM) is no failure: one line through the
  // feedback ("cannot accept socket on port <port> (<system text> (error <e>)), trying again"), then
  // it is tried again every 100 ms until it succeeds or the feedback asks to stop.
  virtual void listen(CSocket& receiver, COperationFeedback* feedback, EErrorCode& status);

  // Fails when unread data waits on a TLS connection: "socket suppose to be empty, but it is not"
  // (the one byte looked at is consumed). A plain connection always succeeds.
  virtual void checkNoData(EErrorCode& status);

  // True when the connection is not quiet: something waits to be read (data, a TLS record already
  // taken in, the peer's end, an error) or the socket is not connected. Never waits, reads nothing.
  // A connection kept for the next request must be quiet.
  bool inputWaiting();

  // Receives exactly `length` bytes into buffer; waits (socket time-out, steps asking the
  // feedback) only while nothing is queued. A peer that closes first gives "cannot recv socket,
  // socket closed " (network-problem flag); the bytes that came stay in the buffer.
  virtual void receive(void* buffer, int length, EErrorCode& status);

  // One read of at most `length` bytes; `count` gets the number read (-1 before anything is read).
  // Waits at most `timeout` seconds (-1: the socket's time-out). End of stream is a failure.
  virtual void receiveSome(void* buffer, int length, int* count, EErrorCode& status, int timeout);

  // One read of at most `length` bytes, waiting as long as the socket's time-out allows; `count`
  // gets the number read; end of stream succeeds with `closed` true and a count of 0.
  virtual void receiveAvailable(void* buffer, int length, int* count, bool* closed, EErrorCode& status);

  // Sends all `length` bytes. A failure leaves an unknown part sent; the connection is then of no
  // further use but stays open until close.
  virtual void send(const void* buffer, int length, EErrorCode& status);

  // Sends all bytes as out-of-band data on the TCP connection (also under TLS); no stop test, no
  // throttle.
  virtual void sendUrgent(const void* buffer, int length, EErrorCode& status);

  // Waits until the kernel's send queue is empty (about 50 s at most: "cannot send eof to
  // socket"), shuts the sending side down and reads, discarding, until the peer closes.
  virtual void sendEof(EErrorCode& status);

  // Ends TLS (close-notify, waiting at most `timeout` seconds for the peer), shuts the connection
  // down and closes the descriptor; the socket is idle afterwards whatever the result. On an idle
  // socket it only clears the status. A peer that vanished without a close-notify is no failure.
  // With `reuse`, a TLS connection's session is kept there for a later connect.
  virtual void close(EErrorCode& status, SSslReuse* reuse = nullptr, int timeout = -1);

  // Forgets the connection without closing it: descriptor -1, not listening, no TLS. Everything
  // else (connected flag, addresses, time-out) stays. Used after handing the descriptor on.
  virtual void reset();

  // Applies the options: receive and send time-outs (`timeout` seconds; -1 keeps the socket's
  // time-out, which when -1 means none), keep-alive, no Nagle delay, linger 30 s. A time-out other
  // than -1 becomes the socket's time-out.
  void setOptions(int32_t timeout, EErrorCode& status);

  // Waits until the socket is readable (`read`) and/or writable (`write`), in one-second steps
  // that ask the feedback. `timeout` counts the steps: 0 counts as 1, -1 takes the socket's
  // time-out, and a resulting -1 waits without limit. Running out gives "cannot read socket",
  // "cannot write socket" or "cannot read/write socket" with ETIMEDOUT's text and only the
  // network-problem flag; a socket time-out of 0 fails at once that way.
  void waitReady(bool read, bool write, EErrorCode& status, int timeout);

  // Class-wide set-up, once per process, first in main before any other thread exists: blocks
  // SIGPIPE in the calling thread (threads started later inherit it), fills the resolver texts,
  // makes the TLS client context and installs "rootCerts.pem" in the shared folder when it is
  // missing, then loads it. On failure the status carries the reason and the program must not go on.
  // A later call in the same process finds the certificates loaded and does not read them again.
  static void initilization(EErrorCode& status);

  // --- state, for the layers above and for tests ---
  int descriptor() const { return m_descriptor; }
  bool isConnected() const { return m_connected; }
  bool isListening() const { return m_listening; }
  bool isSslActive() const { return m_sslActive; }
  int32_t timeout() const { return m_timeout; }
  // Sets the time-out used by later waits and by setOptions(-1); applies no option by itself.
  void setTimeout(int32_t timeout) { m_timeout = timeout; }
  int32_t localPeer() const { return m_localPeer; }
  COperationFeedback* feedback() const { return m_feedback; }
  void setFeedback(COperationFeedback* feedback) { m_feedback = feedback; }
  // The clock of the socket's waits (connect, send, receive): null, the default, is
  // platform::systemTime(); tests give a virtual one. Not owned; moves with the socket.
  void setTimeSource(platform::CTimeSource* time) { m_pTime = time; }
  // The address connected to (on a listening socket: bound to), and the other end (after connect
  // the local end; on an accepted socket the peer).
  const sockaddr_in& address() const { return m_address; }
  const sockaddr_in& otherAddress() const { return m_otherAddress; }
  // The port the descriptor is bound to locally (getsockname), or -1 without a descriptor.
  int localPort() const;

 private:
  void failConnect(EErrorCode& status);
  // What connect does once the descriptor is made: resolve, connect within the deadline, set the
  // options, start TLS. A failure returns at once and leaves the closing to connect (failConnect).
  void openConnection(const TString& host, int port, bool tls, EErrorCode& status, SSslReuse* reuse);
  void connectTls(EErrorCode& status, SSslReuse* reuse);
  void hardEnd(SSslReuse* reuse);
  bool stopRequested(EErrorCode& status);
  // True, with "socket is not connected" (network-problem flag) in the status, when not connected.
  bool notConnected(EErrorCode& status);
  // One wait of at most `milliseconds` for `events` on the descriptor, on the socket's clock.
  int pollOnce(short events, int milliseconds, short& revents);
  // One read of at most `length` bytes (TLS or plain) without blocking; while nothing can be read
  // yet it waits (waitReady with `timeout`) and reads again. Answers the bytes read (> 0); 0 when the
  // other end closed and `closedFails` is false; else -1 with the failure (of the wait, of the read,
  // or the close) in the status.
  int readSome(void* buffer, int length, int timeout, bool closedFails, EErrorCode& status);
  // One TLS write (`writing`) or read of at most `length` bytes; while the session wants the socket
  // readable or writable first it waits (waitReady with `timeout`) and tries again. Answers the bytes
  // moved (> 0); 0 when the other end closed and `closedFails` is false; else -1 with the failure in
  // the status.
  int sslTransfer(bool writing, void* buffer, int length, int timeout, bool closedFails, EErrorCode& status);
  // The one read behind receiveSome and receiveAvailable: `count` is -1 until something is read
  // (also when the socket is not connected or `length` is 0), then the bytes read, 0 only at the
  // other end's close when `closedFails` is false; what was read is counted against the throttle.
  void receiveOnce(void* buffer, int length, int timeout, bool closedFails, int* count, EErrorCode& status);

  int32_t m_descriptor = -1;
  ssl_st* m_ssl = nullptr;
  sockaddr_in m_address{};
  sockaddr_in m_otherAddress{};
  COperationFeedback* m_feedback = nullptr;
  bool m_listening = false;
  bool m_sslActive = false;
  int32_t m_localPeer = 0;
  bool m_connected = false;
  int32_t m_timeout = -1;
  TString m_host;  // the host text given to connect: the TLS server name and the name checked
  platform::CTimeSource* m_pTime = nullptr;
};
