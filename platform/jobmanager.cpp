/*
 * Installs, starts and removes a root daemon, and runs its helper program for single tasks that
 * change its settings. Public calls return false with an error filled through `fail`, and each one
 * that takes a label checks it before building a path from it. `blessJob` and `removeJob` look for
 * the systemd marker on each call: with it they work through a unit file and systemctl, without it
 * through a detached supervisor found by its state file. No job state is kept in memory between
 * calls, so the files and /proc are the only record. `addJobUser` and `restoreJobSettings` share
 * one path: check the helper, make the shared folders, feed it through standard input with
 * `runPrivileged`, then judge its exit status and printed marker.
 */
#include "platform/jobmanager.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "platform/childprocess.h"
#include "platform/elfsection.h"
#include "platform/filesync.h"
#include "platform/paths.h"
#include "platform/sharedfolder.h"
#include "platform/toolpaths.h"

namespace platform {

const char* const kJobErrorDomain = "com.tessaly.jobmanager";

namespace {

// Limits the wait in `startSupervisor`, which looks every 20 ms and so makes at most about 500
// looks before it gives up.
constexpr int kSupervisorStartSeconds = 10;
// The supervisor gives its daemon 20 s to stop before it kills it.
constexpr int kRemoveWaitSeconds = 30;
constexpr int kServiceToolPolls = 60;

// Returns false in every case, so a caller can fill the error and leave in one statement.
bool fail(SJobError& error, int code, const std::string& description) {
  error.domain = kJobErrorDomain;
  error.code = code;
  error.description = description;
  return false;
}

std::string errnoText(int error) { return strerror(error); }

// An interrupted nanosleep writes the time left back into `step`, so the loop sleeps only the
// rest. 20 ms becomes 0 s and 20000000 ns.
void sleepMilliseconds(long milliseconds) {
  struct timespec step = {milliseconds / 1000, (milliseconds % 1000) * 1000000};
  while (nanosleep(&step, &step) != 0 && errno == EINTR) {
  }
}

// Deadlines use the monotonic clock, so setting the system's date neither shortens nor lengthens a
// wait.
int64_t monotonicMs() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Makes the folders above `path` that are missing (owner root, 0755).
int makeParents(const std::string& path, std::string& reason) {
  // The search starts at 1 to skip the root's slash, and the part after the last slash is never
  // made: "/a/b/c" makes "/a" and "/a/b".
  for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
    const std::string folder = path.substr(0, slash);
    if (mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) {
      // Keeps the error number before the string work below, which may change errno.
      const int error = errno;
      reason = "cannot create folder " + folder + ": " + errnoText(error);
      return error;
    }
  }
  return 0;
}

// Writes a whole file under a temporary name beside `path`, flushes it and renames it into place.
// `source` >= 0: its bytes are copied; otherwise `text` is written.
bool writeFileInPlace(const std::string& path, int source, const std::string& text, mode_t mode,
                      std::string& reason) {
  if (makeParents(path, reason) != 0) return false;
  // A fixed temporary name: a leftover of a killed run is replaced, never piles up.
  const std::string temporary = path + ".installing";
  unlink(temporary.c_str());
  // O_EXCL makes the open fail if the name exists again after the unlink, so the bytes never go
  // into a file or link somebody else put there. Mode 0600 keeps the unfinished file closed to
  // other accounts.
  const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    reason = "cannot create " + temporary + ": " + errnoText(errno);
    return false;
  }
  bool ok = true;
  if (source >= 0) {
    char buffer[65536];
    off_t offset = 0;
    for (;;) {
      // Reads by explicit offset, so the copy starts at byte 0 wherever earlier reads left the
      // descriptor's position.
      const ssize_t got = pread(source, buffer, sizeof buffer, offset);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0 || (got > 0 && !writeWhole(fd, buffer, static_cast<size_t>(got)))) {
        ok = false;
        break;
      }
      if (got == 0) break;
      offset += got;
    }
  } else {
    ok = writeWhole(fd, text.data(), text.size());
  }
  // Owner and final mode are set on the temporary file, before the rename, so the real path never
  // shows the new content with the wrong owner or mode.
  if (ok && (fchown(fd, 0, 0) != 0 || fchmod(fd, mode) != 0)) ok = false;
  // The folder's flush is best effort: the file is in place either way.
  const EPublishStep step = publishFile(fd, ok, temporary, path);
  if (step != EPublishStep::done && step != EPublishStep::flushFolder) {
    reason = "cannot write " + path + ": " + errnoText(errno);
    return false;
  }
  return true;
}

