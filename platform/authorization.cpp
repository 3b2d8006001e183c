/*
 * Carries privileged operations from a caller to a root process as length-prefixed frames over a
 * Unix stream socket, and holds both ends of that conversation. On the asking side the public
 * operations fill a request, encode it and hand it to exchange, which writes one frame and waits
 * for one reply. On the serving side serveAuthorizationBroker fixes the process's ids and
 * environment, then reads, decodes, performs and answers. The asking side either forks a
 * one-request child per operation or talks to a broker that create started. A started broker
 * speaks first, and create must consume that hello before the first exchange, because replies
 * carry no request number and are matched by order alone.
 */
#include "platform/authorization.h"

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include "platform/bundle.h"
#include "platform/childprocess.h"
#include "platform/systemlog.h"
#include "platform/toolpaths.h"

extern char** environ;

namespace platform {

namespace {

constexpr size_t kMaxArguments = 64;
// The encoder does not apply this bound. A longer label or path is sent as it is, and
// decodeBrokerRequest refuses it.
constexpr size_t kMaxString = 4096;
constexpr int kBrokerEndSeconds = 5;
// Replaces the caller's PATH, so a program looked up by name during an operation does not depend
// on the caller's environment.
const char* const kFixedPath = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";

// Little-endian words and length-prefixed strings.
void putWord(std::string& out, uint32_t value) {
  // Shifting keeps the byte order the same on any machine: 258 (0x102) becomes the bytes 02 01 00
  // 00.
  for (int i = 0; i < 4; ++i) out += static_cast<char>((value >> (8 * i)) & 0xff);
}
void putString(std::string& out, const std::string& text) {
  // The length, not a terminator, ends the text, so raw bytes such as a digest pass unchanged.
  // "ab" becomes 02 00 00 00 and then the two letters.
  putWord(out, static_cast<uint32_t>(text.size()));
  out += text;
}

// A cursor over a borrowed string, which must outlive it. position never exceeds bytes.size(), so
// the subtractions below cannot wrap. A failed text() may already have moved past the length word,
// so decoders give up at the first false.
struct SReader {
  const std::string& bytes;
  size_t position = 0;
  bool word(uint32_t& value) {
    if (bytes.size() - position < 4) return false;
    value = 0;
    // The cast to unsigned char comes first because a signed char of 0xff would widen to all ones
    // and spoil the higher bytes.
    for (int i = 0; i < 4; ++i) value |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[position + i])) << (8 * i);
    position += 4;
    return true;
  }
  bool text(std::string& value, size_t limit) {
    uint32_t size = 0;
    // The claimed size is checked against both the limit and the bytes left before anything is
    // copied: a length of 5 with 3 bytes left fails and leaves value unchanged.
    if (!word(size) || size > limit || bytes.size() - position < size) return false;
    value.assign(bytes, position, size);
    position += size;
    return true;
  }
  // Lets the decoders refuse a body with bytes left over after its last field.
  bool done() const { return position == bytes.size(); }
};

// The length word counts the body only, not its own four bytes, so a 12-byte body takes 16 bytes
// on the socket.
std::string frame(const std::string& body) {
  std::string out;
  putWord(out, static_cast<uint32_t>(body.size()));
  return out + body;
}

// Only the execute operation fills run; for the others it travels with its default values.
struct SBrokerReply {
  SJobError error;  // code 0: success
  SPrivilegedRun run;
};

// The order of the fields must match decodeReply, and the whole body must stay within
// kMaxBrokerFrame or readFrame refuses it. Signed numbers travel as their 32-bit pattern, so -1
// goes out as four ff bytes and is cast back on arrival.
std::string encodeReply(const SBrokerReply& reply) {
  std::string body;
  putWord(body, static_cast<uint32_t>(reply.error.code));
  putString(body, reply.error.domain);
  putString(body, reply.error.description);
  putString(body, reply.run.output);
  putWord(body, static_cast<uint32_t>(reply.run.waitStatus));
  putWord(body, reply.run.killed ? 1 : 0);
  return frame(body);
}

