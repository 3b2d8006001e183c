/*
 * Runs file system operations over SFTP sessions that a connection pool keeps per thread. A path
 * operation goes through singleRequest or retried, which open the session, run the request and
 * leave further attempts to CReconnect; a handle operation uses the session of the thread that
 * owns the handle. The first session obtained also sets off a probe for append support, whose
 * verdict capabilities reports. Teardown goes from the background stat to the handles and then to
 * the connections.
 */
#include "storage/servers/sftp/CSshFileSystem.h"

#include <mutex>

#include "filesystem/createFileSystem.h"
#include "foundation/COperationFeedback.h"
#include "foundation/crypto.h"
#include "platform/threadid.h"
#include "storage/servers/sftp/ssherrors.h"

CSshFileSystem::CSshFileSystem()
    : CBaseFileSystem(SFileSystemClass{"CSshFileSystem", fstype_ftp, kCapabilitiesAppend}) {}

CSshFileSystem::~CSshFileSystem() {
  EErrorCode ignored;
  // The background stat works on this object, so it must end before the handles and connections
  // go.
  m_asyncStat.waitIfStarted(ignored);
  closeHandles(-1, ignored);
  destroy(ignored);
}

void CSshFileSystem::initilization(EErrorCode& status) {
  static std::once_flag once;
  static int result = 0;
  // libssh2_init changes global state and must not run in two threads at once. The result is kept,
  // so a failure is reported to every later caller too.
  std::call_once(once, [] { result = libssh2_init(0); });
  if (result != 0) {
    status.setFailuref("libssh2 initialization failed (%d)\n", result);
    return;
  }
  status.clear();
}

void CSshFileSystem::setup(const CStorageLocation& location, const TString& user, const TString& password) {
  {
    CTyLockGuard guard(m_lock);
    // The new location may be another server, so the append probe has to run again.
    m_bTested = false;
  }
  m_connections.m_user = user;
  m_connections.m_password = password;
  // The shelf's key for this storage's logins: never the password itself.
  TString digest;
  EErrorCode hashed;
  sha256Buffer(password.data(), static_cast<uint32_t>(password.length()), digest, hashed);
  // Server, user and password digest all enter the key, so a login made with another password is
  // not found under it.
  m_shelfKey = TString("%s\n%s\n", location.server().c_str(), user.c_str());
  // Without the unsigned cast a byte such as 0xAB could be sign-extended and print as "ffffffab".
  for (int32_t i = 0; i < digest.length(); ++i) m_shelfKey.appendFormat("%02x", static_cast<unsigned char>(digest[i]));
  if (hashed.isFailure()) m_shelfKey = TString();  // nothing is shelved or taken without a key
  CBaseFileSystem::setup(location, user, password);
}

void CSshFileSystem::setFeedback(COperationFeedback* feedback) {
  CBaseFileSystem::setFeedback(feedback);
  m_connections.m_feedback = feedback;
}

uint32_t CSshFileSystem::capabilities() {
  CTyLockGuard guard(m_lock);
  return m_bAppendSupported ? kCapabilitiesAppend : kCapabilitiesNoAppend;
}

// Makes openSession and sessionOfThread skip the append probe.
void CSshFileSystem::setTested() {
  CTyLockGuard guard(m_lock);
  m_bTested = true;
}

void CSshFileSystem::prepareThread(EErrorCode& status) {
  status.clear();
  SSshSession session;
  // Both tests are needed: openSession can answer true with a failed status when a session exists
  // but the probe failed.
  if (openSession(m_storageLocation.itemServer(location()), session, status) && status.isSuccess()) return;
  EErrorCode dropped;
  // The closing gets its own status, so the caller sees why the opening failed.
  m_connections.closeThreadSession(dropped);
}

void CSshFileSystem::destroyThread(EErrorCode& status) {
  status.clear();
  // Handles belong to their SSH session and must be closed while it still exists.
  closeHandles(platform::currentThreadId(), status);
  EErrorCode ended;
  m_connections.closeThreadSession(ended);
  status.add(ended);
  if (status.isFailure()) {
    status.addPrefix("cannot release thread, ");
  } else {
    status.clear();
  }
}

void CSshFileSystem::destroy(EErrorCode& status) {
  status.clear();
  m_reconnect.reset();
  {
    CTyLockGuard guard(m_lock);
    m_bTested = false;
    // Append counts as supported until a probe says otherwise.
    m_bAppendSupported = true;
  }
  EErrorCode step;
  m_asyncStat.waitIfStarted(step);
  status.add(step);
  step.clear();
  closeHandles(-1, step);
  // Only when every handle closed cleanly: a failed close may leave a request unfinished.
  const bool shelve = keepsLoginsAcrossDestroy() && !m_shelfKey.isEmpty() && step.m_level == EErrorCode::levelSuccess;
  status.add(step);
  step.clear();
  // Has to come before closeSessions, which ends the connections left in the pool.
  if (shelve) m_connections.shelveSessions(m_shelfKey);
  m_connections.closeSessions(step);
  status.add(step);
  if (status.isSuccess()) status.clear();
}

