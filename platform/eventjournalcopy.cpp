/*
 * Two things let readers judge a journal they cannot open themselves. The recording process leaves
 * a small text mark of pid, start time and boot id, which is later checked against /proc. Fetched
 * journal bytes go into a fresh temporary folder, where a lock held through an open descriptor
 * makes the copy look live until the object is destroyed or create runs again.
 */
#include "platform/eventjournalcopy.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "platform/eventjournal.h"
#include "platform/paths.h"

namespace platform {

namespace {

std::string bootId() {
  std::ifstream in("/proc/sys/kernel/random/boot_id");
  std::string id;
  std::getline(in, id);
  return id;
}

// Field 22 of /proc/<pid>/stat: when the process started, in clock ticks after boot ("" when gone).
std::string startTime(long pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return "";
  // The command name in parentheses may hold blanks: count fields after its closing parenthesis.
  size_t close = line.rfind(')');
  if (close == std::string::npos) return "";
  std::istringstream fields(line.substr(close + 1));
  std::string field;
  // The first field after the parenthesis is number 3, so "42 (my app) S 1" gives "S" at i = 3 and
  // "1" at i = 4.
  for (int i = 3; i <= 22; ++i)
    if (!(fields >> field)) return "";
  return field;
}

}  // namespace

bool eventJournalRefused(const std::string& folder, int64_t device) {
  int fd = ::open(eventJournalPath(folder, device).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd >= 0) {
    ::close(fd);
    return false;
  }
  // Other failures, such as a missing journal (ENOENT), also give false, so false does not mean
  // that the journal can be read.
  return errno == EACCES || errno == EPERM;
}

std::string eventJournalLiveMarkPath(const std::string& folder, int64_t device) {
  return folder + "/" + std::to_string(device) + ".live";
}

bool writeEventJournalLiveMark(const std::string& folder, int64_t device, std::string& error) {
  const std::string path = eventJournalLiveMarkPath(folder, device);
  const std::string temporary = path + ".tmp";
  const long pid = static_cast<long>(getpid());
  const std::string text = "pid " + std::to_string(pid) + "\nstart " + startTime(pid) + "\nboot " + bootId() + "\n";
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    error = "cannot write " + temporary + ": " + strerror(errno);
    return false;
  }
  bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  // The close comes first in the condition so that the descriptor is released even after a failed
  // write.
  ok = ::close(fd) == 0 && ok;
  // The rename swaps the mark in one step: a reader finds the old text or the new one, never half
  // of it.
  if (!ok || rename(temporary.c_str(), path.c_str()) != 0) {
    error = "cannot write " + path + ": " + strerror(errno);
    unlink(temporary.c_str());
    return false;
  }
  return true;
}

void removeEventJournalLiveMark(const std::string& folder, int64_t device) {
  unlink(eventJournalLiveMarkPath(folder, device).c_str());
}

bool eventJournalLiveMarkCurrent(const std::string& markText) {
  std::istringstream lines(markText);
  std::string name, pid, start, boot;
  // An empty value shifts the pairs: "start", blank, "boot abc" reads start as "boot" and leaves
  // boot empty, so the mark is rejected below.
  for (std::string key, value; lines >> key >> value;) {
    if (key == "pid") pid = value;
    else if (key == "start") start = value;
    else if (key == "boot") boot = value;
  }
  // Empty values must fail here, because startTime and bootId return "" on failure and two
  // failures would otherwise compare equal.
  if (pid.empty() || start.empty() || boot.empty() || boot != bootId()) return false;
  char* end = nullptr;
  long number = strtol(pid.c_str(), &end, 10);
  if (!end || *end != '\0' || number <= 0) return false;
  // Comparing start times keeps a reused pid from passing for the recorder.
  return startTime(number) == start;
}

CEventJournalCopy::~CEventJournalCopy() { remove(); }

void CEventJournalCopy::remove() {
  if (m_lockFd >= 0) ::close(m_lockFd);
  m_lockFd = -1;
  if (!m_path.empty()) unlink(m_path.c_str());
  // rmdir takes only an empty folder, so the file has to go first.
  if (!m_folder.empty()) rmdir(m_folder.c_str());
  m_path.clear();
  m_folder.clear();
}

bool CEventJournalCopy::create(int64_t device, const std::string& bytes, std::string& error) {
  remove();
  // The caller's TMPDIR may be closed to it (a thread that runs with lesser rights): /tmp then.
  const char* const fixed = "/tmp/tessaly-journal-XXXXXX";
  std::string pattern = temporaryTemplate(fixed);
  bool made = mkdtemp(pattern.data()) != nullptr;
  if (!made) {
    pattern = fixed;
    made = mkdtemp(pattern.data()) != nullptr;
  }
  if (!made) {
    error = "cannot make a folder for a copy of the event journal: " + std::string(strerror(errno));
    return false;
  }
  // mkdtemp has replaced the X's in place, so pattern now holds the real folder name.
  m_folder = pattern;
  m_path = eventJournalPath(m_folder, device);
  int fd = ::open(m_path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  bool ok = fd >= 0 && write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  if (ok) {
    struct flock lock;
    // The zeroed start and length make the lock cover the whole file.
    memset(&lock, 0, sizeof lock);
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    // This lock belongs to the open file description, not the process, so it also conflicts with a
    // separate open in this same process.
    ok = fcntl(fd, F_OFD_SETLK, &lock) == 0;
  }
  if (!ok) {
    error = "cannot write a copy of the event journal " + m_path + ": " + strerror(errno);
    if (fd >= 0) ::close(fd);
    remove();
    return false;
  }
  // Kept open because closing it would drop the lock.
  m_lockFd = fd;
  return true;
}

}  // namespace platform
