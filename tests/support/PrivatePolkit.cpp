/*
 * Runs a D-Bus system bus and polkitd for one test, and a text agent that answers password prompts
 * by itself. runWithPrivatePolkit works on a thread with its own mount namespace: prepareNamespace
 * covers the bus's folder and polkit's rule folders, then the bus, polkitd and the body follow in
 * that order, and programs started there see the same mounts. CTextAgent runs pkttyagent on a
 * pseudo-terminal while a second thread reads its screen and types. startLoggedProgram and
 * stopProgram start and end the daemons, and the private session bus is built on them too.
 */
#include "tests/support/PrivatePolkit.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

#include "tests/support/TempFolder.h"
#include "tests/support/WaitFor.h"

namespace testsupport {

namespace {

const char* const kDbusDaemon = "/usr/bin/dbus-daemon";
const char* const kPolkitd = "/usr/lib/polkit-1/polkitd";
const char* const kElevation = "/usr/bin/pkexec";
const char* const kTextAgent = "/usr/bin/pkttyagent";
const char* const kBusFolder = "/run/dbus";
const char* const kRuleFolders[] = {"/etc/polkit-1/rules.d", "/usr/share/polkit-1/rules.d"};

// Reads errno, so call it directly after the call that failed.
std::string failure(const std::string& what) { return what + ": " + strerror(errno); }

// Reads the whole log anew on each call, which lets waitFor use it as a condition while the
// program is still writing. A log that cannot be read counts as not saying the text.
bool logSays(const std::string& log, const std::string& text) {
  std::string bytes;
  return readFileBytes(log, bytes) && bytes.find(text) != std::string::npos;
}

// Needs root, and must run on the thread that will start the daemons, since unshare moves only the
// caller. Steps done before a failure are not undone: the mounts vanish with the last task in the
// namespace.
bool prepareNamespace(const CTempFolder& folder, const std::string& administrator, std::string& reason) {
  if (unshare(CLONE_NEWNS) != 0) {
    reason = failure("cannot make a mount namespace");
    return false;
  }
  // A new mount namespace is a copy whose mounts may still be linked to the machine's. Without
  // this step the mounts below could spread to the whole machine.
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    reason = failure("cannot make the mounts private");
    return false;
  }
  // The bus's fixed folder; where the machine has none, a tmpfs over /run holds it.
  struct stat st {};
  const bool hasBusFolder = stat(kBusFolder, &st) == 0 && S_ISDIR(st.st_mode);
  if (mount("tmpfs", hasBusFolder ? kBusFolder : "/run", "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755") != 0) {
    reason = failure("cannot lay a tmpfs over the bus's folder");
    return false;
  }
  // /run is covered by the tmpfs at this point, so the folder is made in the tmpfs and not in the
  // machine's own /run.
  if (!hasBusFolder && mkdir(kBusFolder, 0755) != 0) {
    reason = failure("cannot make the bus's folder");
    return false;
  }
  // polkitd reads its rules as its own account: the folder and the rule are readable to all.
  const std::string rules = folder.sub("rules");
  mkdir(rules.c_str(), 0755);
  // For the administrator "tester" the rule returns ["unix-user:tester"]. The name goes into the
  // script as it is, so it must be a plain account name.
  const std::string rule = "polkit.addAdminRule(function(action, subject) { return [\"unix-user:" + administrator +
                           "\"]; });\n";
  if (!writeFileBytes(rules + "/10-administrator.rules", rule) ||
      chmod((rules + "/10-administrator.rules").c_str(), 0644) != 0) {
    reason = "cannot write the rule";
    return false;
  }
  // The same folder is laid over both places, so the machine's own rules are hidden and not merely
  // added to.
  for (const char* target : kRuleFolders) {
    if (stat(target, &st) != 0) continue;  // a folder the machine lacks has no rules to hide
    if (mount(rules.c_str(), target, nullptr, MS_BIND, nullptr) != 0) {
      reason = failure(std::string("cannot lay the rules over ") + target);
      return false;
    }
  }
  return true;
}

}  // namespace

