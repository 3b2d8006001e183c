// Tessaly without a window.
//   Tessaly -headless-once                      runs what the scheduler finds due and ends when it ends
//   Tessaly -backup-now <job name>              runs the job's backup now and ends when it ends
//   Tessaly -verify <job name>                  verifies the job's storage; exit 1 when it finds a fault
//   Tessaly -restore-newest <job name> <folder> restores the job's newest generation into the folder
//   Tessaly -uninstall-helper                   (as root) deletes the helper daemon's two files and
//                                               prints "uninstall-helper-ok" or
//                                               "uninstall-helper-error: <reason>"; exit 0 either way
// Exit value 0 on success, 1 on failure (the reason on standard error), 2 for a wrong command line.
#include <cstdio>
#include <cstring>

#include "app/services/CHeadlessApplication.h"
#include "app/services/helperinstall.h"
#include "app/services/storagekinds.h"
#include "foundation/threads.h"

namespace {
// How long the program's end waits for threads still finishing a run they have reported ended.
constexpr int64_t kThreadEndMilliseconds = 10000;

int finish(int exitValue) {
  waitForThreadsToEnd(kThreadEndMilliseconds);
  return exitValue;
}
}  // namespace

int main(int argc, char** argv) {
  const char* command = argc >= 2 ? argv[1] : "";
  if (argc == 2 && std::strcmp(command, kUninstallHelperSwitch) == 0) {
    uninstallHelperFromCommandLine();
    return 0;
  }
  const bool once = argc == 2 && std::strcmp(command, "-headless-once") == 0;
  const bool backup = argc == 3 && std::strcmp(command, "-backup-now") == 0;
  const bool verify = argc == 3 && std::strcmp(command, "-verify") == 0;
  const bool restore = argc == 4 && std::strcmp(command, "-restore-newest") == 0;
  if (!once && !backup && !verify && !restore) {
    std::fprintf(stderr,
                 "usage: Tessaly -headless-once | -backup-now <job name> | -verify <job name> |\n"
                 "               -restore-newest <job name> <target folder> | -uninstall-helper\n");
    return 2;
  }
  CHeadlessApplication application;
  EErrorCode status;
  registerStorageKinds(status);
  int64_t faults = 0;
  if (status.isSuccess()) application.start(status);
  if (status.isSuccess()) {
    if (once) application.runUntilIdle(status);
    else if (backup) application.backupNow(TString(argv[2]), status);
    else if (verify) application.verifyNow(TString(argv[2]), faults, status);
    else application.restoreNewest(TString(argv[2]), TString(argv[3]), status);
  }
  if (status.isFailure()) {
    std::fprintf(stderr, "Tessaly: %s\n", status.m_message.c_str());
    return finish(1);
  }
  if (faults > 0) {
    std::fprintf(stderr, "Tessaly: the verification found %lld fault(s); the run log names them\n",
                 static_cast<long long>(faults));
    return finish(1);
  }
  return finish(0);
}
