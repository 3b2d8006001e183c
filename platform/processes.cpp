#include "platform/processes.h"

#include <errno.h>
#include <signal.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <climits>
#include <cstring>

namespace platform {

namespace {

// Reads the small /proc file <procRoot>/<pid>/<name> (at most 64 KiB of it). 0, ESRCH when the
// process is gone, or the errno value of the read.
int readProcessFile(pid_t pid, const char* name, const std::string& procRoot, std::string& text) {
  if (pid <= 0) return ESRCH;
  const std::string path = procRoot + "/" + std::to_string(pid) + "/" + name;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return errno == ENOENT ? ESRCH : errno;
  char buffer[4096];
  for (;;) {
    const ssize_t got = read(fd, buffer, sizeof(buffer));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      const int error = errno;
      close(fd);
      return error == ENOENT || error == ESRCH ? ESRCH : error;
    }
    if (got == 0 || text.size() > 65536) break;
    text.append(buffer, static_cast<size_t>(got));
  }
  close(fd);
  return 0;
}

}  // namespace

int processRealUser(pid_t pid, uid_t& uid, const std::string& procRoot) {
  // The status file is small; its "Uid:" line comes well within the first few kilobytes.
  std::string text;
  const int read = readProcessFile(pid, "status", procRoot, text);
  if (read != 0) return read;
  size_t at = text.compare(0, 4, "Uid:") == 0 ? 0 : text.find("\nUid:");
  if (at == std::string::npos) return EINVAL;
  at += text[at] == '\n' ? 5 : 4;
  while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
  if (at >= text.size() || text[at] < '0' || text[at] > '9') return EINVAL;
  errno = 0;
  char* end = nullptr;
  const unsigned long long value = strtoull(text.c_str() + at, &end, 10);
  if (errno != 0 || value > UINT_MAX || (*end != '\t' && *end != ' ' && *end != '\n' && *end != '\0'))
    return EINVAL;
  uid = static_cast<uid_t>(value);
  return 0;
}

int processStartTicks(pid_t pid, unsigned long long& ticks, const std::string& procRoot) {
  std::string text;
  const int read = readProcessFile(pid, "stat", procRoot, text);
  if (read != 0) return read;
  // "<pid> (<name>) <state> ...": the name may hold spaces and parentheses, so the fields are counted
  // from the last ')'; the state is field 3, the start time field 22.
  size_t at = text.rfind(')');
  if (at == std::string::npos) return EINVAL;
  ++at;
  for (int field = 3; field <= 22; ++field) {
    while (at < text.size() && text[at] == ' ') ++at;
    if (at >= text.size()) return EINVAL;
    if (field == 22) break;
    while (at < text.size() && text[at] != ' ') ++at;
  }
  if (text[at] < '0' || text[at] > '9') return EINVAL;
  errno = 0;
  char* end = nullptr;
  const unsigned long long value = strtoull(text.c_str() + at, &end, 10);
  if (errno != 0 || (*end != ' ' && *end != '\n' && *end != '\0')) return EINVAL;
  ticks = value;
  return 0;
}

int endProcess(pid_t pid, bool force) {
  if (pid <= 0) return ESRCH;
  uid_t uid = 0;
  const int found = processRealUser(pid, uid);
  if (found != 0) return found;
  if (uid != getuid()) return EPERM;
  return kill(pid, force ? SIGKILL : SIGTERM) == 0 ? 0 : errno;
}

}  // namespace platform