// Runs a tool to its end; true when it exited with 0, else `reason` holds how it ended and its output.
bool runTool(const std::vector<std::string>& argv, std::string& reason) {
  SChildTool tool;
  EToolStartStep step;
  const int error = startTool(argv, tool, step);
  // A failure at the `closeWriteEnd` step alone does not count as a failed start; the tool is
  // waited for as usual.
  if (error != 0 && step != EToolStartStep::closeWriteEnd) {
    reason = "cannot start " + argv[0] + ": " + errnoText(error);
    return false;
  }
  SToolWaitRules rules;
  rules.polls = kServiceToolPolls;
  SToolWait wait;
  waitForTool(tool, rules, wait);
  closeToolOutput(tool);
  // Any other end means the wait gave up on a tool that may still run, so it is killed before it
  // is reaped; reaping first could wait on a process that never ends.
  if (wait.end != EToolEnd::exited && wait.end != EToolEnd::signalled) {
    kill(tool.pid, SIGKILL);
    reapTool(tool);
    reason = argv[0] + " did not end";
    return false;
  }
  if (wait.end == EToolEnd::exited && WEXITSTATUS(wait.waitStatus) == 0) return true;
  std::string line;
  for (size_t i = 0; i < argv.size(); ++i) line += (i ? " " : "") + argv[i];
  reason = line + (wait.end == EToolEnd::exited ? " failed with exit code " + std::to_string(WEXITSTATUS(wait.waitStatus))
                                                : " ended by signal " + std::to_string(WTERMSIG(wait.waitStatus)));
  while (!wait.output.empty() && (wait.output.back() == '\n' || wait.output.back() == '\r')) wait.output.pop_back();
  if (!wait.output.empty()) reason += ": " + wait.output;
  return false;
}

// True while the process exists and is no zombie (a detached supervisor is nobody's child here).
bool isAlive(pid_t pid) {
  // Signal 0 delivers nothing and only asks whether the process exists. Ids of 0 and below are
  // refused first, because kill would take them as process groups.
  if (pid <= 0 || kill(pid, 0) != 0) return false;
  char name[64];
  snprintf(name, sizeof name, "/proc/%ld/stat", static_cast<long>(pid));
  FILE* file = fopen(name, "re");
  if (!file) return false;
  char line[512];
  const bool read = fgets(line, sizeof line, file) != nullptr;
  fclose(file);
  if (!read) return false;
  // The state letter follows the command name in parentheses, and that name may itself hold spaces
  // or ')'. Searching for the last ')' reads "812 (a) b) Z 1" correctly as a zombie.
  const char* end = strrchr(line, ')');
  return !(end && end[1] == ' ' && (end[2] == 'Z' || end[2] == 'X'));
}

// Both lines must parse, but only the supervisor's id must be positive: "supervisor 812" followed
// by "child 0" is valid and means there is no daemon process to signal.
bool readState(const std::string& statePath, pid_t& supervisor, pid_t& child) {
  supervisor = child = 0;
  FILE* file = fopen(statePath.c_str(), "re");
  if (!file) return false;
  long s = 0, c = 0;
  const bool ok = fscanf(file, "supervisor %ld\nchild %ld", &s, &c) == 2;
  fclose(file);
  supervisor = static_cast<pid_t>(s);
  child = static_cast<pid_t>(c);
  return ok && s > 0;
}