// May leave reply partly filled when it returns false, so callers use it only after true. The
// killed word has to be exactly 0 or 1.
bool decodeReply(const std::string& body, SBrokerReply& reply) {
  SReader in{body};
  uint32_t code = 0, status = 0, killed = 0;
  if (!in.word(code) || !in.text(reply.error.domain, kMaxString) || !in.text(reply.error.description, kMaxBrokerFrame) ||
      !in.text(reply.run.output, kMaxBrokerFrame) || !in.word(status) || !in.word(killed) || killed > 1 || !in.done())
    return false;
  reply.error.code = static_cast<int>(code);
  reply.run.waitStatus = static_cast<int>(status);
  reply.run.killed = killed == 1;
  return true;
}

bool writeAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a closed peer into
    // an error return; without it SIGPIPE would by default end the process.
    const ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// 1: read; 0: the socket ended before the first byte; -1: it ended or failed within.
int readExactly(int fd, char* out, size_t size) {
  size_t done = 0;
  while (done < size) {
    const ssize_t n = read(fd, out + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    // Keeps a peer that closed between frames (0) apart from one that stopped inside a frame (-1):
    // two of four bytes followed by the end gives -1.
    if (n <= 0) return done == 0 && n == 0 ? 0 : -1;
    done += static_cast<size_t>(n);
  }
  return 1;
}

// The first bytes of a frame and who sent them: with SO_PASSCRED on the socket the kernel attaches the
// sending process's ids to what it wrote. `sender` stays as it is when no ids came (bytes written
// before the option was set carry none).
int readHeadWithSender(int fd, char* out, size_t size, uid_t& sender) {
  size_t done = 0;
  while (done < size) {
    // Asks only for the missing part of the head, so the body's bytes stay in the socket for
    // readExactly.
    iovec vector{out + done, size - done};
    // Room for one set of ids, aligned because the CMSG macros read the headers in place.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
    msghdr message{};
    message.msg_iov = &vector;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    const ssize_t n = recvmsg(fd, &message, MSG_CMSG_CLOEXEC);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return done == 0 && n == 0 ? 0 : -1;
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header; header = CMSG_NXTHDR(&message, header)) {
      if (header->cmsg_level == SOL_SOCKET && header->cmsg_type == SCM_CREDENTIALS &&
          header->cmsg_len == CMSG_LEN(sizeof(ucred))) {
        ucred ids;
        memcpy(&ids, CMSG_DATA(header), sizeof ids);
        // Only the ids that arrive with the first piece count, so a head received in several
        // pieces cannot change its sender halfway. A pid of 0 names no process, and the uid beside
        // it is ignored.
        if (ids.pid > 0 && done == 0) sender = ids.uid;
      }
    }
    done += static_cast<size_t>(n);
  }
  return 1;
}

// Reads one frame's body; 1, 0 at the socket's end, -1 for a failure or a frame over the bound. With
// `sender`, the ids that came with the frame's first bytes replace it (see readHeadWithSender).
int readFrame(int fd, std::string& body, uid_t* sender = nullptr) {
  unsigned char head[4];
  const int got = sender ? readHeadWithSender(fd, reinterpret_cast<char*>(head), 4, *sender)
                         : readExactly(fd, reinterpret_cast<char*>(head), 4);
  if (got <= 0) return got;
  // The top byte is widened to unsigned before the shift, since as an int it could be shifted into
  // the sign bit.
  const uint32_t size = head[0] | (head[1] << 8) | (head[2] << 16) | (static_cast<uint32_t>(head[3]) << 24);
  // Checked before the body is allocated, so a peer's length word cannot ask for more than 262144
  // bytes.
  if (size > kMaxBrokerFrame) return -1;
  body.assign(size, '\0');
  // An empty body needs no read. Once the head has arrived, an end of the socket is a failure, so
  // readExactly's 0 becomes -1 here.
  return size == 0 || readExactly(fd, body.data(), size) == 1 ? 1 : -1;
}

