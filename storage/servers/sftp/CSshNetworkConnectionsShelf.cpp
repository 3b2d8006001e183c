// The process's shelf of SFTP logins: a storage object that keeps its logins across `destroy`
// (CBaseFileSystem::keepLoginsAcrossDestroy) leaves its sound sessions here, and the next object of
// the same server, user and password takes them instead of logging in again. A login costs a key
// exchange and the server's password check, more than most of a run's requests together. Beside it,
// the append probe's verdicts, kept for the run in the same way.
#include <libssh2.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "net/CSession.h"
#include "platform/threadid.h"
#include "storage/servers/sftp/CSshNetworkConnections.h"
#include "storage/servers/sftp/ssherrors.h"

namespace {

constexpr auto kShelfLife = std::chrono::seconds(60);

struct SShelved {
  TString m_key;
  CSession* m_connection = nullptr;
  SSshSession m_ssh;
  std::chrono::steady_clock::time_point m_since;
};

struct SShelf {
  std::mutex m_lock;
  std::vector<SShelved> m_sessions;  // the newest last
  std::set<LIBSSH2_SESSION*> m_unsound;
  bool m_endRegistered = false;
};

// Never destroyed: the process's end (endShelf) may run after static destructors began.
SShelf& shelf() {
  static SShelf* made = new SShelf();
  return *made;
}

// The owner of shelved sessions meanwhile: libssh2's callbacks read the throttle's feedback and the
// password through the session's pool, and the pool that shelved it may be gone. No feedback, no
// password. Never destroyed, like the shelf.
CSshNetworkConnections& shelfOwner() {
  static CSshNetworkConnections* made = new CSshNetworkConnections();
  return *made;
}

void endShelved(SShelved& shelved) {
  EErrorCode ignored;
  closeSshSession(shelved.m_ssh, ignored);
  delete shelved.m_connection;  // closes the socket
}

void endShelf() {
  std::vector<SShelved> left;
  {
    std::lock_guard<std::mutex> guard(shelf().m_lock);
    left.swap(shelf().m_sessions);
  }
  for (SShelved& shelved : left) endShelved(shelved);
}

}  // namespace

void markSshSessionUnsound(LIBSSH2_SESSION* session) {
  if (!session) return;
  std::lock_guard<std::mutex> guard(shelf().m_lock);
  shelf().m_unsound.insert(session);
}

void forgetSshSessionUnsound(LIBSSH2_SESSION* session) {
  if (!session) return;
  std::lock_guard<std::mutex> guard(shelf().m_lock);
  shelf().m_unsound.erase(session);
}

void CSshNetworkConnections::shelveSessions(const TString& key) {
  CTyLockGuard guard(m_lock);
  std::vector<int32_t> moved;
  for (auto& node : m_sshSessions) {
    const SSshSession& ssh = node.m_value;
    CSession** connection = m_sessions.lookup(node.m_key);
    if (!connection || !*connection || !ssh.m_session || !ssh.m_sftp || ssh.m_bStatvfsPending) continue;
    if ((*connection)->m_socket.inputWaiting()) continue;
    std::lock_guard<std::mutex> shelfGuard(shelf().m_lock);
    if (shelf().m_unsound.erase(ssh.m_session) > 0) continue;  // closeSessions ends it
    *libssh2_session_abstract(ssh.m_session) = &shelfOwner();
    (*connection)->m_socket.setFeedback(nullptr);
    SShelved shelved;
    shelved.m_key = key;
    shelved.m_connection = *connection;
    shelved.m_ssh = ssh;
    shelved.m_since = std::chrono::steady_clock::now();
    shelf().m_sessions.push_back(shelved);
    if (!shelf().m_endRegistered) {
      shelf().m_endRegistered = true;
      std::atexit(&endShelf);
    }
    moved.push_back(node.m_key);
  }
  for (int32_t thread : moved) {
    m_sshSessions.removeKey(thread);
    m_sessions.removeKey(thread);
  }
}

bool CSshNetworkConnections::takeShelvedSession(const TString& server, const TString& key) {
  const int32_t thread = platform::currentThreadId();
  {
    CTyLockGuard guard(m_lock);
    if (m_sshSessions.lookup(thread)) return false;
    if (!m_server.isEmpty() && !(m_server == server)) return false;
  }
  std::vector<SShelved> stale;
  SShelved taken;
  {
    std::lock_guard<std::mutex> guard(shelf().m_lock);
    std::vector<SShelved>& all = shelf().m_sessions;
    if (all.empty()) return false;
    const auto now = std::chrono::steady_clock::now();
    for (size_t at = all.size(); at-- > 0;) {
      if (now - all[at].m_since > kShelfLife || all[at].m_connection->m_socket.inputWaiting()) {
        stale.push_back(all[at]);
        all.erase(all.begin() + static_cast<std::ptrdiff_t>(at));
        continue;
      }
      if (!taken.m_connection && all[at].m_key == key) {
        taken = all[at];
        all.erase(all.begin() + static_cast<std::ptrdiff_t>(at));
      }
    }
  }
  for (SShelved& old : stale) endShelved(old);
  if (!taken.m_connection) return false;

  CTyLockGuard guard(m_lock);
  CSession** slot = m_sessions.lookup(thread);
  const bool connected = slot && *slot && (*slot)->m_socket.isConnected();
  if (m_sshSessions.lookup(thread) || connected || (!m_server.isEmpty() && !(m_server == server))) {
    endShelved(taken);
    return false;
  }
  if (m_server.isEmpty()) m_server = server;
  if (slot) delete *slot;
  *libssh2_session_abstract(taken.m_ssh.m_session) = this;
  taken.m_connection->m_socket.setFeedback(m_feedback);
  m_sessions[thread] = taken.m_connection;
  m_sshSessions[thread] = taken.m_ssh;
  openLoginGate();
  return true;
}

namespace {

constexpr auto kVerdictLife = std::chrono::minutes(10);

struct SProbeVerdict {
  bool m_append = true;
  std::chrono::steady_clock::time_point m_since;
};

struct SVerdicts {
  std::mutex m_lock;
  std::map<std::string, SProbeVerdict> m_byKey;
};

// Never destroyed, like the shelf.
SVerdicts& verdicts() {
  static SVerdicts* made = new SVerdicts();
  return *made;
}

}  // namespace

bool findSshProbeVerdict(const TString& key, bool& append) {
  std::lock_guard<std::mutex> guard(verdicts().m_lock);
  const auto found = verdicts().m_byKey.find(std::string(key.c_str(), static_cast<size_t>(key.length())));
  if (found == verdicts().m_byKey.end()) return false;
  if (std::chrono::steady_clock::now() - found->second.m_since > kVerdictLife) {
    verdicts().m_byKey.erase(found);
    return false;
  }
  append = found->second.m_append;
  return true;
}

void keepSshProbeVerdict(const TString& key, bool append) {
  std::lock_guard<std::mutex> guard(verdicts().m_lock);
  SProbeVerdict& verdict = verdicts().m_byKey[std::string(key.c_str(), static_cast<size_t>(key.length()))];
  verdict.m_append = append;
  verdict.m_since = std::chrono::steady_clock::now();
}

int32_t CSshNetworkConnections::shelvedSessionCount() {
  std::lock_guard<std::mutex> guard(shelf().m_lock);
  return static_cast<int32_t>(shelf().m_sessions.size());
}

int32_t CSshNetworkConnections::unsoundSessionCount() {
  std::lock_guard<std::mutex> guard(shelf().m_lock);
  return static_cast<int32_t>(shelf().m_unsound.size());
}
