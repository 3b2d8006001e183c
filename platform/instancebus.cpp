/*
 * Lets the running processes of one account send each other short notices through datagram sockets
 * in a private folder, each socket named after its process id. join opens and checks the folder
 * and binds this process's socket; the other calls do nothing useful before that. post asks
 * otherInstances who is alive and sends each a notice, which receive waits for, checks and splits.
 * wake sends an empty notice to the own socket, so that a waiting receive returns. leave undoes
 * join and may be called at any stage of it.
 */
#include "platform/instancebus.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "platform/paths.h"

namespace platform {

const char* const kInstanceFolder = "~/.tessaly-instances";

namespace {

// The largest notice: a name and a process id, with room to spare.
constexpr size_t kMaxNotice = 512;

// The path must leave room for its closing NUL, which the memset has already put there, and the
// length counts that NUL: "/proc/self/fd/5/1234" has 20 characters, so the length is the offset of
// sun_path + 21.
bool fillAddress(const std::string& path, sockaddr_un& address, socklen_t& length) {
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.data(), path.size());
  length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
  return true;
}

// Accepts one to ten digits, which keeps ".", ".." and unrelated files out of the listing.
bool isProcessId(const char* name) {
  if (!*name || std::strlen(name) > 10) return false;
  for (const char* c = name; *c; ++c) {
    if (*c < '0' || *c > '9') return false;
  }
  return true;
}

}  // namespace

CInstanceBus::~CInstanceBus() { leave(); }

std::string CInstanceBus::address(const std::string& name) const {
  // Going through the open descriptor keeps the address short however long the home path is, and
  // ties it to the folder that join checked even if that is renamed later. It works only while
  // m_folder is open.
  return "/proc/self/fd/" + std::to_string(m_folder) + "/" + name;
}

bool CInstanceBus::join(std::string& reason) {
  leave();
  const std::string folder = resolveFixedPath(kInstanceFolder);
  // An existing entry is accepted here, because the open and the checks that follow decide whether
  // it can be used.
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    reason = "cannot make " + folder + ": " + std::strerror(errno);
    return false;
  }
  m_folder = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (m_folder < 0) {
    reason = "cannot open " + folder + ": " + std::strerror(errno);
    return false;
  }
  struct stat info {};
  // Checked on the open descriptor, so the folder examined is the one used afterwards. Mode 0700
  // leaves 0 under the mask 077 and passes; 0755 leaves 055 and is refused.
  if (fstat(m_folder, &info) != 0 || info.st_uid != geteuid() || (info.st_mode & 077) != 0) {
    reason = "the instance folder " + folder + " belongs to another account or is open to others";
    leave();
    return false;
  }
  m_name = std::to_string(getpid());
  m_socket = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  const int on = 1;
  sockaddr_un own{};
  socklen_t length = 0;
  // SO_PASSCRED is set before the bind, so the kernel attaches the sender's credentials from the
  // first notice on; receive drops notices without them.
  if (m_socket < 0 || setsockopt(m_socket, SOL_SOCKET, SO_PASSCRED, &on, sizeof on) != 0 ||
      !fillAddress(address(m_name), own, length)) {
    reason = std::string("cannot make the instance socket: ") + std::strerror(errno);
    leave();
    return false;
  }
  // A socket of this process id was left by an earlier process that ended without leaving.
  unlinkat(m_folder, m_name.c_str(), 0);
  if (bind(m_socket, reinterpret_cast<sockaddr*>(&own), length) != 0) {
    reason = "cannot bind the instance socket in " + folder + ": " + std::strerror(errno);
    // Closed here so that leave finds no socket and does not unlink the name: the bind failed, so
    // an entry under it is not this object's.
    if (m_socket >= 0) close(m_socket);
    m_socket = -1;
    leave();
    return false;
  }
  return true;
}

void CInstanceBus::leave() {
  if (m_socket >= 0) {
    close(m_socket);
    m_socket = -1;
    // Needs the folder descriptor, so it comes before that is closed.
    if (m_folder >= 0) unlinkat(m_folder, m_name.c_str(), 0);
  }
  if (m_folder >= 0) close(m_folder);
  m_folder = -1;
}