// Failures of the broker or its socket share this one code; only the description tells them apart.
SJobError brokerError(const std::string& description) {
  SJobError error;
  error.domain = kJobErrorDomain;
  error.code = kJobErrorAuthorization;
  error.description = description;
  return error;
}

// Root's ids throughout (a program started through the elevation tool may keep the caller's real
// ids), and the environment an operation may see.
bool prepareOperationProcess(uid_t requesterUid, std::string& reason) {
  // The supplementary groups are emptied separately because the two id calls leave them alone.
  if (setgroups(0, nullptr) != 0 || setresgid(0, 0, 0) != 0 || setresuid(0, 0, 0) != 0) {
    reason = std::string("the broker cannot take root's ids: ") + strerror(errno);
    return false;
  }
  // Names and values are copied out before clearenv, because the environment they come from is
  // gone afterwards.
  std::vector<std::pair<std::string, std::string>> kept;
  if (requesterUid == 0) {
    for (char** entry = environ; entry && *entry; ++entry) {
      const std::string text = *entry;
      const size_t equals = text.find('=');
      if (equals == std::string::npos) continue;
      const std::string name = text.substr(0, equals);
      if (name == "HOME" || name.rfind("TESSALY_", 0) == 0) kept.emplace_back(name, text.substr(equals + 1));
    }
  }
  clearenv();
  setenv("PATH", kFixedPath, 1);
  setenv("HOME", "/root", 1);
  // Runs after the defaults so that a kept HOME replaces "/root". PATH is not among the kept
  // names, so the fixed one stands.
  for (const auto& [name, value] : kept) setenv(name.c_str(), value.c_str(), 1);
  return true;
}

// Runs the one operation the request names. sender matters only to addUser, which needs the asking
// account.
SBrokerReply perform(const SBrokerRequest& request, uid_t sender) {
  SBrokerReply reply;
  bool ok = false;
  switch (request.operation) {
    case SBrokerRequest::addUser:
      ok = addJobUser(request.label, request.path, request.user, request.digest, sender, reply.error);
      break;
    case SBrokerRequest::bless: ok = blessJob(request.label, request.path, reply.error); break;
    case SBrokerRequest::restoreSettings:
      ok = restoreJobSettings(request.label, request.path, request.settings, reply.error);
      break;
    case SBrokerRequest::remove: ok = removeJob(request.label, request.wait, reply.error); break;
    case SBrokerRequest::execute:
      ok = runPrivileged(request.path, request.arguments, request.timeoutSeconds, reply.run, reply.error);
      break;
  }
  // Code 0 is what means success on the socket, so whatever a successful call left in the error is
  // cleared.
  if (ok) reply.error = SJobError();
  return reply;
}

// Whether fd has something to read (or has ended) within `seconds` on the monotonic clock.
bool readableWithin(int fd, int seconds) {
  // The deadline is fixed once and the time left is worked out anew in each round, so interrupting
  // signals do not lengthen the wait. With 0 or fewer seconds it polls once without waiting.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds > 0 ? seconds : 0);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    pollfd wait{fd, POLLIN, 0};
    const int ready = poll(&wait, 1, left.count() > 0 ? static_cast<int>(left.count()) : 0);
    if (ready > 0) return true;
    if (ready == 0 || errno != EINTR) return false;
  }
}

// Resetting fd to -1 makes a second call harmless, where closing the same number twice could hit a
// descriptor opened since.
void closeQuietly(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

}  // namespace