CBaseFileSystem* CSshFileSystem::clone() {
  auto* copy = new CSshFileSystem();
  // Only settings are handed over here; the copy opens its own sessions and handles.
  copy->setup(m_storageLocation, m_user, m_password);
  if (newItemsPrivate()) copy->keepNewItemsPrivate();
  if (keepsLoginsAcrossDestroy()) copy->keepLoginsAcrossDestroy();
  return copy;
}

void CSshFileSystem::ready(const TString& path, bool& ready, EErrorCode& status) {
  readyWithAsyncStat(m_asyncStat, this, path, ready, status);
}

// ---- sessions -------------------------------------------------------------------------------------

bool CSshFileSystem::openSession(const TString& server, SSshSession& session, EErrorCode& status) {
  // Tried first, so that the request below can find a shelved login instead of making a new one.
  if (keepsLoginsAcrossDestroy() && !m_shelfKey.isEmpty()) m_connections.takeShelvedSession(server, m_shelfKey);
  if (!m_connections.requestSshSession(server, session, status)) return false;
  CTyLockGuard guard(m_lock);
  if (m_bTested) return true;
  // Set before the probe, so that a probe step which opens a session returns above instead of
  // starting another probe. The lock is held throughout, so other threads wait here for the
  // verdict.
  m_bTested = true;
  probeOnce(status);
  // Asked for again because a retry during the probe may have replaced the connection read before
  // it.
  if (status.isSuccess()) return m_connections.requestSshSession(server, session, status);
  // A failed probe settles nothing; the next opening tries again.
  m_bTested = false;
  EErrorCode again;
  const bool found = m_connections.requestSshSession(server, session, again);
  status.add(again);
  return found;
}

void CSshFileSystem::probeOnce(EErrorCode& status) {
  // The run's verdict for this server, user and path, when another object has probed there already.
  TString key = location();
  key.append("\n");
  key.append(user());
  bool append = true;
  if (findSshProbeVerdict(key, append)) {
    m_bAppendSupported = append;
    status.clear();
    return;
  }
  probeAppend(status);
  // Only a completed probe is shared with other objects; after a failed one they probe for
  // themselves.
  if (status.isSuccess()) keepSshProbeVerdict(key, m_bAppendSupported);
}

bool CSshFileSystem::sessionOfThread(int32_t thread, SSshSession& session, EErrorCode& status) {
  // Looks up and never connects: a handle is tied to the session that opened it, so a new login
  // could not serve it.
  if (!m_connections.findThreadSession(thread, session, status)) return false;
  CTyLockGuard guard(m_lock);
  if (m_bTested) return true;
  m_bTested = true;
  probeOnce(status);
  if (status.isFailure()) m_bTested = false;
  return m_connections.findThreadSession(thread, session, status);
}

bool CSshFileSystem::handleSession(CHandleStorage<SSshHandle>& table, int32_t handle, const char* context,
                                   SSshHandle& entry, SSshSession& session, EErrorCode& status) {
  const EHandleLookup found = table.provideHandle(handle, entry, status);
  if (found == handle_missing) return false;
  if (found == handle_foreign) {
    const TString prefix("%s, ", context);
    status.addPrefix(prefix.c_str());
    return false;
  }
  // The owner's session is used, which need not be the calling thread's.
  return sessionOfThread(entry.m_owner, session, status);
}

void CSshFileSystem::retried(const TString& url, const TAttempt& operation, EErrorCode& status) {
  SReconnectAttempt step;
  step.category = reconnect_command;
  step.feedback = m_pFeedback;
  step.dropConnection = [this] {
    EErrorCode dropped;
    // This closes the thread's handles along with its connection, so the next attempt logs in
    // anew.
    destroyThread(dropped);
  };
  CReconnect::useNetworkProblemTexts(step);
  const TString server = m_storageLocation.itemServer(url);
  const TString path = m_storageLocation.itemPath(url);
  const EReconnectDecision ended = m_reconnect.retry(
      step,
      [&](EErrorCode& attempt) {
        // Each attempt starts without the failure of the one before.
        attempt.clear();
        SSshSession session;
        if (openSession(server, session, attempt) && attempt.isSuccess()) operation(session, path, attempt);
      },
      status);
  // Out of attempts, the connection stays; any other failure that stands gives it back.
  if (ended == reconnect_fail && step.maximum == 0) {
    EErrorCode dropped;
    destroyThread(dropped);
  }
}

void CSshFileSystem::singleRequest(const TString& path, const TString& context, const TRequest& request,
                                   EErrorCode& status) {
  retried(
      path,
      [&](const SSshSession& session, const TString& remote, EErrorCode& attempt) {
        const int result = request(session, remote, attempt);
        // `attempt` already holds the wait's failure and must not be overwritten.
        if (result == LIBSSH2_ERROR_EAGAIN) return;  // the wait failed
        // Zero and positive results, such as byte counts, are success; libssh2 errors are
        // negative.
        if (result >= 0) {
          attempt.clear();
          return;
        }
        // The text is taken from the session at once, before another libssh2 call can replace its
        // last error.
        setSshError(result, formatSshError("%s", session.m_session, session.m_sftp, context.c_str()), attempt);
      },
      status);
}

// ---- registration -----------------------------------------------------------------------------------

namespace {
CBaseFileSystem* makeSshFileSystem() { return new CSshFileSystem(); }
}  // namespace

void registerSshFileSystem() { registerFileSystemFactory("sftp://", &makeSshFileSystem); }