// Forks and runs `program` with its arguments, standard output and error going to `log` (a file), in
// the calling thread's namespaces. The argument vector is made before the fork.
pid_t startLoggedProgram(const std::vector<std::string>& arguments, const std::string& log, const std::string& input) {
  // Built here because a child forked from a process with several threads may do very little
  // before exec: an allocation could wait for ever on a lock another thread held. The pointers
  // lead into arguments, which stays alive throughout.
  std::vector<char*> argv;
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out < 0) return -1;
  const pid_t child = fork();
  if (child == 0) {
    const int null = open(input.empty() ? "/dev/null" : input.c_str(), O_RDONLY);
    // The copies made by dup2 lack the close-on-exec flag, so 1 and 2 stay open in the program
    // while out itself closes.
    if (null < 0 || dup2(null, 0) < 0 || dup2(out, 1) < 0 || dup2(out, 2) < 0) _exit(127);
    // execv does not search PATH, so the first argument is a full path. When it fails the caller
    // still gets a valid process id, and the child ends with 127.
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(out);
  return child;
}

// Ends a child and reaps it. The check for 0 or less lets callers pass on the -1 of a failed
// start; kill would take -1 as every process it may signal.
void stopProgram(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  int status = 0;
  // waitpid gives 0 while the child runs. After 10 seconds SIGKILL follows, which no program can
  // ignore, so the blocking wait after it comes to an end.
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() >= until) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return;
    }
    usleep(20000);
  }
}

namespace {

// The file names are fixed, so one folder serves one bus. The returned process belongs to the
// caller, who ends it with stopProgram.
pid_t startPrivateBus(const CTempFolder& folder, const char* kind, const std::string& socketPath, std::string& reason) {
  const std::string configuration = folder.sub("bus.conf"), log = folder.sub("bus.log");
  // Any account may connect, own a name and send: the bus serves one test only.
  const std::string text =
      "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
      " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
      "<busconfig>\n  <type>" + std::string(kind) + "</type>\n  <listen>unix:path=" +
      socketPath +
      "</listen>\n  <auth>EXTERNAL</auth>\n"
      "  <policy context=\"default\">\n    <allow user=\"*\"/>\n    <allow own=\"*\"/>\n"
      "    <allow send_destination=\"*\"/>\n    <allow receive_sender=\"*\"/>\n  </policy>\n</busconfig>\n";
  if (!writeFileBytes(configuration, text)) {
    reason = "cannot write the bus's configuration";
    return -1;
  }
  // "--nofork" keeps the bus in the process started here. "--print-address=1" writes the address
  // to standard output, and so to the log, where its appearance shows that the bus is listening.
  const pid_t bus = startLoggedProgram(
      {kDbusDaemon, "--config-file=" + configuration, "--nofork", "--nopidfile", "--nosyslog", "--print-address=1"}, log);
  if (bus <= 0 || !waitFor([&] { return logSays(log, "unix:path="); }, 30)) {
    stopProgram(bus);
    reason = "the private bus did not start";
    return -1;
  }
  return bus;
}

}  // namespace

pid_t startPrivateSystemBus(const CTempFolder& folder, const std::string& socketPath, std::string& reason) {
  return startPrivateBus(folder, "system", socketPath, reason);
}

pid_t startPrivateSessionBus(const CTempFolder& folder, const std::string& socketPath, std::string& reason) {
  return startPrivateBus(folder, "session", socketPath, reason);
}

bool privatePolkitAvailable(std::string& reason) {
  const struct {
    const char* program;
    const char* package;
  } needed[] = {{kDbusDaemon, "dbus-daemon"}, {kPolkitd, "polkitd"}, {kElevation, "pkexec"}, {kTextAgent, "pkexec"}};
  for (const auto& entry : needed) {
    if (access(entry.program, X_OK) != 0) {
      reason = std::string(entry.program) + " is missing (Debian package " + entry.package + ")";
      return false;
    }
  }
  return true;
}