// Writes only the fields that belong to the operation, in the order decodeBrokerRequest reads
// them; both switches must change together. A bless with label "a" and path "/b" has a body of 1 +
// 5 + 6 = 12 bytes, framed as 16.
std::string encodeBrokerRequest(const SBrokerRequest& request) {
  std::string body;
  body += static_cast<char>(request.operation);
  switch (request.operation) {
    case SBrokerRequest::bless:
      putString(body, request.label);
      putString(body, request.path);
      break;
    case SBrokerRequest::remove:
      putString(body, request.label);
      putWord(body, request.wait ? 1 : 0);
      break;
    case SBrokerRequest::addUser:
      putString(body, request.label);
      putString(body, request.path);
      putString(body, request.user);
      putString(body, request.digest);
      break;
    case SBrokerRequest::restoreSettings:
      putString(body, request.label);
      putString(body, request.path);
      putString(body, request.settings);
      break;
    case SBrokerRequest::execute:
      putString(body, request.path);
      putWord(body, static_cast<uint32_t>(request.timeoutSeconds));
      putWord(body, static_cast<uint32_t>(request.arguments.size()));
      for (const std::string& argument : request.arguments) putString(body, argument);
      break;
  }
  return frame(body);
}

// Starts from a fresh request so no field of an earlier one survives. On false the request may be
// partly filled and must not be used.
bool decodeBrokerRequest(const std::string& body, SBrokerRequest& request) {
  request = SBrokerRequest();
  if (body.empty()) return false;
  // Reading starts after the operation byte. The check for an empty body above keeps this start
  // within the string.
  SReader in{body, 1};
  // The raw byte is switched on and the enum assigned only in a matching case, so an unknown
  // number ends in default and never becomes an EOperation.
  const uint8_t operation = static_cast<uint8_t>(body[0]);
  uint32_t value = 0;
  switch (operation) {
    case SBrokerRequest::bless:
      request.operation = SBrokerRequest::bless;
      if (!in.text(request.label, kMaxString) || !in.text(request.path, kMaxString)) return false;
      break;
    case SBrokerRequest::remove:
      request.operation = SBrokerRequest::remove;
      if (!in.text(request.label, kMaxString) || !in.word(value) || value > 1) return false;
      request.wait = value == 1;
      break;
    case SBrokerRequest::execute: {
      request.operation = SBrokerRequest::execute;
      if (!in.text(request.path, kMaxString) || !in.word(value) || value > kMaxPrivilegedRunSeconds) return false;
      request.timeoutSeconds = static_cast<int>(value);
      uint32_t count = 0;
      // The count is bounded before the loop, which limits how many strings one request can make
      // it store.
      if (!in.word(count) || count > kMaxArguments) return false;
      for (uint32_t i = 0; i < count; ++i) {
        std::string argument;
        if (!in.text(argument, kMaxString)) return false;
        request.arguments.push_back(std::move(argument));
      }
      break;
    }
    case SBrokerRequest::addUser:
      request.operation = SBrokerRequest::addUser;
      // The digest is raw and may contain zero bytes, so only its length of 32 is tested; the user
      // name is text and may not contain one.
      if (!in.text(request.label, kMaxString) || !in.text(request.path, kMaxString) ||
          !in.text(request.user, kMaxString) || !in.text(request.digest, kMaxString) || request.digest.size() != 32 ||
          request.user.find('\0') != std::string::npos)
        return false;
      break;
    case SBrokerRequest::restoreSettings:
      request.operation = SBrokerRequest::restoreSettings;
      // Settings are bytes with their own larger bound, and zero bytes in them are accepted.
      if (!in.text(request.label, kMaxString) || !in.text(request.path, kMaxString) ||
          !in.text(request.settings, kMaxJobSettingsSize) || request.settings.empty())
        return false;
      break;
    default:
      return false;
  }
  // No zero byte may hide in a text that becomes a path or an argument.
  for (const std::string* text : {&request.label, &request.path})
    if (text->find('\0') != std::string::npos) return false;
  for (const std::string& argument : request.arguments)
    if (argument.find('\0') != std::string::npos) return false;
  return in.done();
}

