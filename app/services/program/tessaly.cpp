// Tessaly without a window.
//   Tessaly                                     runs the scheduler's passes until SIGTERM, SIGINT or
//                                               another instance's "shutDownRequest"; runs are then
//                                               stopped as the user's stop does
//   Tessaly -headless-once                      runs what the scheduler finds due and ends when it ends
//   Tessaly -backup-now <job name>              runs the job's backup now and ends when it ends
//   Tessaly -verify <job name>                  verifies the job's storage; exit 1 when it finds a fault
//   Tessaly -restore-newest <job name> <folder> restores the job's newest generation into the folder
//   Tessaly -uninstall | -uninstall-all         removes this account's settings (and with -all the
//                                               shared folder), then the helper daemon
//   Tessaly -restore-configuration <archive>    replaces the settings by a saved configuration and
//                                               starts Tessaly anew
//   Tessaly -uninstall-helper                   (as root) deletes the helper daemon's two files and
//                                               prints "uninstall-helper-ok" or
//                                               "uninstall-helper-error: <reason>"; exit 0 either way
// A command line that is none of the above (an unknown argument, a switch without its arguments or
// with more) prints the usage and exits with 2 before anything else: no other instance is asked to
// quit, nothing is read or written. Every other start with an argument first asks the account's other
// running instances to quit and waits until they have. The switches, and a start that the libraries,
// the folder permissions or the settings end early, exit with 0.
// Otherwise the exit value is 0 on success; 3 when a backup, restore or -headless-once completed but
// left items not done (the last line counts them and names the first three, the run log names each);
// 1 on failure or when a verification finds a fault (the reason, or the faults counted and the first
// three named, on standard error).
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "app/services/CHeadlessApplication.h"
#include "app/services/commandlineswitches.h"
#include "app/services/startservices.h"
#include "app/services/startup.h"
#include "app/services/storagekinds.h"
#include "catalogue/catalogue.h"
#include "foundation/IUiPort.h"
#include "foundation/threads.h"
#include "net/CSocket.h"
#include "platform/instancebus.h"
#include "storage/servers/CSshFileSystem.h"

namespace {
// How long the program's end waits for threads still finishing a run they have reported ended.
constexpr int64_t kThreadEndMilliseconds = 10000;
// How many of the items a restore left out its last line names.
constexpr uint64_t kNamedItems = 3;

int finish(int exitValue) {
  waitForThreadsToEnd(kThreadEndMilliseconds);
  return exitValue;
}

// Set by SIGTERM, SIGINT or another instance's request to quit.
std::atomic<bool> g_stop{false};

void stopOnSignal(int) { g_stop = true; }

// Watches the instance bus while the application runs: another instance's "shutDownRequest" (one
// that is not this process's own) stops the application as the user's stop does.
struct SBusWatch {
  platform::CInstanceBus* bus = nullptr;
  CHeadlessApplication* application = nullptr;
  std::atomic<bool> done{false};
};

void* watchBus(void* argument) {
  SBusWatch& watch = *static_cast<SBusWatch*>(argument);
  const std::string own = std::to_string(getpid());
  std::string name, object;
  while (!watch.done) {
    if (!watch.bus->receive(200, name, object)) continue;
    if (name == kShutDownRequest && object != own) {
      g_stop = true;
      watch.application->stopAll();
    }
  }
  return nullptr;
}
}  // namespace

int main(int argc, char** argv) {
  // A mistyped command line must not stop a running backup (every start asks the account's other
  // instances to quit), nor start the scheduler's loop in its place.
  ECommandLine command = commandline_start;
  std::string usageError;
  if (!parseCommandLine(argc, argv, command, usageError)) {
    std::fprintf(stderr, "Tessaly: %s\n%s", usageError.c_str(), kCommandLineUsage);
    return 2;
  }
  fillMessageCatalogue();
  std::srand(static_cast<unsigned>(std::time(nullptr)));
  EErrorCode status;
  CSocket::initilization(status);
  if (status.isFailure()) {
    std::printf("%s %s\n", "CSocket::initilization error: ", status.m_message.c_str());
    return 0;
  }
  status.clear();
  CSshFileSystem::initilization(status);
  if (status.isFailure()) {
    std::printf("%s %s\n", "CSshFileSystem::initilization error: ", status.m_message.c_str());
    return 0;
  }
  status.clear();

  // An instance that cannot join its account's instances runs on alone.
  platform::CInstanceBus bus;
  std::string reason;
  if (!bus.join(reason)) std::fprintf(stderr, "Tessaly: %s\n", reason.c_str());
  IStartServices& services = defaultStartServices();
  IUiPort& port = *consoleUiPort();
  if (argc >= 2 && handleCommandLineSwitch(argc, argv, bus, services, port)) return 0;

  const bool once = command == commandline_headlessOnce;
  const bool backup = command == commandline_backupNow;
  const bool verify = command == commandline_verify;
  const bool restore = command == commandline_restoreNewest;
  const bool loop = command == commandline_start;
  if (loop) {
    // From here on a signal to stop ends the application loop in order (at once, should it come
    // before the loop runs).
    struct sigaction action {};
    action.sa_handler = stopOnSignal;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
  }
  if (!prepareStart(services, port)) return 0;
  CHeadlessApplication application;
  registerStorageKinds(status);
  SRunProblems problems;
  if (status.isSuccess()) application.start(status);
  SBusWatch watch;
  watch.bus = &bus;
  watch.application = &application;
  SThreadHandle* watcher = status.isSuccess() && bus.joined() ? startThread(watchBus, &watch) : nullptr;
  if (status.isSuccess()) {
    if (loop) {
      application.runUntilStopped(g_stop, status);
    } else if (once) application.runUntilIdle(problems, status);
    else if (backup) application.backupNow(TString(argv[2]), problems, status);
    else if (verify) application.verifyNow(TString(argv[2]), problems, status);
    else application.restoreNewest(TString(argv[2]), TString(argv[3]), problems, status);
  }
  if (watcher) {
    watch.done = true;
    // The watcher would otherwise notice only at the end of its wait: every program end 200 ms later.
    bus.wake();
    joinThread(watcher);
  }
  // A log still being sent stays pending for the next start.
  application.stopUploads();
  if (status.isFailure()) {
    std::fprintf(stderr, "Tessaly: %s\n", status.m_message.c_str());
    return finish(1);
  }
  const array<TString>& items = problems.m_items;
  if (items.count() > 0) {
    // The run log's order, oldest first.
    std::string named;
    for (uint64_t i = 0; i < items.count() && i < kNamedItems; ++i)
      named += std::string(i ? "; " : "") + items[i].c_str();
    const unsigned long long count = items.count();
    const char* more = items.count() > kNamedItems ? "; ... (the run log names each)" : "";
    if (problems.m_verification) {
      std::fprintf(stderr, "Tessaly: the verification found %llu fault(s): %s%s\n", count, named.c_str(), more);
      return finish(1);
    }
    const char* run = restore ? "restore" : backup ? "backup" : "runs";
    std::fprintf(stderr, "Tessaly: the %s completed, %llu item(s) not %s: %s%s\n", run, count,
                 restore ? "restored" : "done", named.c_str(), more);
    return finish(3);
  }
  return finish(0);
}
