/*
 * Runs Chromium, certutil and Node.js as child processes with a time limit and collects what they
 * print. Each run goes through one pair of helpers: the first spawns the program with a pipe on
 * its output, the second reads that pipe to its end or the deadline, then reaps the child and
 * closes the pipe. The profile folder ties the steps together: it is also the children's HOME, so
 * an authority added to the certificate store there must be added before the browser starts on
 * that profile.
 */
#include "tests/support/HeadlessChromium.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <sstream>

namespace testsupport {

namespace {

// A child and the read end of its output pipe. An id of -1 means nothing was started and nothing
// is open; otherwise the holder must pass it to `collect`, which reaps the child and closes the
// pipe.
struct SSpawned {
  pid_t m_pid = -1;
  int m_out = -1;
};

// Starts the program with its output on a pipe (standard error too when `withErrors`), in a process
// group of its own when `ownGroup`.
SSpawned spawnWithPipe(const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
                       bool withErrors, bool ownGroup) {
  SSpawned spawned;
  int out[2];
  // The child loses both original ends at exec and keeps only the copies made on descriptors 1 and
  // 2.
  if (pipe2(out, O_CLOEXEC) != 0) return spawned;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  if (withErrors) posix_spawn_file_actions_adddup2(&actions, out[1], 2);
  else posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  if (ownGroup) {
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    // Zero makes the child the leader of a new group whose id is its own process id, which is what
    // lets `collect` signal the group as -pid.
    posix_spawnattr_setpgroup(&attributes, 0);
  }
  std::vector<char*> argv, envp;
  for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (const std::string& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
  // The child gets exactly this environment and inherits nothing from the test. The program must
  // be given as a full path, since posix_spawn does not search PATH.
  envp.push_back(nullptr);
  pid_t pid;
  int result = posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  // While the parent held this end open, the reader would never see the end of the output.
  close(out[1]);
  if (result != 0) {
    close(out[0]);
    return spawned;
  }
  spawned.m_pid = pid;
  spawned.m_out = out[0];
  return spawned;
}

// Reads the output until the program closes it or the time is up (then ends it, or its group, with
// SIGKILL); answers the exit status, or -1 on time-out.
int collect(SSpawned& spawned, int seconds, bool group, std::string& output) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  char buffer[4096];
  bool timedOut = false;
  for (;;) {
    // Computed anew in each round, so a program that keeps printing cannot push the deadline back.
    int left = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
    pollfd p{spawned.m_out, POLLIN, 0};
    // A poll that fails is handled like a time-out, so the child is killed before the wait below.
    if (left <= 0 || poll(&p, 1, left) <= 0) {
      timedOut = true;
      break;
    }
    ssize_t n = read(spawned.m_out, buffer, sizeof buffer);
    if (n <= 0) break;
    output.append(buffer, static_cast<size_t>(n));
  }
  if (timedOut) kill(group ? -spawned.m_pid : spawned.m_pid, SIGKILL);
  if (group) {
    // Waits for the end without reaping it, so the group's id stays ours while what the program
    // started and left behind goes with it.
    siginfo_t info;
    waitid(P_PID, static_cast<id_t>(spawned.m_pid), &info, WEXITED | WNOWAIT);
    kill(-spawned.m_pid, SIGKILL);
  }
  int status = 0;
  waitpid(spawned.m_pid, &status, 0);
  close(spawned.m_out);
  if (timedOut) return -1;
  // A program ended by a signal also gives -1, not only one that ran out of time.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Node.js, or empty when it is not installed.
std::string nodeProgram() {
  for (const char* candidate : {"/usr/bin/node", "/usr/local/bin/node"})
    if (access(candidate, X_OK) == 0) return candidate;
  return std::string();
}

std::vector<std::string> browserArguments(const std::string& program, const std::string& profile) {
  std::vector<std::string> arguments{program, "--headless"};
  for (const std::string& flag : chromiumTestFlags()) arguments.push_back(flag);
  arguments.push_back("--user-data-dir=" + profile);
  return arguments;
}

}  // namespace

std::string chromiumProgram() {
  for (const char* candidate : {"/usr/bin/chromium", "/usr/bin/chromium-browser"})
    if (access(candidate, X_OK) == 0) return candidate;
  return std::string();
}

// One list for the direct browser runs and the Playwright scripts, so both start the browser with
// the same switches.
const std::vector<std::string>& chromiumTestFlags() {
  static const std::vector<std::string> flags = {
      "--no-sandbox",          "--disable-gpu",  "--disable-quic",
      "--no-first-run",        "--disable-background-networking",
      "--disable-component-update", "--disable-sync"};
  return flags;
}

bool chromiumTrustAuthority(const std::string& profile, const std::string& caFile, std::string& reason) {
  const char* const certutil = "/usr/bin/certutil";
  if (access(certutil, X_OK) != 0) {
    reason = "certutil (libnss3-tools) is not installed";
    return false;
  }
  const std::string store = profile + "/.pki/nssdb";
  for (const std::string& folder : {profile + "/.pki", store}) {
    // A folder left from an earlier call on the same profile is accepted.
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
      reason = "cannot make " + folder;
      return false;
    }
  }
  // The order matters: -N creates the database that -A then adds to. "C,," trusts the authority
  // for TLS servers only; the mail and code-signing fields stay empty.
  const std::vector<std::vector<std::string>> steps = {
      {certutil, "-N", "-d", "sql:" + store, "--empty-password"},
      {certutil, "-A", "-d", "sql:" + store, "-n", "tessaly-test-ca", "-t", "C,,", "-i", caFile}};
  for (const std::vector<std::string>& step : steps) {
    SSpawned spawned = spawnWithPipe(step, {"HOME=" + profile, "PATH=/usr/bin:/bin"}, true, false);
    std::string output;
    if (spawned.m_pid < 0 || collect(spawned, 30, false, output) != 0) {
      reason = "certutil failed: " + output;
      return false;
    }
  }
  return true;
}

std::string chromiumDump(const std::string& program, const std::string& address, const std::string& profile) {
  std::vector<std::string> arguments = browserArguments(program, profile);
  arguments.push_back("--dump-dom");
  arguments.push_back(address);
  SSpawned spawned = spawnWithPipe(arguments, {"HOME=" + profile, "PATH=/usr/bin:/bin"}, false, false);
  if (spawned.m_pid < 0) return std::string();
  std::string dump;
  // Only a negative result empties the dump; a page printed before a non-zero exit status is kept.
  if (collect(spawned, 60, false, dump) < 0) dump.clear();
  return dump;
}

bool chromiumScreenshot(const std::string& program, const std::string& address, const std::string& profile,
                        const std::string& pngPath, int width, int height) {
  std::vector<std::string> arguments = browserArguments(program, profile);
  arguments.push_back("--hide-scrollbars");
  // Stops loading after three seconds: a page with an open stream would never finish.
  arguments.push_back("--timeout=3000");
  arguments.push_back("--window-size=" + std::to_string(width) + "," + std::to_string(height));
  arguments.push_back("--screenshot=" + pngPath);
  arguments.push_back(address);
  // Success is judged by the picture file, so one left from an earlier run must go first.
  unlink(pngPath.c_str());
  SSpawned spawned = spawnWithPipe(arguments, {"HOME=" + profile, "PATH=/usr/bin:/bin"}, true, false);
  if (spawned.m_pid < 0) return false;
  std::string output;
  // The exit status is not used: a non-empty picture counts even when the browser ended badly.
  collect(spawned, 60, false, output);
  struct stat info;
  return stat(pngPath.c_str(), &info) == 0 && info.st_size > 0;
}

std::string playwrightUnavailableReason(const std::string& sourceDir) {
  const std::string node = nodeProgram();
  if (node.empty()) return "node is not installed (scripts/install-deps installs it)";
  std::ifstream manifest(sourceDir + "/node_modules/playwright-core/package.json");
  if (!manifest) return "playwright-core is not installed (scripts/install-deps installs it)";
  std::stringstream text;
  text << manifest.rdbuf();
  // The oldest Node.js it runs on, from its "engines" entry (">=18"), against the one installed.
  const std::string manifestText = text.str();
  // Each search starts where the last one matched, so a "node" entry ahead of "engines" is not
  // taken. If any of them finds nothing, the version check is skipped.
  size_t engines = manifestText.find("\"engines\"");
  size_t entry = engines == std::string::npos ? engines : manifestText.find("\"node\"", engines);
  size_t from = entry == std::string::npos ? entry : manifestText.find(">=", entry);
  if (from != std::string::npos) {
    const int needed = std::atoi(manifestText.c_str() + from + 2);
    SSpawned spawned = spawnWithPipe({node, "--version"}, {"PATH=/usr/bin:/bin"}, false, false);
    std::string version;
    if (spawned.m_pid >= 0) collect(spawned, 20, false, version);
    version = version.substr(0, version.find('\n'));
    // "v20.11.1" gives 20, which passes a needed 18. No readable version gives 0 and is reported
    // as too old.
    const int major = version.size() > 1 && version[0] == 'v' ? std::atoi(version.c_str() + 1) : 0;
    if (major < needed)
      return "node " + version + " is older than playwright-core needs (" + std::to_string(needed) + ")";
  }
  if (chromiumProgram().empty()) return "chromium is not installed (scripts/install-deps installs it)";
  return std::string();
}

SScriptRun runPlaywrightScript(const std::string& sourceDir, const std::string& script, const std::string& profile,
                               const std::vector<std::string>& environment, int seconds) {
  SScriptRun run;
  const std::string node = nodeProgram();
  if (node.empty()) return run;
  std::string flags;
  for (const std::string& flag : chromiumTestFlags()) flags += flag + "\n";
  std::vector<std::string> env = {"HOME=" + profile,
                                  "PATH=/usr/bin:/bin",
                                  "NODE_PATH=" + sourceDir + "/node_modules",
                                  "PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1",
                                  "TESSALY_CHROMIUM=" + chromiumProgram(),
                                  "TESSALY_PROFILE=" + profile,
                                  "TESSALY_CHROMIUM_FLAGS=" + flags};
  env.insert(env.end(), environment.begin(), environment.end());
  SSpawned spawned = spawnWithPipe({node, script}, env, true, true);
  if (spawned.m_pid < 0) return run;
  // Run as a group, so processes the script leaves behind in it are killed when the script ends or
  // its time is up.
  run.m_status = collect(spawned, seconds, true, run.m_output);
  return run;
}

}  // namespace testsupport