// True when the process runs with the arguments "--state <statePath>": a supervisor of this job,
// whichever supervisor program it was started from.
bool supervisesState(pid_t pid, const std::string& statePath) {
  // The state file can outlive its supervisor and the kernel may give the id to another process,
  // so the id alone proves nothing; the command line ties the process to this job.
  FILE* file = fopen(("/proc/" + std::to_string(pid) + "/cmdline").c_str(), "re");
  if (!file) return false;
  std::string line;
  char buffer[4096];
  size_t got = 0;
  while ((got = fread(buffer, 1, sizeof buffer, file)) > 0 && line.size() < 64 * 1024) line.append(buffer, got);
  fclose(file);
  std::vector<std::string> arguments;
  // Arguments in cmdline each end with a NUL. After the last one `start` equals the size and the
  // loop ends, so no empty argument is added at the end.
  for (size_t start = 0; start < line.size();) {
    const size_t end = line.find('\0', start);
    arguments.push_back(line.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  for (size_t i = 1; i + 1 < arguments.size(); ++i)
    if (arguments[i] == "--state" && arguments[i + 1] == statePath) return true;
  return false;
}

// The supervisor the state file names, when it still runs for this job; 0 otherwise.
pid_t liveSupervisor(const std::string& statePath, pid_t& child) {
  // `child` is filled from the file even when the answer is 0, so use it only together with a
  // positive answer.
  pid_t supervisor = 0;
  if (!readState(statePath, supervisor, child)) return 0;
  if (!isAlive(supervisor) || !supervisesState(supervisor, statePath)) return 0;
  return supervisor;
}

// Starts the supervisor detached (its own session, not our child) and waits until its state file
// names it.
bool startSupervisor(const std::string& program, const std::string& statePath, const std::string& outputLog,
                     const std::string& errorLog, std::string& reason) {
  const std::string supervisor = toolPath(ESystemTool::supervisor);
  // The supervisor will run as root, so its program must pass the same ownership check as the
  // helper.
  if (!isRootOwnedPath(supervisor, reason)) return false;
  if (makeParents(statePath, reason) != 0) return false;
  std::vector<std::string> argv = {supervisor, "--program", program, "--state", statePath,
                                   "--output-log", outputLog, "--error-log", errorLog};
  // These pointers lead into the strings of `argv`, which must stay unchanged until execv. They
  // are prepared before the fork, so the child allocates no memory for them.
  std::vector<char*> arguments;
  for (std::string& a : argv) arguments.push_back(a.data());
  arguments.push_back(nullptr);
  const pid_t first = fork();
  if (first < 0) {
    reason = "cannot start the supervisor: " + errnoText(errno);
    return false;
  }
  if (first == 0) {
    // The first child leads the new session and ends at once; the second is no session leader, so
    // it cannot gain a controlling terminal, and it is not the caller's child to reap.
    setsid();
    if (fork() != 0) _exit(0);
    const int null = open("/dev/null", O_RDWR);
    if (null >= 0) {
      dup2(null, 0);
      dup2(null, 1);
      dup2(null, 2);
    }
    // Clears close-on-exec on the standard descriptors, so that they survive execv even when
    // /dev/null could not be opened and the inherited ones are still in place.
    fcntl(0, F_SETFD, 0);
    fcntl(1, F_SETFD, 0);
    fcntl(2, F_SETFD, 0);
    // Closes the extra /dev/null descriptor and what was inherited from the caller in this range;
    // otherwise the long-lived supervisor would hold those files and sockets open.
    for (int fd = 3; fd < 1024; ++fd) close(fd);
    resetSignalsForExec();
    execv(arguments[0], arguments.data());
    // Nobody collects this exit code, since the first child is already gone; a failed execv shows
    // up in the caller as the time-out below. _exit also avoids flushing stdio buffers copied from
    // the parent.
    _exit(127);
  }
  int status = 0;
  // Collects only the short-lived first child, so that it does not stay as a zombie.
  while (waitpid(first, &status, 0) < 0 && errno == EINTR) {
  }
  const int64_t deadline = monotonicMs() + kSupervisorStartSeconds * 1000;
  while (monotonicMs() < deadline) {
    pid_t child = 0;
    if (liveSupervisor(statePath, child) > 0) return true;
    sleepMilliseconds(20);
  }
  reason = "the supervisor " + supervisor + " did not start (see " + errorLog + ")";
  return false;
}

// systemd's quoting of one word of a command line, and of a path where only specifiers matter.
std::string systemdWord(const std::string& text) {
  // Quotes and backslashes get a backslash, while '%' and '$' are doubled so that systemd expands
  // neither specifiers nor variables. The path /a b/50% becomes "/a b/50%%", quotes included, and
  // stays one word.
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    if (c == '%') out += '%';
    if (c == '$') out += '$';
    out += c;
  }
  return out + "\"";
}

// Adds no quotes, as these values are not split into words: /var/log/50%.log becomes
// /var/log/50%%.log.
std::string systemdPath(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '%') out += '%';
    out += c;
  }
  return out;
}

