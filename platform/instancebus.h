// The running instances of the application for one account, and the notices they post to each other.
//
// The instances meet in a folder under the account's home, "~/.tessaly-instances" (platform/paths.h).
// The folder must be a real folder (no link), owned by this process's user and closed to everyone
// else (mode 0700); it is made that way when it is missing, and refused otherwise, so that no other
// account can list, reach or plant instances there. Each instance binds a datagram socket in it named
// after its process id. A socket that answers is a running instance; one nobody listens on any more
// (its process ended without leaving) is removed when it is found.
//
// A notice is one datagram: its name, a NUL byte and its object text. The receiver learns the
// sender's ids from the kernel and drops every notice from another user id, so no account can make
// another's instances do anything. Sending never blocks: a notice to an instance whose queue is
// full (a stopped process) is dropped, and the sender asks again later.
//
// Threads: one object belongs to one thread at a time, except `receive`, which one other thread may
// call while the owner posts and lists.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace platform {

// The folder's fixed path text.
extern const char* const kInstanceFolder;

class CInstanceBus {
 public:
  CInstanceBus() = default;
  ~CInstanceBus();
  CInstanceBus(const CInstanceBus&) = delete;
  CInstanceBus& operator=(const CInstanceBus&) = delete;

  // Opens the folder (making it when missing) and binds this process's socket, replacing a stale one
  // of the same name. False with `reason` when the folder is another's, open to others or no folder,
  // or the socket cannot be bound; nothing is left behind then.
  bool join(std::string& reason);
  // Removes this process's socket and closes the folder. Also done by the destructor.
  void leave();
  bool joined() const { return m_socket >= 0; }

  // The process ids of the other running instances, in no order. Removes stale sockets on the way.
  // Only sockets owned by this process's user count. Empty when the bus was not joined.
  std::vector<pid_t> otherInstances();

  // Sends the notice to every other running instance. Answers how many it reached.
  int post(const std::string& name, const std::string& object);

  // Sends this process's own socket an empty notice (empty name and object), so that a thread waiting
  // in `receive` returns at once instead of at the end of its time-out. False when the bus is not
  // joined or the notice could not be queued. Any thread.
  bool wake();

  // Waits up to `timeoutMilliseconds` for a notice from this user's processes (others' are dropped
  // and the wait goes on). True with its parts when one came; false on the time-out or when the bus
  // is closed.
  bool receive(int timeoutMilliseconds, std::string& name, std::string& object);

 private:
  // "/proc/self/fd/<folder>/<name>": the socket's address through the opened folder, so a long home
  // path fits and a folder swapped after the check is never used.
  std::string address(const std::string& name) const;

  int m_folder = -1;
  int m_socket = -1;
  std::string m_name;
};

}  // namespace platform