int serveAuthorizationBroker(int fd, uid_t requesterUid, bool oneRequest) {
  std::string reason;
  // When not root, the comma expression stores the reason and then yields false, so prepared and
  // reason are set together.
  const bool prepared = geteuid() == 0 ? prepareOperationProcess(requesterUid, reason)
                                       : (reason = "the broker does not run as root", false);
  // Skipped for a single request because exchange reads exactly one reply and would take a hello
  // for the operation's result.
  if (!oneRequest) {
    // The broker program first says whether it runs as root.
    SBrokerReply hello;
    if (!prepared) hello.error = brokerError(reason);
    if (!writeAll(fd, encodeReply(hello)) || !prepared) {
      if (!prepared) systemLogError(("tessaly-broker: " + reason).c_str());
      return 1;
    }
  }
  // Each request carries the ids of the process that wrote it, which may be another than the one that
  // started the broker (a socket handed on); a request that comes without them counts as the
  // starter's.
  const int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof on);
  for (;;) {
    std::string body;
    // Set anew for each request, so the ids that came with one request do not carry over to the
    // next.
    uid_t sender = requesterUid;
    const int got = readFrame(fd, body, &sender);
    if (got == 0) return 0;
    SBrokerRequest request;
    // After a bad frame the start of the next one is unknown, so the loop answers once and ends
    // instead of reading on.
    if (got < 0 || !decodeBrokerRequest(body, request)) {
      writeAll(fd, encodeReply(SBrokerReply{brokerError("the authorization broker refused a malformed request"), {}}));
      return 1;
    }
    SBrokerReply reply;
    // Reached unprepared only with oneRequest, where no hello could report the reason; the reply
    // carries it instead.
    if (!prepared)
      reply.error = brokerError(reason);
    else
      reply = perform(request, sender);
    if (!writeAll(fd, encodeReply(reply))) return 1;
    if (oneRequest) return 0;
  }
}