std::vector<pid_t> CInstanceBus::otherInstances() {
  std::vector<pid_t> found;
  if (m_folder < 0) return found;
  // closedir closes the descriptor it was given, so the listing gets a duplicate and m_folder
  // stays open.
  const int listing = dup(m_folder);
  if (listing < 0) return found;
  DIR* folder = fdopendir(listing);
  if (!folder) {
    close(listing);
    return found;
  }
  // The duplicate shares its read position with m_folder; without the rewind a second listing
  // would start where the last one ended.
  rewinddir(folder);
  while (dirent* entry = readdir(folder)) {
    if (!isProcessId(entry->d_name) || m_name == entry->d_name) continue;
    struct stat info {};
    if (fstatat(m_folder, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISSOCK(info.st_mode) ||
        info.st_uid != geteuid()) {
      continue;
    }
    sockaddr_un other{};
    socklen_t length = 0;
    if (!fillAddress(address(entry->d_name), other, length)) continue;
    const int probe = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (probe < 0) continue;
    // Connecting a datagram socket sends nothing to the other side; it only shows whether a
    // process still holds the socket.
    const int result = connect(probe, reinterpret_cast<sockaddr*>(&other), length);
    const int error = errno;
    close(probe);
    if (result == 0) {
      found.push_back(static_cast<pid_t>(std::strtol(entry->d_name, nullptr, 10)));
    } else if (error == ECONNREFUSED) {
      unlinkat(m_folder, entry->d_name, 0);
    }
  }
  closedir(folder);
  return found;
}

int CInstanceBus::post(const std::string& name, const std::string& object) {
  if (m_socket < 0) return 0;
  std::string notice = name;
  notice.push_back('\0');
  notice += object;
  int reached = 0;
  for (pid_t pid : otherInstances()) {
    sockaddr_un other{};
    socklen_t length = 0;
    if (!fillAddress(address(std::to_string(pid)), other, length)) continue;
    // Does not wait for a peer whose queue is full; that peer is left out of the count. The count
    // means notices queued, not notices read.
    if (sendto(m_socket, notice.data(), notice.size(), MSG_DONTWAIT | MSG_NOSIGNAL,
               reinterpret_cast<sockaddr*>(&other), length) == static_cast<ssize_t>(notice.size())) {
      ++reached;
    }
  }
  return reached;
}

bool CInstanceBus::wake() {
  if (m_socket < 0) return false;
  sockaddr_un own{};
  socklen_t length = 0;
  if (!fillAddress(address(m_name), own, length)) return false;
  // A lone NUL splits into an empty name and an empty object, which is how the receiver can tell a
  // wake from a posted notice.
  const char notice = '\0';
  return sendto(m_socket, &notice, 1, MSG_DONTWAIT | MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&own), length) == 1;
}

bool CInstanceBus::receive(int timeoutMilliseconds, std::string& name, std::string& object) {
  if (m_socket < 0) return false;
  pollfd waiting{m_socket, POLLIN, 0};
  for (;;) {
    const int ready = poll(&waiting, 1, timeoutMilliseconds);
    if (ready < 0 && errno == EINTR) continue;
    // Zero means the time ran out with nothing to read.
    if (ready <= 0) return false;
    char buffer[kMaxNotice];
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
    iovec part{buffer, sizeof buffer};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    const ssize_t size = recvmsg(m_socket, &message, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
    if (size < 0) {
      // The notice may be gone between poll and this read; waiting again is right then, as nothing
      // is wrong with the socket.
      if (errno == EAGAIN || errno == EINTR) continue;
      return false;
    }
    const cmsghdr* header = CMSG_FIRSTHDR(&message);
    // A notice that was cut to fit the buffer, or that comes without credentials, is dropped and
    // the wait goes on.
    if (!header || header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_CREDENTIALS ||
        (message.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) != 0) {
      continue;
    }
    ucred sender{};
    std::memcpy(&sender, CMSG_DATA(header), sizeof sender);
    // The kernel vouches for this user id, so notices from other accounts are ignored.
    if (sender.uid != geteuid()) continue;
    const std::string notice(buffer, static_cast<size_t>(size));
    // The first NUL ends the name and later ones stay in the object: "open", NUL, "42" gives split
    // 4, the name "open" and the object "42".
    const size_t split = notice.find('\0');
    if (split == std::string::npos) continue;
    name = notice.substr(0, split);
    object = notice.substr(split + 1);
    return true;
  }
}

}  // namespace platform
