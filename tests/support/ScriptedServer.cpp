/*
 * Plays scripted byte exchanges to loopback clients: a script waits in a queue, is bound to a
 * descriptor when a connection is accepted, and is then carried out by the handler for that
 * descriptor. The handler reads through a buffering stream, so bytes that arrive beyond one step
 * are still there for the next. Recorded reads and counts of accepted and finished connections are
 * shared under m_lock, and m_changed wakes the calls that wait for them. At destruction one byte
 * in the wake pipe ends the blocked reads before the server, the pipe and the TLS context go.
 */
#include "tests/support/ScriptedServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <strings.h>

namespace testsupport {

namespace {

// One connection's byte stream, plain or TLS, reading with a poll that also watches the wake pipe.
class Stream {
 public:
  Stream(int fd, SSL* ssl, int wakeFd) : m_fd(fd), m_ssl(ssl), m_wake(wakeFd) {}

  // Reads at least one byte into m_pending; false at the end of the stream, on an error or a stop.
  bool fill() {
    char buffer[16384];
    for (;;) {
      // Bytes OpenSSL has already decrypted no longer show on the socket, so polling while some
      // are pending could wait for data that is already here.
      if (!m_ssl || SSL_pending(m_ssl) == 0) {
        pollfd fds[2] = {{m_fd, POLLIN, 0}, {m_wake, POLLIN, 0}};
        int ready = poll(fds, 2, 30000);
        // Thirty seconds of silence or a failed poll ends the stream just as the wake byte does,
        // and the wake byte wins over data that is ready at the same time.
        if (ready <= 0 || (fds[1].revents & POLLIN)) return false;
      }
      int n;
      if (m_ssl) {
        n = SSL_read(m_ssl, buffer, sizeof buffer);
        if (n <= 0) {
          int e = SSL_get_error(m_ssl, n);
          if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) continue;
          return false;
        }
      } else {
        n = static_cast<int>(recv(m_fd, buffer, sizeof buffer, 0));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
      }
      m_pending.append(buffer, static_cast<size_t>(n));
      return true;
    }
  }

  bool write(const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      int n;
      if (m_ssl) {
        n = SSL_write(m_ssl, bytes.data() + done, static_cast<int>(bytes.size() - done));
      } else {
        // Without MSG_NOSIGNAL, a client that has already closed would raise SIGPIPE and could end
        // the whole test process; this way the send just fails.
        n = static_cast<int>(send(m_fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL));
        if (n < 0 && errno == EINTR) continue;
      }
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  }

  void endOutput() {
    if (m_ssl) SSL_shutdown(m_ssl);
    else shutdown(m_fd, SHUT_WR);
  }

  // Takes the bytes of one read kind out of the stream; false when the stream ended first.
  bool take(ScriptedServer::Read kind, std::string& out) {
    switch (kind) {
      case ScriptedServer::Read::nothing:
        return true;
      case ScriptedServer::Read::line:
        return takeUntil("\n", out);
      case ScriptedServer::Read::untilClose:
        // A close, an error, a long silence and a stop all end this loop alike, so this kind of
        // read always succeeds with whatever came, possibly nothing.
        while (fill()) {
        }
        out = m_pending;
        m_pending.clear();
        return true;
      case ScriptedServer::Read::httpRequest:
        return takeRequest(out);
    }
    return false;
  }

 private:
  // The mark stays in the result: with "a\r\nb" pending and "\n" as the mark, out becomes "a\r\n"
  // and "b" stays pending. The search restarts at the front after each fill because a mark may be
  // split across two reads. On failure out is left untouched.
  bool takeUntil(const char* mark, std::string& out) {
    size_t at;
    while ((at = m_pending.find(mark)) == std::string::npos)
      if (!fill()) return false;
    out = m_pending.substr(0, at + strlen(mark));
    m_pending.erase(0, at + strlen(mark));
    return true;
  }

  bool takeRequest(std::string& out) {
    if (!takeUntil("\r\n\r\n", out)) return false;
    // Header names match in any case through this copy; the body below is still appended to the
    // original bytes.
    std::string lower = out;
    for (char& c : lower) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    // The leading line feed ties the match to the start of a header line, so "X-Content-Length:"
    // is not taken for it.
    size_t at = lower.find("\ncontent-length:");
    if (lower.find("\ntransfer-encoding: chunked") != std::string::npos) {
      for (;;) {
        std::string sizeLine;
        if (!takeUntil("\r\n", sizeLine)) return false;
        out += sizeLine;
        // The size is hexadecimal and parsing stops at the first other character: "1a\r\n" gives
        // 26, so 28 bytes are taken with the chunk's own CRLF. The framing is kept in the recorded
        // request.
        size_t size = strtoull(sizeLine.c_str(), nullptr, 16);
        if (size == 0) {
          std::string end;
          if (!takeUntil("\r\n", end)) return false;
          out += end;
          break;
        }
        while (m_pending.size() < size + 2)
          if (!fill()) return false;
        out += m_pending.substr(0, size + 2);
        m_pending.erase(0, size + 2);
      }
    } else if (at != std::string::npos) {
      // The matched text is 16 characters long, so the number is read from just after the colon. A
      // request with neither header ends at its empty line.
      size_t length = strtoull(lower.c_str() + at + 16, nullptr, 10);
      while (m_pending.size() < length)
        if (!fill()) return false;
      out += m_pending.substr(0, length);
      m_pending.erase(0, length);
    }
    return true;
  }