// A missing key, a value of another kind and an empty string all give the fallback.
std::string stringOf(const SPropertyListValue& job, const char* key, const std::string& fallback) {
  const SPropertyListValue* value = job.find(key);
  return value && value->kind == SPropertyListValue::string && !value->text.empty() ? value->text : fallback;
}

}  // namespace

// Works on the open descriptor, so the caller can go on to copy the very file that was checked. On
// a false answer `job` may already hold parsed content and must not be used.
bool readJobDescription(int helperFd, const std::string& label, SPropertyListValue& job, std::string& reason) {
  job = SPropertyListValue();
  std::string text;
  if (!readElfSectionOfDescriptor(helperFd, "__launchd_plist", kMaxJobDescriptionSize, text, reason)) return false;
  // The program carries the text as a C string.
  if (!text.empty() && text.back() == '\0') text.pop_back();
  // Only one trailing NUL was removed, so a text ending in two of them is refused here, as is one
  // with a NUL in the middle.
  if (text.find('\0') != std::string::npos) {
    reason = "the job description is not a text";
    return false;
  }
  if (!readPropertyListText(text, job)) {
    reason = "the job description is no readable property list";
    return false;
  }
  if (job.kind != SPropertyListValue::dictionary) {
    reason = "the job description is no dictionary";
    return false;
  }
  const SPropertyListValue* name = job.find("Label");
  // Ties the program to the label: a helper built for another job is refused even when it lies
  // under this label's file name.
  if (!name || name->kind != SPropertyListValue::string || name->text != label) {
    reason = "the job description is not the one of " + label;
    return false;
  }
  return true;
}

// Resolves all links first, then checks the target itself and climbs to the root. For /usr/lib/x
// the folders checked are /usr/lib, /usr and /. The answer holds for the moment of the check and
// relies on root not changing the path afterwards.
bool isRootOwnedPath(const std::string& path, std::string& reason, bool folder) {
  char resolved[PATH_MAX];
  if (!realpath(path.c_str(), resolved)) {
    reason = path + " cannot be found: " + errnoText(errno);
    return false;
  }
  const std::string real = resolved;
  struct stat st {};
  if (lstat(real.c_str(), &st) != 0 || (folder ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode))) {
    reason = path + (folder ? " is not a folder" : " is not a regular file");
    return false;
  }
  // The sticky-bit exception does not apply to the target itself: with `folder` set, /tmp is
  // refused, while a root-owned file inside it can still pass.
  if (st.st_uid != 0 || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    reason = path + " can be changed by an account other than root";
    return false;
  }
  std::string above = real;
  while (above.size() > 1) {
    const size_t slash = above.rfind('/');
    // A slash at position 0 means the parent is the root; it is still checked, and its length of 1
    // then ends the loop.
    above = slash == 0 ? "/" : above.substr(0, slash);
    if (lstat(above.c_str(), &st) != 0) {
      reason = "cannot check " + above + ": " + errnoText(errno);
      return false;
    }
    // In a sticky folder other accounts can add entries but cannot rename or delete root's, so the
    // entry already checked stays in place.
    const bool openFolder = (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    if (st.st_uid != 0 || (openFolder && !(st.st_mode & S_ISVTX))) {
      reason = path + " lies in the folder " + above + ", which an account other than root can change";
      return false;
    }
  }
  return true;
}

