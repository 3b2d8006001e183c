/*
 * Adds one user to the settings file from the command line. The owner is checked first, then
 * standard input is read and parsed, and only a valid user leads to loading, changing and saving
 * the settings. One status runs through these steps, and the first failure in it ends them and is
 * printed.
 */
#include "daemon/localuser.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "daemon/CDaemonFeedback.h"
#include "daemon/CServerSessings.h"
#include "filesystem/CUnixFileSystem.h"
#include "foundation/CCalculate.h"
#include "foundation/textutil.h"
#include "platform/paths.h"
#include "platform/standardinput.h"

void parseLocalUserInput(const std::string& input, std::string& user, std::string& digest, EErrorCode& status) {
  const size_t nameEnd = input.find('\n');
  // The length must match exactly: a 4-byte name needs 4 + 1 + 64 + 1 = 70 bytes. The longest
  // valid input has 322, well below kMaxLocalUserInput.
  bool valid = nameEnd != std::string::npos && nameEnd >= 1 && nameEnd <= 256 && input.size() == nameEnd + 1 + 64 + 1 &&
               input.back() == '\n';
  std::string name, bytes;
  if (valid) {
    name = input.substr(0, nameEnd);
    // Read as unsigned, so the bytes of UTF-8 letters (0x80 and above) are not taken for control
    // characters.
    for (unsigned char c : name)
      if (c < 0x20 || c == 0x7f) valid = false;
  }
  // Two digits make one byte: "4f" gives 4 * 16 + 15 = 79. The 64 digits become 32 bytes.
  for (size_t i = 0; valid && i < 64; i += 2) {
    const int high = hexDigitValue(input[nameEnd + 1 + i]), low = hexDigitValue(input[nameEnd + 2 + i]);
    if (high < 0 || low < 0) valid = false;
    bytes += static_cast<char>(high * 16 + low);
  }
  if (!valid) {
    status.setFailure("the local user's input is not valid");
    return;
  }
  user = name;
  digest = bytes;
  status.clear();
}

void addLocalUser(CServerSessings& settings, const std::string& input, uid_t owner, EErrorCode& status) {
  std::string user, digest;
  parseLocalUserInput(input, user, digest, status);
  if (status.isFailure()) return;
  CTyLockGuard guard(settings.m_lock);
  // Loading comes before the change so that the save also writes the users already in the file.
  settings.load(status);
  if (status.isFailure()) return;
  const TString name(user.c_str());
  // Built with an explicit length, because a digest may contain zero bytes.
  settings.m_users[name] = TString::fromBytes(digest.data(), static_cast<int32_t>(digest.size()));
  settings.m_userOwners[name] = TString("%u", static_cast<unsigned>(owner));
  settings.save(status);
}

int addLocalUserFromCommandLine(const char* ownerText) {
  EErrorCode status;
  char* end = nullptr;
  errno = 0;
  const unsigned long owner = ownerText ? std::strtoul(ownerText, &end, 10) : 0;
  // The null test must come first, as end is still null then. Text after the digits ("501x") fails
  // on *end, and 4294967295 is excluded because it is (uid_t)-1, which stands for no user.
  if (!ownerText || !*ownerText || *end || errno != 0 || owner > 0xfffffffeul) {
    status.setFailure("the owner of the local user is not valid");
  } else {
    const std::string input = platform::readStandardInput(kMaxLocalUserInput);
    CUnixFileSystem fileSystem;
    fileSystem.setFeedback(&g_daemonFeedback);
    CServerSessings settings(TString(platform::resolveFixedPath("/Users/Shared/tessaly/server.settings").c_str()),
                             &fileSystem, &g_daemonFeedback, &g_calculate);
    addLocalUser(settings, input, static_cast<uid_t>(owner), status);
  }
  return printCommandResult("add-local-user", status);
}
