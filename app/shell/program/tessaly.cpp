// Tessaly: the windowed application, or without a window.
//   Tessaly                                     the windowed application: its windows are a page on
//                                               127.0.0.1 whose entry address (with a per-start token)
//                                               is printed once on standard output and, in a desktop
//                                               session, opened in the browser; ends on the user's quit,
//                                               SIGTERM, SIGINT or another instance's "shutDownRequest"
//   Tessaly -headless                           runs the scheduler's passes until SIGTERM, SIGINT or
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
// running instances to quit and waits until they have; starts that wait at once give way to the latest
// of them, and a wait ends after 120 s: the start then ends with 1 and a line that says why, having
// done nothing else. The windowed start asks them too, and ends one that does not quit. The switches,
// the windowed application, and a start that the libraries, the folder permissions or the settings end
// early, exit with 0.
// Otherwise the exit value is 0 on success; 3 when a backup, restore or -headless-once completed but
// left items not done (the last line counts them and names the first three, the run log names each);
// 1 on failure or when a verification finds a fault (the reason, or the faults counted and the first
// three named, on standard error).
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <ctime>
#include <string>

#include "app/services/CHeadlessApplication.h"
#include "app/services/commandlineswitches.h"
#include "app/services/startservices.h"
#include "app/services/startup.h"
#include "app/services/storagekinds.h"
#include "app/shell/AppDelegate.h"
#include "app/ui/Application.h"
#include "app/ui/WebFrontEnd.h"
#include "catalogue/catalogue.h"
#include "engine/records/CComputer.h"
#include "filesystem/CLocalFileSystem.h"
#include "foundation/systeminfo.h"
#include "foundation/IUiPort.h"
#include "foundation/threads.h"
#include "net/CSocket.h"
#include "platform/instancebus.h"
#include "storage/servers/sftp/CSshFileSystem.h"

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
// The windowed application's watcher: another instance's "shutDownRequest" goes to the delegate (which
// ignores one carrying this process's id), and a signal to stop ends the application through its
// termination, both on the main thread.
struct SWindowedWatch {
  platform::CInstanceBus* bus = nullptr;
  ui::Application* app = nullptr;
  AppDelegate* delegate = nullptr;
  std::atomic<bool> done{false};
};

void* watchWindowed(void* argument) {
  SWindowedWatch& watch = *static_cast<SWindowedWatch*>(argument);
  std::string name, object;
  bool stopping = false;
  while (!watch.done) {
    if (g_stop && !stopping) {
      stopping = true;
      ui::Application* app = watch.app;
      watch.app->performOnMain([app] { app->terminate(nullptr); }, false);
    }
    const bool joined = watch.bus && watch.bus->joined();
    if (!joined) {
      // Without the bus only the signals are watched.
      struct timespec pause {0, 100 * 1000 * 1000};
      nanosleep(&pause, nullptr);
      continue;
    }
    if (!watch.bus->receive(200, name, object)) continue;
    if (name != kShutDownRequest) continue;
    AppDelegate* delegate = watch.delegate;
    watch.app->performOnMain([delegate, object] { delegate->shutDownRequest(object); }, false);
  }
  return nullptr;
}

// The windowed application: the page first (boxes of the start need it), then the start's steps, the
// delegate's start and the loop; the end joins what the start began.
int runWindowed(platform::CInstanceBus& bus, IStartServices& services) {
  ui::Application app;
  // Termination ends the loop; the program then finishes in order instead of exiting on the spot.
  app.setExitFunction([](int32_t) {});
  ui::WebFrontEnd web(app);
  EErrorCode status;
  web.start(0, status);
  if (status.isFailure()) {
    std::fprintf(stderr, "Tessaly: cannot serve the windows: %s\n", status.m_message.c_str());
    return finish(1);
  }
  web.printAddress();
  std::fflush(stdout);
  const char* display = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if ((display && *display) || (wayland && *wayland)) {
    EErrorCode opened;
    openUrl(TString(web.entryAddress().c_str()), opened);
    // The failure's text holds the address and its token: it is not repeated.
    if (opened.isFailure()) std::fprintf(stderr, "Tessaly: cannot open the browser; open the address above\n");
  }
  auto delegate = std::make_shared<AppDelegate>();
  // Set by the login item's start; read once, so that nothing this process starts inherits it.
  const char* loginItem = std::getenv("TESSALY_LOGIN_ITEM");
  delegate->m_launchedAsLoginItem = loginItem && std::strcmp(loginItem, "1") == 0;
  unsetenv("TESSALY_LOGIN_ITEM");
  app.setDelegate(delegate.get());
  SWindowedWatch watch;
  watch.bus = &bus;
  watch.app = &app;
  watch.delegate = delegate.get();
  SThreadHandle* watcher = startThread(watchWindowed, &watch);

  bool go = prepareStart(services, delegate->port()) && !app.isTerminating();
  if (go) {
    registerStorageKinds(status);
    if (status.isFailure()) {
      delegate->port().showErrorAndExit(TString("cannot start"), status.m_message);
      go = false;
    }
  }
  if (go) {
    CComputer::instance(CLocalFileSystem::instance(), nullptr, nullptr, status);
    if (status.isFailure()) {
      status.addPrefix("cannot load this computer's identity, ");
      delegate->port().showErrorAndExit(TString("cannot start"), status.m_message);
      go = false;
    }
  }
  if (go && !app.isTerminating()) {
    delegate->applicationWillFinishLaunching(&bus);
    if (!app.isTerminating()) app.run();
  }
  if (!app.isTerminating()) app.terminate(nullptr);
  delegate->finishTermination();
  if (watcher) {
    watch.done = true;
    bus.wake();
    joinThread(watcher);
  }
  web.stop();
  app.setDelegate(nullptr);
  delegate.reset();
  return finish(0);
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
  int switchExit = 0;
  if (argc >= 2 && handleCommandLineSwitch(argc, argv, bus, services, port, switchExit)) return switchExit;

  const bool once = command == commandline_headlessOnce;
  const bool backup = command == commandline_backupNow;
  const bool verify = command == commandline_verify;
  const bool restore = command == commandline_restoreNewest;
  const bool loop = command == commandline_headless;
  if (loop || command == commandline_start) {
    // From here on a signal to stop ends the application loop in order (at once, should it come
    // before the loop runs).
    struct sigaction action {};
    action.sa_handler = stopOnSignal;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
  }
  if (command == commandline_start) return runWindowed(bus, services);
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