// Obtains the rights in steps: check the programs, start the tool on a socketpair, wait for the
// first bytes, read the hello. authorization is emptied first and set only at the end, so each
// refusal leaves it empty. From the moment made holds the socket and the pid, its destructor does
// the cleaning up.
int CAuthorization::create(std::unique_ptr<CAuthorization>& authorization, std::string& reason, bool throughBroker,
                           int consentSeconds) {
  authorization.reset();
  reason.clear();
  std::unique_ptr<CAuthorization> made(new CAuthorization());
  if (geteuid() == 0 && !throughBroker) {
    made->m_inProcess = true;
    authorization = std::move(made);
    return kAuthorizationSuccess;
  }
  auto refuse = [&reason](int status, const std::string& why) {
    reason = why;
    systemLogError(("cannot get authorization rights: " + why).c_str());
    return status;
  };
  const std::string broker = mainBundle().path + "/Contents/MacOS/tessaly-broker";
  std::string why;
  // Tested before anything is started, because the elevation tool will run this program as root.
  if (!isRootOwnedPath(broker, why)) return refuse(kAuthorizationBrokerRefused, "the broker is refused: " + why);
  const std::string elevation = toolPath(ESystemTool::elevation);
  if (access(elevation.c_str(), X_OK) != 0)
    return refuse(kAuthorizationToolMissing, "no elevation tool at " + elevation + ": " + strerror(errno));

  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
    return refuse(kAuthorizationToolMissing, std::string("cannot make the broker's socket: ") + strerror(errno));
  // Prepared before the fork: the child only makes async-signal-safe calls.
  char* const argv[] = {const_cast<char*>(elevation.c_str()), const_cast<char*>(broker.c_str()), nullptr};
  const pid_t child = fork();
  if (child < 0) {
    // Saved before the closes, which may overwrite errno.
    const int error = errno;
    close(pair[0]);
    close(pair[1]);
    return refuse(kAuthorizationToolMissing, std::string("cannot start the elevation tool: ") + strerror(error));
  }
  if (child == 0) {
    if (dup2(pair[1], 0) < 0) _exit(127);
    // dup2 normally leaves the copy without close-on-exec, but if the socket already was
    // descriptor 0 it changes nothing and the flag would remain. The broker would then start
    // without its socket.
    fcntl(0, F_SETFD, 0);
    // Closes every descriptor from 3 upward, so the tool and the broker inherit only the three
    // standard ones.
    syscall(SYS_close_range, 3u, ~0u, 0u);
    resetSignalsForExec();
    execv(argv[0], argv);
    // _exit skips the exit handlers and buffered output copied from the parent, which the parent
    // still runs and writes itself.
    _exit(127);
  }
  // If the parent kept this end open, the broker's death would not show as the end of the socket
  // and reads would block.
  close(pair[1]);
  made->m_socket = pair[0];
  made->m_broker = child;
  // A prompt that nobody answers must not hold the caller (the main thread, often) for ever.
  if (!readableWithin(made->m_socket, consentSeconds)) {
    // Killed before the reset so that the destructor finds the tool ending instead of first
    // waiting out its five seconds.
    kill(child, SIGKILL);
    made.reset();  // reaps the tool
    return refuse(kAuthorizationDenied,
                  "no answer to the consent prompt within " + std::to_string(consentSeconds) + " s");
  }
  std::string body;
  SBrokerReply hello;
  const int got = readFrame(made->m_socket, body);
  // A refused prompt shows up here: the tool exits, the socket ends, and readFrame returns
  // something other than 1.
  if (got != 1 || !decodeReply(body, hello)) {
    made.reset();  // reaps the tool
    return refuse(kAuthorizationDenied, "the elevation tool " + elevation + " ended without starting the broker");
  }
  if (hello.error.code != 0) {
    made.reset();
    return refuse(kAuthorizationDenied, hello.error.description);
  }
  authorization = std::move(made);
  return kAuthorizationSuccess;
}

// Closing the socket comes first because it is the signal to stop: the broker's next readFrame
// returns 0 and its loop ends. An in-process authorization has no broker, so m_broker is -1 and
// nothing is waited for.
CAuthorization::~CAuthorization() {
  closeQuietly(m_socket);
  if (m_broker <= 0) return;
  // 5 * 50 = 250 rounds of 20 ms give the broker about five seconds to end by itself.
  for (int i = 0; i < kBrokerEndSeconds * 50; ++i) {
    const pid_t done = waitpid(m_broker, nullptr, WNOHANG);
    // An error other than an interruption means there is no such child left to wait for, so it
    // counts as done.
    if (done == m_broker || (done < 0 && errno != EINTR)) return;
    usleep(20000);
  }
  kill(m_broker, SIGKILL);
  while (waitpid(m_broker, nullptr, 0) < 0 && errno == EINTR) {
  }
}

