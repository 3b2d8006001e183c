// Installs or removes the helper daemon's job from the command line, as root, through the job manager
// (platform/jobmanager.h), the same code the application's authorization broker runs:
//
//   helperjob bless <bundle>    installs the helper of the bundle (Tessaly.app) and starts it
//   helperjob remove            stops the job and waits until it is gone
//
// Exit code 0 on success (also for a remove that finds no job loaded), 1 with the job manager's
// description on standard error, 2 for a usage error.
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "platform/jobmanager.h"
#include "platform/paths.h"

int main(int argc, char** argv) {
  const bool bless = argc == 3 && strcmp(argv[1], "bless") == 0;
  const bool remove = argc == 2 && strcmp(argv[1], "remove") == 0;
  if (!bless && !remove) {
    fprintf(stderr, "usage: helperjob bless <bundle> | helperjob remove\n");
    return 2;
  }
  if (geteuid() != 0) {
    fprintf(stderr, "helperjob: run as root\n");
    return 1;
  }
  const std::string label = "com.tessaly.wardend";
  platform::SJobError error;
  if (bless) {
    if (!platform::blessJob(label, argv[2], error)) {
      fprintf(stderr, "helperjob: cannot install %s: %s (code %d)\n", label.c_str(), error.description.c_str(), error.code);
      return 1;
    }
    printf("installed %s and started %s\n",
           platform::resolveFixedPath("/Library/PrivilegedHelperTools/" + label).c_str(), label.c_str());
    return 0;
  }
  if (!platform::removeJob(label, true, error)) {
    if (error.code == platform::kJobErrorNotLoaded) {
      printf("%s\n", error.description.c_str());
      return 0;
    }
    fprintf(stderr, "helperjob: cannot remove %s: %s (code %d)\n", label.c_str(), error.description.c_str(), error.code);
    return 1;
  }
  printf("stopped %s\n", label.c_str());
  return 0;
}
