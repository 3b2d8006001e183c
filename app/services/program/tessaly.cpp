// Tessaly without a window.
//   Tessaly -headless-once                      runs what the scheduler finds due and ends when it ends
//   Tessaly -restore-newest <job name> <folder> restores the job's newest generation into the folder
// Exit value 0 on success, 1 on failure (the reason on standard error).
#include <cstdio>
#include <cstring>

#include "app/services/CHeadlessApplication.h"

int main(int argc, char** argv) {
  const bool once = argc >= 2 && std::strcmp(argv[1], "-headless-once") == 0;
  const bool restore = argc >= 4 && std::strcmp(argv[1], "-restore-newest") == 0;
  if (!once && !restore) {
    std::fprintf(stderr, "usage: Tessaly -headless-once | -restore-newest <job name> <target folder>\n");
    return 2;
  }
  CHeadlessApplication application;
  EErrorCode status;
  application.start(status);
  if (status.isSuccess()) {
    if (once) application.runUntilIdle(status);
    else application.restoreNewest(TString(argv[2]), TString(argv[3]), status);
  }
  if (status.isFailure()) {
    std::fprintf(stderr, "Tessaly: %s\n", status.m_message.c_str());
    return 1;
  }
  return 0;
}