// Sends one request frame and waits for its reply, through a child forked for this call or through
// the running broker. Returns true only when a well-formed reply with code 0 came back; otherwise
// error tells why.
bool CAuthorization::exchange(const std::string& request, SPrivilegedRun* run, SJobError& error) {
  error = SJobError();
  int fd = m_socket;
  pid_t operation = -1;
  if (m_inProcess) {
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
      error = brokerError(std::string("cannot make the operation's socket: ") + strerror(errno));
      return false;
    }
    operation = fork();
    if (operation < 0) {
      const int e = errno;
      close(pair[0]);
      close(pair[1]);
      error = brokerError(std::string("cannot start the operation: ") + strerror(e));
      return false;
    }
    if (operation == 0) {
      // The child drops the parent's end, or its own copy would hide the parent's closing from it.
      close(pair[0]);
      // What the operation runs gets no standard input of ours.
      const int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
      if (null >= 0) dup2(null, 0);
      // The real uid is passed, so the environment is kept only when the real account is root, not
      // merely the effective one.
      _exit(serveAuthorizationBroker(pair[1], getuid(), true));
    }
    // With the child's end closed here, a child that dies early ends the read below instead of
    // leaving it blocked.
    close(pair[1]);
    fd = pair[0];
  } else if (m_broken || fd < 0) {
    error = brokerError("the authorization broker ended");
    return false;
  }
  SBrokerReply reply;
  std::string body;
  const bool ok = writeAll(fd, request) && readFrame(fd, body) == 1 && decodeReply(body, reply);
  if (m_inProcess) {
    close(fd);
    while (waitpid(operation, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  if (!ok) {
    // A shared socket may now be in the middle of a frame, so later calls are refused at once.
    // In-process calls get a new socket each time and need no such mark.
    m_broken = !m_inProcess;
    error = brokerError("the authorization broker ended during the operation");
    return false;
  }
  // Handed over before the error is looked at, so the caller gets the run's data from a failed
  // operation too.
  if (run) *run = reply.run;
  if (reply.error.code != 0) {
    error = reply.error;
    return false;
  }
  return true;
}

bool CAuthorization::bless(const std::string& label, const std::string& bundlePath, SJobError& error) {
  SBrokerRequest request;
  request.operation = SBrokerRequest::bless;
  request.label = label;
  request.path = bundlePath;
  return exchange(encodeBrokerRequest(request), nullptr, error);
}

bool CAuthorization::remove(const std::string& label, bool wait, SJobError& error) {
  SBrokerRequest request;
  request.operation = SBrokerRequest::remove;
  request.label = label;
  request.wait = wait;
  return exchange(encodeBrokerRequest(request), nullptr, error);
}

bool CAuthorization::addUser(const std::string& label, const std::string& bundlePath, const std::string& user,
                             const std::string& digest, SJobError& error) {
  SBrokerRequest request;
  request.operation = SBrokerRequest::addUser;
  request.label = label;
  request.path = bundlePath;
  request.user = user;
  request.digest = digest;
  return exchange(encodeBrokerRequest(request), nullptr, error);
}

bool CAuthorization::restoreSettings(const std::string& label, const std::string& bundlePath,
                                     const std::string& settings, SJobError& error) {
  // Refused before sending, because the broker answers a request it cannot decode by ending, which
  // would cost the caller the whole authorization.
  if (settings.empty() || settings.size() > kMaxJobSettingsSize) {
    error = brokerError("the restored settings are empty or too large");
    return false;
  }
  SBrokerRequest request;
  request.operation = SBrokerRequest::restoreSettings;
  request.label = label;
  request.path = bundlePath;
  request.settings = settings;
  return exchange(encodeBrokerRequest(request), nullptr, error);
}

bool CAuthorization::execute(const std::string& path, const std::vector<std::string>& arguments, int timeoutSeconds,
                             SPrivilegedRun& run, SJobError& error) {
  // Cleared first so that a failure before any reply does not leave an earlier run's result in
  // place.
  run = SPrivilegedRun();
  SBrokerRequest request;
  request.operation = SBrokerRequest::execute;
  request.path = path;
  // A timeout outside the open range becomes 0: 10 stays 10, while -1 and kMaxPrivilegedRunSeconds
  // itself are sent as 0. This also keeps a negative number from reaching the unsigned word.
  request.timeoutSeconds = timeoutSeconds > 0 && timeoutSeconds < kMaxPrivilegedRunSeconds ? timeoutSeconds : 0;
  request.arguments = arguments;
  // Checked here for the same reason as the settings' size: the decoder would refuse the request
  // and the broker would end.
  if (arguments.size() > kMaxArguments) {
    error = brokerError("too many arguments for a privileged run");
    return false;
  }
  return exchange(encodeBrokerRequest(request), &run, error);
}

}  // namespace platform
