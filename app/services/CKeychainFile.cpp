/*
 * Reads and rewrites a list of name and password pairs, loaded from the file anew for each call
 * and kept nowhere else. Lookups go through load, which checks the opened file before taking a
 * byte from it. Store, remove and their internet forms all end in change, which loads the list,
 * edits it in memory and publishes a complete new file. Internet records sit in the same list as
 * plain names and differ only in how their name is built. Loading and replacing are separate
 * steps, so calls on one file must not overlap.
 */
#include "app/services/CKeychainFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/filesync.h"
#include "platform/paths.h"

namespace {

// The output holds neither a space nor a line feed, which leaves both free as separators in the
// file. The loop variable is unsigned so that a byte of 0x80 or more still gives an index from 0
// to 15.
std::string hexOf(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// Takes lower-case digits only, as hexOf writes them: "610a" gives the bytes 0x61 and 0x0a, while
// "610A" and "610" fail. Empty text is valid and gives an empty string, so an empty password
// survives a round trip. After a failure `out` may hold the bytes decoded so far.
bool bytesOfHex(const std::string& hex, std::string& out) {
  out.clear();
  if (hex.size() % 2) return false;
  for (size_t i = 0; i < hex.size(); i += 2) {
    unsigned value = 0;
    for (size_t j = i; j < i + 2; ++j) {
      const char c = hex[j];
      const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
      if (digit < 0) return false;
      value = value * 16 + static_cast<unsigned>(digit);
    }
    out += static_cast<char>(value);
  }
  return true;
}

void failErrno(EErrorCode& status, const std::string& what, int error) {
  status.setErrno(TString("%s: %s", what.c_str(), std::strerror(error)), error);
}

// Makes one level only, so the parent has to exist already. A folder that is there keeps the mode
// it has; 0700 applies to a new one.
bool makeFolder(const std::string& path, EErrorCode& status) {
  if (::mkdir(path.c_str(), 0700) == 0 || errno == EEXIST) return true;
  failErrno(status, "cannot make the folder " + path, errno);
  return false;
}

// An internet record's name: a line feed (which no storage name begins with), the kind, and the
// server, protocol and account, each ended by a line feed.
const char kInternetPrefix[] = "\ninternet\n";

// Server "nas", protocol "smb" and account "ann" give "\ninternet\nnas\nsmb\nann\n". findInternet
// builds the same text up to the protocol's line feed, so the two must change together.
std::string internetName(const std::string& server, const std::string& protocol, const std::string& account) {
  return kInternetPrefix + server + '\n' + protocol + '\n' + account + '\n';
}

}  // namespace

CKeychainFile::CKeychainFile() : m_path(platform::homeFolder() + "/Library/Keychains/tessaly.keychain") {}

void CKeychainFile::load(TEntries& entries, EErrorCode& status) {
  entries.clear();
  status.clear();
  // O_NOFOLLOW refuses a symbolic link as the last part of the path. The checks below ask the
  // descriptor and not the path, so they describe the very file that is then read.
  const int fd = ::open(m_path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    // A missing file leaves the list empty and the status clear, which is what lets the first
    // store create the keychain.
    if (errno == ENOENT) return;
    failErrno(status, "cannot open the keychain " + m_path, errno);
    return;
  }
  struct stat facts {};
  std::string text;
  if (::fstat(fd, &facts) != 0) {
    failErrno(status, "cannot read the keychain " + m_path, errno);
  } else if (!S_ISREG(facts.st_mode)) {
    status.setFailuref("cannot read the keychain %s: it is not a plain file", m_path.c_str());
  } else if (facts.st_uid != ::geteuid()) {
    status.setFailuref("cannot read the keychain %s: it belongs to another user (uid %u)", m_path.c_str(),
                       static_cast<unsigned>(facts.st_uid));
  } else if ((facts.st_mode & 077) != 0) {
    // Any group or other bit is enough to refuse: mode 0640 leaves 040 under the mask, while 0600
    // and 0400 leave zero and pass.
    status.setFailuref("cannot read the keychain %s: group or others may access it (mode %04o); only its owner "
                       "may (chmod 600)",
                       m_path.c_str(), static_cast<unsigned>(facts.st_mode & 07777));
  } else {
    char buffer[4096];
    for (;;) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        failErrno(status, "cannot read the keychain " + m_path, errno);
        break;
      }
      if (n == 0) break;
      text.append(buffer, static_cast<size_t>(n));
    }
  }
  ::close(fd);
  // Every failure above falls through to the close first, so no path leaks the descriptor. Rows
  // are parsed only from a file that was read to its end.
  if (status.isFailure()) return;
  size_t start = 0;
  int line = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    // A last row without a line feed still counts; `start` then becomes one past the size and the
    // loop ends.
    if (end == std::string::npos) end = text.size();
    const std::string row = text.substr(start, end - start);
    start = end + 1;
    ++line;
    // Skipped after the line was counted, so that the number in an error matches the line in the
    // file.
    if (row.empty()) continue;
    const size_t space = row.find(' ');
    std::string name, password;
    // The row is split at its first space. A second space would land in the password half and fail
    // there as a non-digit, while nothing after the space is an empty password.
    if (space == std::string::npos || !bytesOfHex(row.substr(0, space), name) ||
        !bytesOfHex(row.substr(space + 1), password)) {
      // One damaged row voids the whole list. If the good rows were kept, the next change would
      // write the file back without the damaged one.
      entries.clear();
      status.setFailuref("cannot read the keychain %s: line %d is damaged", m_path.c_str(), line);
      return;
    }
    entries.emplace_back(std::move(name), std::move(password));
  }
}

