// The user's keychain: the desktop session's keyring (platform/secretservice.h) when the session bus
// offers one, else the keychain file (CKeychainFile). The choice is made again at every call, so a
// keyring that appears, locks or goes away mid-session changes where the next call goes, and nothing
// is lost on the way:
//   - find asks the keyring first, then the file (an entry kept there before the keyring was used);
//   - store keeps the password in the keyring and, once the keyring gives it back, removes the name's
//     entry from the file; the file is never emptied of a password the keyring does not hold;
//   - a keyring that is offered but does not answer or is locked, or that answered before and has left
//     the bus, writes one log line (the reason, never the password) and the call goes to the file.
// Without a keyring every call is the file's, as CKeychainFile describes.
//
// Threads: any thread, one call at a time per keychain file (the application's main thread in practice).
#pragma once

#include <string>

#include "app/services/CKeychainFile.h"
#include "foundation/EErrorCode.h"
#include "platform/secretservice.h"

class CKeychain {
 public:
  // The user's keychain file ("~/Library/Keychains/tessaly.keychain") beside the keyring.
  CKeychain() = default;
  explicit CKeychain(std::string filePath) : m_file(std::move(filePath)) {}

  // Answers whether the keyring or the file holds the name; its password then goes into `password`.
  // Fails as CKeychainFile::find when the keyring holds nothing of the name and the file is unreadable.
  bool find(const std::string& name, std::string& password, EErrorCode& status);
  // Keeps the password under the name, replacing an entry of that name. Fails only when it reaches
  // neither the keyring nor the file (as CKeychainFile::store); what was kept then stays as it was.
  void store(const std::string& name, const std::string& password, EErrorCode& status);
  // Removes the name's entry from the keyring and from the file; a name nobody holds is success.
  void remove(const std::string& name, EErrorCode& status);

  // A server's login (CKeychainFile's internet records): the keyring's entry of the server and
  // protocol first, then the file's; stored as store does, the file's record moving into the keyring.
  bool findInternet(const std::string& server, const std::string& protocol, std::string& account,
                    std::string& password, EErrorCode& status);
  void storeInternet(const std::string& server, const std::string& protocol, const std::string& account,
                     const std::string& password, EErrorCode& status);

  // Whether the last call went to the keyring (false: the file only).
  bool usedKeyring() const { return m_usedKeyring; }

 private:
  // The keyring's part of find: true with the password when it holds an entry under `match`; false
  // when it holds none, or is not offered or does not answer (then traced once).
  bool findInKeyring(const platform::TSecretAttributes& match, std::string& password,
                     platform::TSecretAttributes* found);
  // The keyring's part of store: true once the keyring has taken the password and gives it back.
  bool keepInKeyring(const platform::TSecretAttributes& attributes, const std::string& label,
                     const std::string& password);
  // After the file's entry was removed: a file that could not be changed is traced, not failed.
  static void forgetInFile(EErrorCode& status);

  CKeychainFile m_file;
  bool m_usedKeyring = false;
};