std::string SPrivatePolkitLogs::text() const {
  std::string busText, polkitdText;
  readFileBytes(bus, busText);
  readFileBytes(polkitd, polkitdText);
  return "--- the bus's log:\n" + busText + "\n--- polkitd's log:\n" + polkitdText;
}

// True says that the body ran, not that it found what it wanted; the body reports that itself. On
// false the body did not run and reason tells why.
bool runWithPrivatePolkit(const std::string& administrator, const std::function<void(const SPrivatePolkitLogs&)>& body,
                          std::string& reason) {
  bool ran = false;
  std::thread worker([&] {
    CTempFolder folder;
    chmod(folder.path().c_str(), 0755);
    if (!prepareNamespace(folder, administrator, reason)) return;
    const std::string polkitLog = folder.sub("polkitd.log");
    // Programs look for the system bus at this fixed path without being told, hence the private
    // mount over its folder.
    const pid_t bus = startPrivateSystemBus(folder, std::string(kBusFolder) + "/system_bus_socket", reason);
    pid_t polkitd = -1;
    if (bus > 0) {
      polkitd = startLoggedProgram({kPolkitd}, polkitLog);
      // A running process is not enough: until polkitd owns its name on the bus, requests to it
      // find nobody.
      if (polkitd <= 0 || !waitFor([&] { return logSays(polkitLog, "Acquired the name org.freedesktop.PolicyKit1"); }, 30)) {
        std::string log;
        readFileBytes(polkitLog, log);
        reason = "polkitd did not take its name on the private bus: " + log;
      } else {
        ran = true;
        body(SPrivatePolkitLogs{folder.sub("bus.log"), polkitLog});
      }
    }
    // Reached whether or not the daemons started, with -1 for one that did not. polkitd goes first
    // because it is a client of the bus.
    stopProgram(polkitd);
    stopProgram(bus);
  });
  worker.join();
  return ran;
}

// Returns when the agent has registered, or with the reason in m_why. The reader thread starts
// before the wait, so whatever the agent printed can go into that reason.
CTextAgent::CTextAgent(uid_t uid, gid_t gid, pid_t subject, const std::string& answer, bool cancel)
    : m_answer(answer), m_cancel(cancel) {
  m_terminal = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (m_terminal < 0 || grantpt(m_terminal) != 0 || unlockpt(m_terminal) != 0) {
    m_why = failure("cannot open a pseudo-terminal");
    return;
  }
  const std::string side = ptsname(m_terminal);
  int registered[2];
  // Both ends close on exec, so in the agent only the copy at 3 survives. The pipe therefore ends
  // when the agent closes 3 or exits.
  if (pipe2(registered, O_CLOEXEC) != 0) {
    m_why = failure("cannot make a pipe");
    return;
  }
  // The agent closes the descriptor it was given once it has registered.
  const std::vector<std::string> arguments = {kTextAgent, "--process", std::to_string(subject), "--notify-fd", "3"};
  std::vector<char*> argv;
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  // LC_ALL=C keeps the prompt in English; readScreen looks for the literal "Password: ".
  char* const environment[] = {const_cast<char*>("PATH=/usr/bin:/bin"), const_cast<char*>("LC_ALL=C"),
                               const_cast<char*>("TERM=dumb"), nullptr};
  m_agent = fork();
  if (m_agent == 0) {
    // A session of its own whose controlling terminal is the pseudo-terminal: the agent talks to /dev/tty.
    setsid();
    const int terminal = open(side.c_str(), O_RDWR);
    if (terminal < 0 || ioctl(terminal, TIOCSCTTY, 0) != 0) _exit(126);
    if (dup2(terminal, 0) < 0 || dup2(terminal, 1) < 0 || dup2(terminal, 2) < 0 || dup2(registered[1], 3) < 0)
      _exit(126);
    // The user id changes last, because without root the process could no longer change its
    // groups.
    if (setgroups(0, nullptr) != 0 || setresgid(gid, gid, gid) != 0 || setresuid(uid, uid, uid) != 0) _exit(126);
    execve(argv[0], argv.data(), environment);
    _exit(127);
  }
  // While this copy of the writing end stayed open, the read below would not see the end of the
  // pipe.
  close(registered[1]);
  if (m_agent < 0) {
    close(registered[0]);
    m_why = failure("cannot start the text agent");
    return;
  }
  m_reader = std::thread([this] { readScreen(); });
  // The end of the descriptor: registered, or ended.
  pollfd wait{registered[0], POLLIN, 0};
  char byte;
  const bool signalled = poll(&wait, 1, 30000) == 1 && read(registered[0], &byte, 1) >= 0;
  close(registered[0]);
  int status = 0;
  // The pipe also ends when the agent exits, so a agent that is still running (waitpid gives 0)
  // tells registration from failure.
  if (!signalled || waitpid(m_agent, &status, WNOHANG) != 0) {
    m_why = "the text agent did not register: " + screen();
  }
}

