/*
 * Manages the connection side of a WebDAV file system: set-up, the one-time server test, the
 * calling thread's connection, handle clean-up and the retry rule. beginAttempt tests the server
 * if that has not been done and hands out the thread's dialog; underRetryRule runs an attempt
 * through m_reconnect and then decides whether the connection is given back. What is known about
 * the server sits in flags guarded by m_lock, which set-up and `destroy` put back to their
 * starting values.
 */
#include "storage/servers/webdav/CWebdavFileSystem.h"

#include "filesystem/createFileSystem.h"
#include "foundation/COperationFeedback.h"
#include "foundation/messagelevels.h"
#include "net/CHttpDialog.h"
#include "platform/threadid.h"

CWebdavFileSystem::CWebdavFileSystem()
    : CBaseFileSystem(SFileSystemClass{"CWebdavFileSystem", fstype_webdav, 0x1405F8}), m_connections(this) {}

CWebdavFileSystem::~CWebdavFileSystem() {
  EErrorCode ignored;
  destroy(ignored);
}

void CWebdavFileSystem::resetFlags() {
  CTyLockGuard guard(m_lock);
  m_bRangeSupported = true;
  m_bMoveUnencoded = false;
  m_bRawHref = false;
  // Makes the next beginAttempt test the server again.
  m_bTested = false;
}

void CWebdavFileSystem::setup(const CStorageLocation& location, const TString& user, const TString& password) {
  CBaseFileSystem::setup(location, user, password);
  m_connections.m_user = user;
  m_connections.m_password = password;
  m_connections.m_rootPath = location.path();
  CTyLockGuard guard(m_lock);
  // resetFlags takes m_lock again while it is held here, so the lock must be one that its owner
  // can enter twice.
  resetFlags();
  // The scheme is recognised in lower case only, as every storage URL.
  const bool tls = location.scheme() == "https://";
  m_connections.m_port = tls ? 443 : 80;
  m_connections.m_btls = tls;
}

void CWebdavFileSystem::setFeedback(COperationFeedback* feedback) {
  CBaseFileSystem::setFeedback(feedback);
  m_connections.m_feedback = feedback;
}

// Lets beginAttempt skip the server test until resetFlags takes the mark back.
void CWebdavFileSystem::setTested() {
  CTyLockGuard guard(m_lock);
  m_bTested = true;
}

bool CWebdavFileSystem::rangeSupported() {
  CTyLockGuard guard(m_lock);
  return m_bRangeSupported;
}
bool CWebdavFileSystem::moveUnencoded() {
  CTyLockGuard guard(m_lock);
  return m_bMoveUnencoded;
}
bool CWebdavFileSystem::rawHref() {
  CTyLockGuard guard(m_lock);
  return m_bRawHref;
}
bool CWebdavFileSystem::tested() {
  CTyLockGuard guard(m_lock);
  return m_bTested;
}

CBaseFileSystem* CWebdavFileSystem::clone() {
  CWebdavFileSystem* copy = new CWebdavFileSystem();
  // The copy gets the location and login but no handles or test result, so it tests the server
  // itself on first use.
  copy->setup(m_storageLocation, m_user, m_password);
  return copy;
}

// ---- connections ----------------------------------------------------------------------------------

void CWebdavFileSystem::giveConnectionBack() {
  EErrorCode ignored;
  m_connections.closeThreadSession(ignored);
}

void CWebdavFileSystem::connectionClosedByServer() {
  giveConnectionBack();
  if (m_pFeedback) m_pFeedback->messagef(kLevelFineDetail, "Connection closed by server, will reconnect");
}

namespace {

// Forgets the handles `thread` opened in one table, a note for each ("auto close %s handle %i").
template <class T>
void forgetHandles(CHandleStorage<T>& table, int32_t thread, const char* kind, EErrorCode& status) {
  CHandleSweep<T> sweep(table);
  for (int32_t handle : table.handlesOf(thread)) {
    EErrorCode removed;
    table.removeHandle(handle, removed);
    // A successful removal is added as a note, so `status` can carry text without being a failure.
    // destroyThread and `destroy` clear such a result before they merge it with others.
    EErrorCode note;
    note.m_level = EErrorCode::levelNote;
    note.m_message = TString("auto close %s handle %i", kind, handle);
    status.add(removed.isFailure() ? removed : note);
  }
}

}  // namespace

void CWebdavFileSystem::closeHandles(int32_t thread, EErrorCode& status) {
  // Nothing is told to the server: the caller gives the thread's connection back with its transfer.
  status.clear();
  forgetHandles(m_fileHandles, thread, "file", status);
  forgetHandles(m_folderHandles, thread, "folder", status);
}