bool CKeychainFile::findInternet(const std::string& server, const std::string& protocol, std::string& account,
                                 std::string& password, EErrorCode& status) {
  TEntries entries;
  load(entries, status);
  if (status.isFailure()) return false;
  // The closing line feed makes the protocol match whole: a search for "smb" does not take a
  // record of "smbx".
  const std::string start = kInternetPrefix + server + '\n' + protocol + '\n';
  for (const auto& entry : entries) {
    const std::string& name = entry.first;
    // The name must be longer than `start` and end in a line feed. What lies between is the
    // account; an empty account passes, as its name is exactly one byte longer.
    if (name.size() <= start.size() || name.compare(0, start.size(), start) != 0 || name.back() != '\n') continue;
    const std::string rest = name.substr(start.size(), name.size() - start.size() - 1);
    // A further line feed means the rest is not one single account, so the record is passed over.
    if (rest.find('\n') != std::string::npos) continue;
    account = rest;
    password = entry.second;
    return true;
  }
  return false;
}

void CKeychainFile::storeInternet(const std::string& server, const std::string& protocol, const std::string& account,
                                  const std::string& password, EErrorCode& status) {
  store(internetName(server, protocol, account), password, status);
}

void CKeychainFile::removeInternet(const std::string& server, const std::string& protocol, const std::string& account,
                                   EErrorCode& status) {
  change(internetName(server, protocol, account), nullptr, status);
}

// The first entry of the name wins. `password` is written only on a match, so a caller must look
// at the result before using it.
bool CKeychainFile::find(const std::string& name, std::string& password, EErrorCode& status) {
  TEntries entries;
  load(entries, status);
  if (status.isFailure()) return false;
  for (const auto& entry : entries) {
    if (entry.first == name) {
      password = entry.second;
      return true;
    }
  }
  return false;
}

void CKeychainFile::store(const std::string& name, const std::string& password, EErrorCode& status) {
  change(name, &password, status);
}

void CKeychainFile::remove(const std::string& name, EErrorCode& status) { change(name, nullptr, status); }

// A null `password` means removal, whereas a pointer to an empty string stores an empty password.
// Nothing on disk is touched until the edited list is complete.
void CKeychainFile::change(const std::string& name, const std::string* password, EErrorCode& status) {
  TEntries entries;
  load(entries, status);
  if (status.isFailure()) {
    // Returning here keeps a refused or damaged file from being replaced by one that holds only
    // the new entry.
    status.addPrefix(password ? "cannot keep the password, " : "cannot remove the password, ");
    return;
  }
  const size_t before = entries.size();
  bool replaced = false;
  // The loop runs to the end instead of stopping at the first match, so duplicates of a name are
  // all updated or all removed.
  for (auto entry = entries.begin(); entry != entries.end();) {
    if (entry->first != name) {
      ++entry;
    } else if (!password) {
      entry = entries.erase(entry);
    } else {
      entry->second = *password;
      replaced = true;
      ++entry;
    }
  }
  if (!password && entries.size() == before) return;  // nothing of the name: the file stays as it is
  if (password && !replaced) entries.emplace_back(name, *password);
  std::string text;
  // Entries keep the order they were loaded in and a new one goes last, so findInternet goes on
  // answering the oldest of several accounts on a server.
  for (const auto& entry : entries) text += hexOf(entry.first) + ' ' + hexOf(entry.second) + '\n';

  const size_t slash = m_path.rfind('/');
  // At most two levels are made, the outer one first: for "/u/Library/Keychains/x" these are
  // "/u/Library" and "/u/Library/Keychains". A bare file name or a file directly under "/" needs
  // none.
  if (slash != std::string::npos && slash > 0) {
    const std::string folder = m_path.substr(0, slash);
    const size_t parentSlash = folder.rfind('/');
    if (parentSlash != std::string::npos && parentSlash > 0 && !makeFolder(folder.substr(0, parentSlash), status)) return;
    if (!makeFolder(folder, status)) return;
  }
  // The new file lies in the same folder as the old one, because a rename replaces a file in one
  // step only within one file system.
  const std::string next = m_path + ".new";
  // A left-over of an interrupted store holds nothing the old file does not.
  ::unlink(next.c_str());
  // O_EXCL fails if the name exists again after the unlink, so the passwords go only into a file
  // this call created.
  const int fd = ::open(next.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    failErrno(status, "cannot write the keychain " + next, errno);
    return;
  }
  // The creation mode is narrowed by the umask only; the file must be exactly the owner's. The new
  // name survives a power cut before the store reports success.
  const bool written = ::fchmod(fd, 0600) == 0 && platform::writeWhole(fd, text.data(), text.size());
  // The failing cases take their reason from errno, so nothing that could change it may come
  // between this call and them.
  switch (platform::publishFile(fd, written, next, m_path)) {
    case platform::EPublishStep::done:
      break;
    case platform::EPublishStep::rename:
      failErrno(status, "cannot replace the keychain " + m_path, errno);
      return;
    case platform::EPublishStep::flushFolder:
      failErrno(status, "cannot flush the keychain's folder", errno);
      return;
    default:
      failErrno(status, "cannot write the keychain " + next, errno);
      return;
  }
  status.clear();
}