// The label becomes part of file and unit names. Without '/' and a leading '.', it stays one plain
// name: "../x" fails on its first character, "a/b" on the slash. The explicit ranges do not depend
// on the locale.
bool isValidJobLabel(const std::string& label) {
  if (label.empty() || label.size() > 255 || label[0] == '.') return false;
  for (char c : label)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
          c == '_'))
      return false;
  return true;
}

std::string systemdMarkerPath() { return resolveFixedPath("/run/systemd/system"); }

// The program is quoted as a command word, the logs only as paths. KillMode=process stops the
// daemon alone and leaves processes it started running; after the 20 seconds of TimeoutStopSec
// systemd kills it.
std::string systemdUnitText(const std::string& program, const std::string& outputLog, const std::string& errorLog) {
  return "# The helper daemon as a system service: started at boot, started again whenever it ends (a restart\n"
         "# request ends it on purpose), its output appended to the two log files it has always used.\n"
         "[Unit]\n"
         "Description=Tessaly helper daemon (wardend)\n"
         "After=network.target\n"
         "\n"
         "[Service]\n"
         "Type=simple\n"
         "ExecStart=" + systemdWord(program) + "\n"
         "Restart=always\n"
         "RestartSec=1\n"
         "StandardInput=null\n"
         "StandardOutput=append:" + systemdPath(outputLog) + "\n"
         "StandardError=append:" + systemdPath(errorLog) + "\n"
         "LimitNOFILE=32768\n"
         "KillMode=process\n"
         "KillSignal=SIGTERM\n"
         "TimeoutStopSec=20\n"
         "\n"
         "[Install]\n"
         "WantedBy=multi-user.target\n";
}

