// The user's keychain as a file: one line per entry, the name and the password each hex-encoded and
// separated by one space. The file belongs to the user and only its owner may read or write it (mode
// 0600); a file that anyone else could read, or that belongs to another user, is refused with a clear
// error and left as it is, so a password is never taken from (or added to) a file others can see.
// The keychain is replaced as a whole: written to "<file>.new" created with mode 0600 from its first
// byte, synced, then renamed over the old one, so a crash leaves the old file or the new one.
// Passwords never appear in a status message.
//
// Threads: any thread, one call at a time per file (the application's main thread in practice).
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "foundation/EErrorCode.h"

class CKeychainFile {
 public:
  // The user's keychain, "~/Library/Keychains/tessaly.keychain".
  CKeychainFile();
  explicit CKeychainFile(std::string path) : m_path(std::move(path)) {}

  // Answers whether the keychain holds the name; its password then goes into `password`. A missing
  // file holds nothing (success). Fails when the file is not a plain file, belongs to another user, is
  // readable or writable by group or others, cannot be read, or holds a damaged line.
  bool find(const std::string& name, std::string& password, EErrorCode& status);
  // Keeps the password under the name, replacing an entry of that name; the folders are made (mode
  // 0700) when missing. Fails as find for the existing file (which then stays unchanged), or when the
  // new file cannot be written; the old file then stays as it was.
  void store(const std::string& name, const std::string& password, EErrorCode& status);
  // Removes the name's entry; a file without it is left untouched (success). Fails as store.
  void remove(const std::string& name, EErrorCode& status);

  // Internet records: the password of an account on a server reached by a protocol ("smb", "afp",
  // ...). findInternet answers the first record whose server and protocol both match (a record of
  // another protocol on the same server is not taken) with its account and password; false when none
  // matches (success) or the file cannot be read (as find). storeInternet keeps the record, replacing
  // the one of the same server, protocol and account; it fails as store. Generic names never meet
  // internet records.
  bool findInternet(const std::string& server, const std::string& protocol, std::string& account,
                    std::string& password, EErrorCode& status);
  void storeInternet(const std::string& server, const std::string& protocol, const std::string& account,
                     const std::string& password, EErrorCode& status);
  // Removes the record of the server, protocol and account, as remove.
  void removeInternet(const std::string& server, const std::string& protocol, const std::string& account,
                      EErrorCode& status);

  const std::string& path() const { return m_path; }

 private:
  using TEntries = std::vector<std::pair<std::string, std::string>>;
  void load(TEntries& entries, EErrorCode& status);
  // Keeps the password under the name, or removes the name with a null password.
  void change(const std::string& name, const std::string* password, EErrorCode& status);

  std::string m_path;
};
