// Writes one backup job into this computer's job list, due at once:
//   tessaly-setup --name <job> --source <folder> --storage <folder> [--threads <n>]
// The storage password, when the storage is to be encrypted, comes from the environment variable
// TESSALY_PASSWORD (never from the command line, which other users can read).
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/services/CHeadlessApplication.h"
#include "app/setup/jobsetup.h"

int main(int argc, char** argv) {
  SJobSetup setup;
  setup.m_name = TString("Sample");
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--name") == 0) setup.m_name = TString(argv[i + 1]);
    else if (std::strcmp(argv[i], "--source") == 0) setup.m_source = TString(argv[i + 1]);
    else if (std::strcmp(argv[i], "--storage") == 0) setup.m_storage = TString(argv[i + 1]);
    else if (std::strcmp(argv[i], "--threads") == 0) setup.m_threads = std::atoi(argv[i + 1]);
    else {
      std::fprintf(stderr, "tessaly-setup: unknown option %s\n", argv[i]);
      return 2;
    }
  }
  if (setup.m_source.isEmpty() || setup.m_storage.isEmpty()) {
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
