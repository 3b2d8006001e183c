#include "tests/support/LoopbackServer.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <set>

namespace testsupport {

CLoopbackServer::CLoopbackServer(const std::string& address, Handler handler, int port, Handler accepted)
    : m_handler(std::move(handler)), m_onAccepted(std::move(accepted)) {
  m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int on = 1;
  setsockopt(m_listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, address.c_str(), &a.sin_addr);
  if (bind(m_listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(m_listener, 64) != 0) abort();
  socklen_t len = sizeof a;
  getsockname(m_listener, reinterpret_cast<sockaddr*>(&a), &len);
  m_port = ntohs(a.sin_port);
  m_acceptThread = std::thread([this] { acceptLoop(); });
}

CLoopbackServer::~CLoopbackServer() {
  m_stop = true;
  m_acceptThread.join();
  ::close(m_listener);
  std::lock_guard<std::mutex> guard(m_lock);
  for (auto& t : m_workers) t.join();
}

void CLoopbackServer::acceptLoop() {
  while (!m_stop) {
    pollfd p{m_listener, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    const int fd = accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    ++m_accepted;
    if (m_onAccepted) m_onAccepted(fd);
    std::lock_guard<std::mutex> guard(m_lock);
    m_workers.emplace_back([this, fd] {
      m_handler(fd);
      ::close(fd);
    });
  }
}

bool sendAllBytes(int descriptor, const void* bytes, size_t length) {
  const char* p = static_cast<const char*>(bytes);
  while (length > 0) {
    const ssize_t n = ::send(descriptor, p, length, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

bool receiveAllBytes(int descriptor, void* bytes, size_t length) {
  char* p = static_cast<char*>(bytes);
  while (length > 0) {
    const ssize_t n = recv(descriptor, p, length, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

std::string receiveUntilClosed(int descriptor) {
  std::string all;
  char buffer[65536];
  for (;;) {
    const ssize_t n = recv(descriptor, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return all;
    all.append(buffer, static_cast<size_t>(n));
  }
}

namespace {

// The ports the system hands out to sockets bound to port 0, which every outgoing connection takes
// its own port from.
void ephemeralRange(int& low, int& high) {
  low = 32768;
  high = 60999;
  if (FILE* file = std::fopen("/proc/sys/net/ipv4/ip_local_port_range", "re")) {
    if (std::fscanf(file, "%d %d", &low, &high) != 2) {
      low = 32768;
      high = 60999;
    }
    std::fclose(file);
  }
}

// Whether no socket of any address has `port` bound now, not even a closed connection's wait.
bool portFree(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  a.sin_port = htons(static_cast<uint16_t>(port));
  const bool free = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return free;
}

// Test processes of every checkout on this computer share one file, in which each holds a lock on the
// byte numbered as each port it took. The locks belong to the open file, which this process keeps to
// its end, so the kernel gives them back whatever way the process ends.
constexpr const char* kPortLocks = "/tmp/tessaly-test-ports.locks";

class CPortReservations {
 public:
  CPortReservations() {
    openLocks();
    int low = 0, high = 0;
    ephemeralRange(low, high);
    // Clear of the ports services are known by, and of the ephemeral range; the side of it with more
    // room, or any unprivileged port when the ephemeral range leaves too little.
    constexpr int kFirst = 10000, kLast = 65535;
    if (low - kFirst >= kLast - high) {
      m_first = kFirst;
      m_last = low - 1;
    } else {
      m_first = high + 1;
      m_last = kLast;
    }
    if (m_last - m_first < 1000) {
      m_first = kFirst;
      m_last = kLast;
    }
    // Processes started together begin their search apart.
    m_next = m_first + static_cast<int>((static_cast<unsigned>(getpid()) * 2654435761u) %
                                        static_cast<unsigned>(m_last - m_first + 1));
  }

  int take() {
    std::lock_guard<std::mutex> guard(m_lock);
    // A forked child shares the parent's open file and so its locks: it takes locks of its own.
    if (m_owner != getpid()) {
      if (m_locks >= 0) ::close(m_locks);
      openLocks();
    }
    for (int tried = 0; tried <= m_last - m_first; ++tried) {
      const int port = m_next;
      m_next = m_next == m_last ? m_first : m_next + 1;
      if (m_taken.count(port) || !reserve(port)) continue;
      m_taken.insert(port);  // kept even when in use by another program: it then stays passed over
      if (portFree(port)) return port;
    }
    return 0;
  }

 private:
  void openLocks() {
    m_owner = getpid();
    // Opened before created: a sticky /tmp refuses O_CREAT on another account's file.
    m_locks = ::open(kPortLocks, O_RDWR | O_CLOEXEC);
    if (m_locks < 0 && errno == ENOENT) {
      m_locks = ::open(kPortLocks, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (m_locks >= 0) fchmod(m_locks, 0666);
      else if (errno == EEXIST) m_locks = ::open(kPortLocks, O_RDWR | O_CLOEXEC);
    }
  }

  // Whether this process now holds the port's lock (or there is no lock file to share).
  bool reserve(int port) const {
    if (m_locks < 0) return true;
    struct flock range {};
    range.l_type = F_WRLCK;
    range.l_whence = SEEK_SET;
    range.l_start = port;
    range.l_len = 1;
    return fcntl(m_locks, F_OFD_SETLK, &range) == 0;
  }

  std::mutex m_lock;
  int m_locks = -1;
  pid_t m_owner = 0;
  int m_first = 0, m_last = 0, m_next = 0;
  std::set<int> m_taken;
};

}  // namespace

int unusedLoopbackPort() {
  static CPortReservations* reservations = new CPortReservations();  // for the process's life
  return reservations->take();
}

bool loopbackPortAccepts(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  const bool ok = fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  if (fd >= 0) ::close(fd);
  return ok;
}

int openDescriptorCount() {
  int count = 0;
  DIR* d = opendir("/proc/self/fd");
  if (!d) return -1;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    // The port reservations' file, opened on the first port taken, stays open to the process's end.
    char target[64];
    const ssize_t length = readlinkat(dirfd(d), e->d_name, target, sizeof target - 1);
    if (length > 0 && std::string(target, static_cast<size_t>(length)) == kPortLocks) continue;
    ++count;
  }
  closedir(d);
  return count - 1;  // the directory's own descriptor
}

}  // namespace testsupport