// The order matters: label, ownership and job description are checked before anything is written,
// the files are in place before the job is started, and the first failure ends the call without
// undoing earlier steps.
bool blessJob(const std::string& label, const std::string& bundlePath, SJobError& error) {
  error = SJobError();
  if (!isValidJobLabel(label)) return fail(error, kJobErrorInvalidHelper, "the job label " + label + " is not valid");
  const std::string helper = bundlePath + "/Contents/Library/LaunchServices/" + label;
  std::string reason;
  if (!isRootOwnedPath(helper, reason)) return fail(error, kJobErrorInvalidHelper, "the helper is refused: " + reason);
  // The description is read and the bytes are copied through this one descriptor, so what gets
  // installed is the file that was checked. O_NOFOLLOW refuses a helper that is itself a link,
  // although `isRootOwnedPath` would have followed it.
  const int helperFd = open(helper.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (helperFd < 0) return fail(error, kJobErrorInvalidHelper, "cannot open the helper " + helper + ": " + errnoText(errno));
  SPropertyListValue job;
  if (!readJobDescription(helperFd, label, job, reason)) {
    close(helperFd);
    return fail(error, kJobErrorInvalidHelper, "the helper " + helper + " is refused: " + reason);
  }
  if (makeSharedFolders(reason) != 0) {
    close(helperFd);
    return fail(error, kJobErrorInternal, reason);
  }
  // Replacing by rename leaves a running daemon on its old file; it picks up the new one only when
  // it is started again below.
  const std::string installed = resolveFixedPath("/Library/PrivilegedHelperTools/" + label);
  const bool copied = writeFileInPlace(installed, helperFd, "", 0544, reason);
  close(helperFd);
  if (!copied) return fail(error, kJobErrorInternal, reason);

  // The job file: the description as the helper carries it, with the program to run.
  SPropertyListValue program;
  program.kind = SPropertyListValue::string;
  program.element = "string";
  program.text = installed;
  bool replaced = false;
  // The loop goes on after a match, so if "Program" occurs twice both entries name the installed
  // path.
  for (auto& entry : job.entries)
    if (entry.first == "Program") {
      entry.second = program;
      replaced = true;
    }
  if (!replaced) job.entries.emplace_back("Program", program);
  if (!writeFileInPlace(resolveFixedPath("/Library/LaunchDaemons/" + label + ".plist"), -1, writePropertyList(job), 0644,
                        reason))
    return fail(error, kJobErrorInternal, reason);

  // The log paths come from the helper's own description, with the fixed names as fallback.
  const std::string outputLog = resolveFixedPath(stringOf(job, "StandardOutPath", "/var/log/wardend.log"));
  const std::string errorLog = resolveFixedPath(stringOf(job, "StandardErrorPath", "/var/log/wardenderror.log"));
  struct stat st {};
  if (stat(systemdMarkerPath().c_str(), &st) == 0) {
    const std::string unit = label + ".service";
    if (!writeFileInPlace(resolveFixedPath("/etc/systemd/system/" + unit), -1, systemdUnitText(installed, outputLog, errorLog),
                          0644, reason))
      return fail(error, kJobErrorInternal, reason);
    const std::string systemctl = toolPath(ESystemTool::serviceControl);
    // systemd must reread its units before it can act on the new file. Enable covers the next
    // boot; restart, unlike start, also replaces a daemon that is already running.
    for (const std::vector<std::string>& argv : {std::vector<std::string>{systemctl, "daemon-reload"},
                                                 std::vector<std::string>{systemctl, "enable", unit},
                                                 std::vector<std::string>{systemctl, "restart", unit}})
      if (!runTool(argv, reason)) return fail(error, kJobErrorTool, reason);
    return true;
  }

  const std::string statePath = resolveFixedPath("/var/run/" + label + ".job");
  pid_t child = 0;
  // Only the daemon is signalled, never the supervisor. The call returns without waiting for the
  // new daemon, and a child id of 0 leaves nothing to signal.
  if (liveSupervisor(statePath, child) > 0) {
    // The running supervisor starts whatever file is at the installed path when its daemon ends.
    if (child > 0 && isAlive(child)) kill(child, SIGTERM);
    return true;
  }
  if (!startSupervisor(installed, statePath, outputLog, errorLog, reason)) return fail(error, kJobErrorInternal, reason);
  return true;
}

// Success means the job was loaded and has been told to stop; a second call for the same job
// normally ends in `kJobErrorNotLoaded`.
bool removeJob(const std::string& label, bool wait, SJobError& error) {
  error = SJobError();
  if (!isValidJobLabel(label)) return fail(error, kJobErrorNotLoaded, "the job label " + label + " is not valid");
  struct stat st {};
  if (stat(systemdMarkerPath().c_str(), &st) == 0) {
    const std::string unit = label + ".service";
    const std::string unitPath = resolveFixedPath("/etc/systemd/system/" + unit);
    // Under systemd the unit file is what counts as loaded, whether or not the daemon runs. lstat
    // lets a link count too, even a dangling one.
    if (lstat(unitPath.c_str(), &st) != 0) return fail(error, kJobErrorNotLoaded, "the job " + label + " is not loaded");
    const std::string systemctl = toolPath(ESystemTool::serviceControl);
    std::string reason;
    // Both commands need the unit file, so it is removed only after them; the reload further down
    // makes systemd forget it.
    for (const std::vector<std::string>& argv :
         {std::vector<std::string>{systemctl, "stop", unit}, std::vector<std::string>{systemctl, "disable", unit}})
      if (!runTool(argv, reason)) return fail(error, kJobErrorTool, reason);
    if (unlink(unitPath.c_str()) != 0 && errno != ENOENT)
      return fail(error, kJobErrorInternal, "cannot remove " + unitPath + ": " + errnoText(errno));
    if (!runTool({systemctl, "daemon-reload"}, reason)) return fail(error, kJobErrorTool, reason);
    return true;
  }
  const std::string statePath = resolveFixedPath("/var/run/" + label + ".job");
  pid_t child = 0;
  const pid_t supervisor = liveSupervisor(statePath, child);
  if (supervisor <= 0) {
    // The unlink succeeds only if a file was there, which tells a stale job from one that never
    // ran. Both are reported as not loaded.
    const bool stale = unlink(statePath.c_str()) == 0;
    return fail(error, kJobErrorNotLoaded,
                "the job " + label + " is not loaded" + (stale ? " (its stale state file was removed)" : ""));
  }
  if (kill(supervisor, SIGTERM) != 0)
    return fail(error, kJobErrorInternal, "cannot stop the supervisor of " + label + ": " + errnoText(errno));
  if (!wait) return true;
  // The 30 seconds outlast the 20 the supervisor grants its daemon, leaving about 10 for it to
  // finish by itself.
  const int64_t deadline = monotonicMs() + kRemoveWaitSeconds * 1000;
  while ((isAlive(supervisor) || isAlive(child)) && monotonicMs() < deadline) sleepMilliseconds(20);
  if (isAlive(supervisor) || isAlive(child)) {
    // The supervisor dies first, since it would otherwise start a new daemon when the old one is
    // killed. The state file is removed here because a killed supervisor cannot do it.
    kill(supervisor, SIGKILL);
    if (child > 0) kill(child, SIGKILL);
    unlink(statePath.c_str());
  }
  return true;
}

// True means only that the program was started and waited for. Callers must look at `killed` and
// `waitStatus` to learn whether it succeeded.
bool runPrivileged(const std::string& path, const std::vector<std::string>& arguments, int timeoutSeconds,
                   SPrivilegedRun& run, SJobError& error) {
  error = SJobError();
  run = SPrivilegedRun();
  std::string reason;
  if (!isRootOwnedPath(path, reason)) return fail(error, kJobErrorInvalidHelper, "the program is refused: " + reason);
  // Zero and negative values do not mean "no limit": 0, -1 and 90 all become 60.
  if (timeoutSeconds <= 0 || timeoutSeconds > kMaxPrivilegedRunSeconds) timeoutSeconds = kMaxPrivilegedRunSeconds;
  std::vector<std::string> argv = {path};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  SChildTool tool;
  EToolStartStep step;
  const int started = startTool(argv, tool, step);
  if (started != 0 && step != EToolStartStep::closeWriteEnd)
    return fail(error, kJobErrorInternal, "cannot start " + path + ": " + errnoText(started));
  SToolWaitRules rules;
  rules.polls = timeoutSeconds;
  rules.readAfterLastPoll = true;  // the whole time, not one second less
  SToolWait wait;
  waitForTool(tool, rules, wait);
  run.output = wait.output;
  // After the kill a second short wait collects the remaining output and the final status, so
  // `output` keeps what was printed before the time ran out and `waitStatus` shows the real end.
  if (wait.end != EToolEnd::exited && wait.end != EToolEnd::signalled) {
    run.killed = true;
    kill(tool.pid, SIGKILL);
    SToolWaitRules rest;
    rest.polls = 2;
    SToolWait end;
    waitForTool(tool, rest, end);
    run.output += end.output;
    wait.waitStatus = end.waitStatus;
  }
  run.waitStatus = wait.waitStatus;
  closeToolOutput(tool);
  if (tool.pid > 0) reapTool(tool);
  return true;
}

namespace {

// Runs the helper privileged with `input` as its standard input: the bytes wait in an anonymous
// memory file, whatever their size, and the process's own standard input is put back afterwards.
bool runHelperWithInput(const std::string& helper, const std::vector<std::string>& arguments,
                        const std::string& input, SPrivilegedRun& run, SJobError& error) {
  // Filling a file before the start cannot block, whereas writing a large input into a pipe that
  // nobody reads yet would.
  const int memory = memfd_create("helper-input", MFD_CLOEXEC);
  if (memory < 0) return fail(error, kJobErrorInternal, "cannot hold the helper's input: " + errnoText(errno));
  size_t done = 0;
  while (done < input.size()) {
    const ssize_t n = write(memory, input.data() + done, input.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  // The descriptor copied to standard input shares this file position; without the seek back to 0
  // the helper would meet the end of the file at once.
  const bool written = done == input.size() && lseek(memory, 0, SEEK_SET) == 0;
  // The saved copy gets a number of 3 or more, clear of the standard descriptors, and is not
  // passed on to the helper. The swap affects the whole process, so no other thread may use
  // standard input meanwhile. With standard input closed, this call fails and the helper is not
  // run.
  const int savedInput = fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 3);
  if (!written || savedInput < 0 || dup2(memory, STDIN_FILENO) < 0) {
    const int e = errno;
    close(memory);
    if (savedInput >= 0) close(savedInput);
    return fail(error, kJobErrorInternal, "cannot hand the input to the helper: " + errnoText(e));
  }
  close(memory);
  const bool ran = runPrivileged(helper, arguments, kMaxPrivilegedRunSeconds, run, error);
  // Runs whether or not the helper succeeded, so the caller's standard input is back in both
  // cases.
  dup2(savedInput, STDIN_FILENO);
  close(savedInput);
  return ran;
}

// What a helper printed, without its line ends.
std::string outputLine(std::string output) {
  while (!output.empty() && (output.back() == '\n' || output.back() == '\r')) output.pop_back();
  return output;
}

}  // namespace

bool addJobUser(const std::string& label, const std::string& bundlePath, const std::string& user,
                const std::string& digest, unsigned owner, SJobError& error) {
  error = SJobError();
  if (!isValidJobLabel(label)) return fail(error, kJobErrorInvalidHelper, "the job label " + label + " is not valid");
  // The helper's input is line based, so a line feed in the name would shift the digest line; it
  // is refused with the other control characters. Bytes from 0x80 up pass, which lets UTF-8 names
  // through.
  bool validName = !user.empty() && user.size() <= 256;
  for (unsigned char c : user)
    if (c < 0x20 || c == 0x7f) validName = false;
  if (!validName || digest.size() != 32) return fail(error, kJobErrorInvalidHelper, "the local user is not valid");
  const std::string helper = bundlePath + "/Contents/Library/LaunchServices/" + label;
  std::string reason;
  if (!isRootOwnedPath(helper, reason)) return fail(error, kJobErrorInvalidHelper, "the helper is refused: " + reason);
  if (makeSharedFolders(reason) != 0) return fail(error, kJobErrorInternal, reason);

  static const char digits[] = "0123456789abcdef";
  std::string input = user + "\n";
  // Each byte gives two hex digits, high half first: 0xA7 gives "a7", so 32 bytes make 64
  // characters. The unsigned type keeps the index between 0 and 15.
  for (unsigned char c : digest) {
    input += digits[c >> 4];
    input += digits[c & 15];
  }
  input += "\n";
  SPrivilegedRun run;
  if (!runHelperWithInput(helper, {"-add-local-user", std::to_string(owner)}, input, run, error)) return false;
  // Exit code 0 alone is not enough; the helper must also have printed its marker. WIFEXITED comes
  // first because the exit code means nothing after a signal.
  if (run.killed || !WIFEXITED(run.waitStatus) || WEXITSTATUS(run.waitStatus) != 0 ||
      run.output.find("add-local-user-ok") == std::string::npos) {
    return fail(error, kJobErrorInternal, "the helper cannot add the local user: " + outputLine(run.output));
  }
  return true;
}

// Hands the settings over byte for byte and judges only their size: 196608 bytes are accepted,
// 196609 refused. Whether the content is valid is left to the helper.
bool restoreJobSettings(const std::string& label, const std::string& bundlePath, const std::string& settings,
                        SJobError& error) {
  error = SJobError();
  if (!isValidJobLabel(label)) return fail(error, kJobErrorInvalidHelper, "the job label " + label + " is not valid");
  if (settings.empty() || settings.size() > kMaxJobSettingsSize)
    return fail(error, kJobErrorInvalidHelper, "the restored settings are empty or too large");
  const std::string helper = bundlePath + "/Contents/Library/LaunchServices/" + label;
  std::string reason;
  if (!isRootOwnedPath(helper, reason)) return fail(error, kJobErrorInvalidHelper, "the helper is refused: " + reason);
  if (makeSharedFolders(reason) != 0) return fail(error, kJobErrorInternal, reason);
  SPrivilegedRun run;
  if (!runHelperWithInput(helper, {"-restore-settings"}, settings, run, error)) return false;
  if (run.killed || !WIFEXITED(run.waitStatus) || WEXITSTATUS(run.waitStatus) != 0 ||
      run.output.find("restore-settings-ok") == std::string::npos) {
    return fail(error, kJobErrorInternal, "the helper cannot restore its settings: " + outputLine(run.output));
  }
  return true;
}

}  // namespace platform