// The reader is joined before the terminal is closed, since it polls that descriptor until it
// returns.
CTextAgent::~CTextAgent() {
  m_stop.store(true);
  stopProgram(m_agent);
  // Its session, where the password helper it started may still wait for a line.
  if (m_agent > 0) kill(-m_agent, SIGKILL);
  if (m_reader.joinable()) m_reader.join();
  if (m_terminal >= 0) close(m_terminal);
}

std::string CTextAgent::screen() {
  std::lock_guard<std::mutex> guard(m_screenLock);
  return m_screen;
}

// Runs on the reader thread: collects output, spots a prompt, waits for echo to go off, types the
// keys, and begins again.
void CTextAgent::readScreen() {
  size_t answered = 0;     // the part of the screen whose prompts were answered
  bool prompted = false;   // an unanswered prompt is on the screen
  auto promptSeen = std::chrono::steady_clock::now();
  while (!m_stop.load()) {
    pollfd wait{m_terminal, POLLIN, 0};
    // The time-out bounds how long the destructor waits for m_stop to be noticed. With a prompt
    // open it is shorter, so the change of echo is seen soon.
    if (poll(&wait, 1, prompted ? 10 : 100) == 1) {
      char buffer[1024];
      const ssize_t got = read(m_terminal, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return;  // the agent closed its side
      std::lock_guard<std::mutex> guard(m_screenLock);
      m_screen.append(buffer, static_cast<size_t>(got));
    }
    if (!prompted) {
      std::lock_guard<std::mutex> guard(m_screenLock);
      // Searches the collected screen and not the last read, so a prompt that arrives as "Pass"
      // and "word: " is still found. Starting at answered keeps an old prompt from being answered
      // twice.
      prompted = m_screen.find("Password: ", answered) != std::string::npos;
      promptSeen = std::chrono::steady_clock::now();
    }
    if (!prompted) continue;
    // The agent prints its prompt first and only then turns echo off with a flush of the input: keys
    // typed in between are dropped and it would wait for ever. So the keys go once echo is off (the
    // master side reads the terminal's modes).
    termios mode {};
    if (tcgetattr(m_terminal, &mode) != 0 || (mode.c_lflag & ECHO) != 0) {
      if (std::chrono::steady_clock::now() - promptSeen < std::chrono::seconds(30)) continue;
      std::lock_guard<std::mutex> guard(m_screenLock);
      m_screen += "\n[test: the agent did not turn echo off for its prompt within 30 s; not answered]\n";
      return;
    }
    {
      std::lock_guard<std::mutex> guard(m_screenLock);
      answered = m_screen.size();
    }
    prompted = false;
    // The byte 3 is Ctrl-C, which a terminal normally turns into an interrupt for the program in
    // front.
    const std::string keys = m_cancel ? std::string(1, '\x03') : m_answer + "\n";
    if (write(m_terminal, keys.data(), keys.size()) != static_cast<ssize_t>(keys.size())) return;
    m_prompts.fetch_add(1);
  }
}

}  // namespace testsupport