  int m_fd;
  SSL* m_ssl;
  int m_wake;
  // Bytes received but not yet taken by a step; two requests sent at once are therefore still
  // served one after the other.
  std::string m_pending;
};

}  // namespace

ScriptedServer::ScriptedServer(SSL_CTX* tlsContext, int port) : m_tls(tlsContext) {
  if (m_tls) SSL_CTX_up_ref(m_tls);
  // The pipe has to exist before the server below starts, as handlers poll its read end.
  if (pipe2(m_wakeFds, O_CLOEXEC) != 0) abort();
  m_server = std::make_unique<CLoopbackServer>(
      "127.0.0.1", [this](int fd) { serve(fd); }, port, [this](int fd) { assign(fd); });
}

ScriptedServer::~ScriptedServer() {
  // Nothing reads this byte back, so the pipe stays readable and one byte wakes every handler's
  // poll.
  ssize_t written = write(m_wakeFds[1], "x", 1);
  (void)written;
  m_server.reset();
  close(m_wakeFds[0]);
  close(m_wakeFds[1]);
  if (m_tls) SSL_CTX_free(m_tls);
}

void ScriptedServer::addConnection(std::vector<Step> steps) {
  std::lock_guard<std::mutex> hold(m_lock);
  m_scripts.push_back(std::move(steps));
}

void ScriptedServer::addHttpConnection(const std::vector<std::string>& replies, bool closeAfterLast) {
  std::vector<Step> steps;
  for (const std::string& reply : replies) steps.push_back({Read::httpRequest, reply, false});
  // With no replies there is no last step to mark; the empty script then just holds its
  // connection.
  if (closeAfterLast && !steps.empty()) steps.back().closeAfter = true;
  addConnection(std::move(steps));
}

bool ScriptedServer::waitForRecorded(size_t n, int timeoutMs) {
  std::unique_lock<std::mutex> hold(m_lock);
  // Counts from the server's construction, not from this call, so it returns at once when n reads
  // are already there.
  return m_changed.wait_for(hold, std::chrono::milliseconds(timeoutMs), [&] { return m_recorded.size() >= n; });
}

bool ScriptedServer::waitForFinished(int n, int timeoutMs) {
  std::unique_lock<std::mutex> hold(m_lock);
  return m_changed.wait_for(hold, std::chrono::milliseconds(timeoutMs), [&] { return m_finished >= n; });
}

std::vector<std::string> ScriptedServer::recorded() {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_recorded;
}

int ScriptedServer::acceptedCount() {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_accepted;
}

// The next script goes to the connection accepted next, whichever handler thread runs first.
void ScriptedServer::assign(int fd) {
  std::lock_guard<std::mutex> hold(m_lock);
  ++m_accepted;
  std::vector<Step> steps;
  // A connection beyond the last script gets no steps: it is counted, and its input is read and
  // dropped without being recorded.
  if (!m_scripts.empty()) {
    steps = std::move(m_scripts.front());
    m_scripts.pop_front();
  }
  m_assigned[fd] = std::move(steps);
}

void ScriptedServer::serve(int fd) {
  std::vector<Step> steps;
  {
    // The script is moved out and run without the lock, so a slow connection does not hold up the
    // others or the test thread.
    std::lock_guard<std::mutex> hold(m_lock);
    auto it = m_assigned.find(fd);
    if (it != m_assigned.end()) {
      steps = std::move(it->second);
      m_assigned.erase(it);
    }
  }
  SSL* ssl = nullptr;
  if (m_tls) {
    ssl = SSL_new(m_tls);
    SSL_set_fd(ssl, fd);
    if (SSL_accept(ssl) != 1) {
      SSL_free(ssl);
      // A failed handshake counts as finished too, so waitForFinished does not hang on a refused
      // client.
      finish();
      return;
    }
  }
  Stream stream(fd, ssl, m_wakeFds[0]);
  bool open = true;
  for (const Step& step : steps) {
    std::string got;
    bool ok = stream.take(step.read, got);
    if (step.read != Read::nothing) {
      {
        std::lock_guard<std::mutex> hold(m_lock);
        // Recorded even when the read failed: a request cut off in its body shows the bytes
        // gathered up to then, a line cut off shows as an empty string. It happens before the
        // reply is sent, so waitForRecorded can return before the client has its answer.
        m_recorded.push_back(got);
      }
      m_changed.notify_all();
    }
    if (!ok || step.read == Read::untilClose) {
      open = false;
      break;
    }
    const std::string reply = step.respond ? step.respond(got) : step.reply;
    if (!reply.empty() && !stream.write(reply)) {
      open = false;
      break;
    }
    // Only the sending side ends here, so later steps can still read what the client sends.
    if (step.endOutput) stream.endOutput();
    if (step.closeAfter) {
      open = false;
      break;
    }
  }
  if (open) {
    // Held until the client closes.
    std::string rest;
    stream.take(Read::untilClose, rest);
  }
  if (ssl) {
    // The TLS closing alert has to go out before the socket itself is shut down below.
    SSL_shutdown(ssl);
    SSL_free(ssl);
  }
  // The loopback server closes the descriptor when this returns.
  shutdown(fd, SHUT_RDWR);
  finish();
}

void ScriptedServer::finish() {
  {
    std::lock_guard<std::mutex> hold(m_lock);
    ++m_finished;
  }
  m_changed.notify_all();
}

}  // namespace testsupport
