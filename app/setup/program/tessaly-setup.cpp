// Writes one backup job into this computer's job list, due at once:
//   tessaly-setup --name <job> --source <folder> --storage <folder or URL> [--user <name>]
//                 [--key <private key file>] [--threads <n>] [--zip-packs yes|no]
// The storage is a local folder or a URL of any kind the program serves (ftp://, sftp://, http(s)://,
// smb://, zvf://, swt(s)://, ...), read as the program reads it; the login name comes from --user or
// stands in front of the server ("sftp://anna@host/backups"). Passwords never come from the command
// line, which other users can read: the server's password from the environment variable
// TESSALY_SERVER_PASSWORD (--key instead for an SSH login by key), the storage's encryption password
// from TESSALY_PASSWORD. Both go only into the owner-only job list and keychain.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/services/CHeadlessApplication.h"
#include "app/services/storagekinds.h"
#include "app/setup/jobsetup.h"
#include "foundation/storageurl.h"

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: tessaly-setup --name <job> --source <folder> --storage <folder or URL> [--user <name>]\n"
               "                     [--key <private key file>] [--threads <n>] [--zip-packs yes|no]\n"
               "passwords come from the environment: TESSALY_SERVER_PASSWORD (the server's login),\n"
               "TESSALY_PASSWORD (encrypts the storage)\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  SJobSetup setup;
  TString key;
  bool withKey = false;
  std::string error;
  if (!parseJobSetup(argc, argv, setup, key, withKey, error)) {
    std::fprintf(stderr, "tessaly-setup: %s\n", error.c_str());
    return usage();
  }
  const char* serverPassword = std::getenv("TESSALY_SERVER_PASSWORD");
  if (withKey && serverPassword && *serverPassword) {
    std::fprintf(stderr, "tessaly-setup: give either --key or TESSALY_SERVER_PASSWORD, not both\n");
    return 2;
  }
  EErrorCode status;
  registerStorageKinds(status);
  if (status.isSuccess()) prepareStorageLocation(setup, status);
  if (status.isFailure()) {
    std::fprintf(stderr, "tessaly-setup: %s\n", status.m_message.c_str());
    return 1;
  }
  const bool local = setup.m_storage.startsWith("/");
  if (local && (withKey || !setup.m_user.isEmpty() || (serverPassword && *serverPassword))) {
    std::fprintf(stderr, "tessaly-setup: a local storage folder takes no login (--user, --key, TESSALY_SERVER_PASSWORD)\n");
    return 2;
  }
  const TString scheme = urlScheme(setup.m_storage);
  if (withKey && scheme != "ssh://" && scheme != "scp://" && scheme != "sftp://") {
    std::fprintf(stderr, "tessaly-setup: --key is for SSH storages (ssh://, scp://, sftp://) only\n");
    return 2;
  }
  // The SSH back-end reads a key file from a password of this form.
  if (withKey) setup.m_serverPassword = TString("usekey://") + key;
  else if (serverPassword) setup.m_serverPassword = TString(serverPassword);
  if (const char* password = std::getenv("TESSALY_PASSWORD")) setup.m_password = TString(password);
  CHeadlessApplication keychain;
  TString warning;
  setUpJob(setup, keychain, status, &warning);
  if (!warning.isEmpty()) std::fprintf(stderr, "tessaly-setup: %s\n", warning.c_str());
  if (status.isFailure()) {
    std::fprintf(stderr, "tessaly-setup: %s\n", status.m_message.c_str());
    return 1;
  }
  std::printf("backup \"%s\": %s -> %s%s%s%s, due at once\n", setup.m_name.c_str(), setup.m_source.c_str(),
              setup.m_storage.c_str(), setup.m_user.isEmpty() ? "" : " as ", setup.m_user.c_str(),
              setup.m_password.isEmpty() ? "" : " (encrypted)");
  return 0;
}