void CWebdavFileSystem::prepareThread(EErrorCode& status) {
  status.clear();
  TString server;
  if (beginAttempt(location(), server, status) && status.isSuccess()) return;
  // The close gets its own status, so the caller still sees why the preparation failed.
  EErrorCode dropped;
  m_connections.closeThreadSession(dropped);
}

void CWebdavFileSystem::destroyThread(EErrorCode& status) {
  EErrorCode closed;
  closeHandles(platform::currentThreadId(), closed);
  if (closed.isSuccess()) closed.clear();
  EErrorCode session;
  // The session is closed even when closing the handles failed; both results are joined before the
  // failure test.
  m_connections.closeThreadSession(session);
  closed.add(session);
  if (closed.isFailure()) {
    status = closed;
    status.addPrefix("cannot release thread webdav file system, ");
    return;
  }
  status.clear();
}

void CWebdavFileSystem::destroy(EErrorCode& status) {
  m_reconnect.reset();
  status.clear();
  // The background stat was started with this object, so it has to end before the handles and
  // sessions it might use are taken away.
  m_asyncStat.waitIfStarted(status);
  EErrorCode closed;
  closeHandles(-1, closed);
  if (closed.isSuccess()) closed.clear();
  // A failed step does not stop the later ones. Their results are gathered, and the prefix is
  // added once at the end.
  status.add(closed);
  EErrorCode sessions;
  m_connections.closeSessions(sessions);
  status.add(sessions);
  resetFlags();
  if (status.isFailure()) {
    status.addPrefix("cannot destroy webdav filesystem, ");
    return;
  }
  status.clear();
}

// ---- the preamble and the retry rule ----------------------------------------------------------------

CHttpDialog* CWebdavFileSystem::beginAttempt(const TString& url, TString& server, EErrorCode& status) {
  // A server the connections are already bound to wins over the one named in `url`.
  auto serverText = [&] {
    const TString bound = m_connections.server();
    return bound.isEmpty() ? m_storageLocation.itemServer(url) : bound;
  };
  {
    CTyLockGuard guard(m_lock);
    server = serverText();
    if (!m_bTested) {
      // The other threads' first operations wait here for this one test.
      m_bTested = true;
      // m_bTested is already true here, so a beginAttempt reached from inside the test would not
      // start a second one.
      testFileSystem(status);
      if (status.isFailure()) {
        // Taking the mark back lets the next caller, perhaps a thread waiting for the lock, run
        // the test itself.
        m_bTested = false;
        return nullptr;
      }
    }
  }
  // Fetched with the block's lock released, so waiting for a connection here does not hold up
  // threads that only read the flags.
  CHttpDialog* dialog = m_connections.dialogForThread(server, status);
  if (status.isFailure()) return nullptr;
  CTyLockGuard guard(m_lock);
  // Read a second time, so that a server bound since the first reading is the one returned.
  server = serverText();
  return dialog;
}

void CWebdavFileSystem::underRetryRule(const std::function<void(EErrorCode& status, bool& keepAlive)>& attempt,
                                       EErrorCode& status, bool keepConnection) {
  SReconnectAttempt step;
  step.category = reconnect_command;
  step.feedback = m_pFeedback;
  step.dropConnection = [this] { giveConnectionBack(); };
  CReconnect::useNetworkProblemTexts(step);
  bool keepAlive = true;
  const EReconnectDecision decision = m_reconnect.retry(
      step,
      [&](EErrorCode& attemptStatus) {
        // Set back before each attempt, so that an earlier attempt's false does not cost a later
        // one its connection.
        keepAlive = true;
        attempt(attemptStatus, keepAlive);
      },
      status);
  if (decision == reconnect_again) {
    // The last attempt's keepAlive decides here: false gives the connection back, unless the
    // caller asked to hold on to it with `keepConnection`.
    if (!keepAlive && !keepConnection) connectionClosedByServer();
    return;
  }
  // Either the attempts ran out (the maximum was asked: "will NOT reconnect" was written) or the
  // failure is not one to repeat; a stop gave the connection back before its wait.
  if (decision == reconnect_fail) {
    // Both ways give the connection back. Only the second writes "will reconnect", which would
    // contradict the "will NOT reconnect" already written when the attempts ran out.
    if (step.maximum > 0) giveConnectionBack();
    else connectionClosedByServer();
  }
}

// ---- readiness ---------------------------------------------------------------------------------------

void CWebdavFileSystem::ready(const TString& path, bool& ready, EErrorCode& status) {
  // Uses the same m_asyncStat that `destroy` waits for, so a check still running delays the
  // release of this object.
  readyWithAsyncStat(m_asyncStat, this, path, ready, status);
}

// ---- registration -----------------------------------------------------------------------------------

namespace {
CBaseFileSystem* makeWebdavFileSystem() { return new CWebdavFileSystem(); }
}  // namespace

void registerWebdavFileSystem() { registerFileSystemFactory("http://", &makeWebdavFileSystem); }
