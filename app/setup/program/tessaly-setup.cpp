// Writes one backup job into this computer's job list, due at once:
//   tessaly-setup --name <job> --source <folder> --storage <folder> [--threads <n>]
// The storage password, when the storage is to be encrypted, comes from the environment variable
// TESSALY_PASSWORD (never from the command line, which other users can read).
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/services/CHeadlessApplication.h"
#include "app/setup/jobsetup.h"

int main(int argc, char** argv) {
  SJobSetup setup;
  std::string error;
  if (!parseJobSetup(argc, argv, setup, error)) {
    std::fprintf(stderr, "tessaly-setup: %s\n", error.c_str());
    std::fprintf(stderr, "usage: tessaly-setup --name <job> --source <folder> --storage <folder> [--threads <n>]\n");
    return 2;
  }
  if (const char* password = std::getenv("TESSALY_PASSWORD")) setup.m_password = TString(password);
  CHeadlessApplication keychain;
  EErrorCode status;
  setUpJob(setup, keychain, status);
  if (status.isFailure()) {
    std::fprintf(stderr, "tessaly-setup: %s\n", status.m_message.c_str());
    return 1;
  }
  std::printf("backup \"%s\": %s -> %s%s, due at once\n", setup.m_name.c_str(), setup.m_source.c_str(),
              setup.m_storage.c_str(), setup.m_password.isEmpty() ? "" : " (encrypted)");
  return 0;
}
