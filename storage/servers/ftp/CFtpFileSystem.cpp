// The FTP file system object: life, capabilities, the retry rule, handles and the refused operations.
#include "storage/servers/ftp/CFtpFileSystem.h"

#include <cstring>

#include "filesystem/createFileSystem.h"
#include "foundation/unicode.h"
#include "platform/threadid.h"

namespace {

CBaseFileSystem* makeFtpFileSystem() { return new CFtpFileSystem(); }

// The path as a message may show it: line breaks and zero bytes as "?".
TString printablePath(const TString& path) {
  // Copied by length, because the path may hold zero bytes that would cut a C string short.
  TString out = TString::fromBytes(path.data(), path.length());
  char* bytes = out.prepareWrite(out.length());
  for (int32_t i = 0; i < out.length(); ++i)
    if (bytes[i] == '\r' || bytes[i] == '\n' || bytes[i] == '\0') bytes[i] = '?';
  return out;
}

}  // namespace

void registerFtpFileSystem() { registerFileSystemFactory("ftp://", &makeFtpFileSystem); }

CFtpFileSystem::CFtpFileSystem()
    : CBaseFileSystem(SFileSystemClass{"CFtpFileSystem", fstype_ftp, kFtpCapabilities}) {}

CFtpFileSystem::~CFtpFileSystem() {
  // The flag is set under the lock that ready() holds while it checks and starts, so no background
  // stat can begin after this point. Only then can destroy wait for the last one.
  m_asyncStat.m_lock.lock();
  m_asyncStat.m_bdoNotRun = true;
  m_asyncStat.m_lock.unlock();
  EErrorCode ignored;
  destroy(ignored);
  m_fileHandles.removeAll();
  m_folderHandles.removeAll();
}

void CFtpFileSystem::setup(const CStorageLocation& location, const TString& user, const TString& password) {
  CBaseFileSystem::setup(location, user, password);
  m_connections.m_user = user;
  m_connections.m_password = password;
  // A new location may be another server, so what was learned about the old one is dropped:
  // features count as supported again and the probe is due.
  CTyLockGuard guard(m_lock);
  m_bTested = false;
  m_bListLaSupported = true;
  m_bEpsvSupported = true;
  m_bRestSupported = true;
}

void CFtpFileSystem::setFeedback(COperationFeedback* feedback) {
  CBaseFileSystem::setFeedback(feedback);
  m_connections.m_feedback = feedback;
}

// The answer can change during the object's life, since restart support is assumed until
// m_bRestSupported is cleared.
uint32_t CFtpFileSystem::capabilities() {
  CTyLockGuard guard(m_lock);
  return m_bRestSupported ? kFtpCapabilities : kFtpCapabilitiesWithoutRest;
}

namespace {

// Drops the handles of `thread` (-1: every thread) from a table, each with its note ("auto close %s
// handle %i", level 1). Answers whether one of them was the calling thread's.
template <class T>
bool dropHandles(CHandleStorage<T>& table, int32_t thread, const char* kind, EErrorCode& status) {
  bool own = false;
  CHandleSweep<T> sweep(table);
  for (int32_t handle : table.handlesOf(thread)) {
    // Asked before removeHandle, while the table still knows the handle's owner.
    if (table.ownerOf(handle) == platform::currentThreadId()) own = true;
    EErrorCode removed;
    table.removeHandle(handle, removed);
    // A failed removal is noted and the sweep goes on with the remaining handles.
    status.add(removed);
    EErrorCode note;
    note.m_level = EErrorCode::levelNote;
    note.m_message.format("auto close %s handle %i", kind, handle);
    status.add(note);
  }
  return own;
}

}  // namespace

void CFtpFileSystem::closeHandles(int32_t thread, EErrorCode& status) {
  status.clear();
  const bool ownTransferDropped = dropHandles(m_fileHandles, thread, "file", status);
  // The result is not used: an open folder handle alone does not cost the thread its session.
  dropHandles(m_folderHandles, thread, "folder", status);
  // A transfer whose handle is gone can never be finished: its reply would come to the next command.
  if (ownTransferDropped) {
    EErrorCode closed;
    m_connections.closeThreadSession(closed);
    status.add(closed);
  }
}

void CFtpFileSystem::prepareThread(EErrorCode& status) {
  status.clear();
  threadSession(m_storageLocation.itemServer(location()), status);
  if (status.isSuccess()) return;
  // Kept apart from `status`, so the caller sees why the session failed and not how dropping it
  // went.
  EErrorCode dropped;
  m_connections.closeThreadSession(dropped);
}

void CFtpFileSystem::destroyThread(EErrorCode& status) {
  closeHandles(platform::currentThreadId(), status);
  if (status.isSuccess()) status.clear();
  EErrorCode closed;
  m_connections.closeThreadSession(closed);
  status.add(closed);
  if (status.isFailure()) status.addPrefix("cannot destroy ftp filesystem, ");
  else status.clear();
}

// The order matters: the background stat works on this object, so it is waited for before handles
// and sessions go. Each step runs even if the one before failed, and the failures are collected in
// `status`.
void CFtpFileSystem::destroy(EErrorCode& status) {
  status.clear();
  m_reconnect.reset();
  EErrorCode step;
  m_asyncStat.waitIfStarted(step);
  status.add(step);
  step.clear();
  closeHandles(-1, step);
  // Only a failure is taken over; the "auto close" notes of a successful sweep are left out.
  if (step.isFailure()) status.add(step);
  step.clear();
  m_connections.closeSessions(step);
  status.add(step);
  if (status.isFailure()) status.addPrefix("cannot destroy ftp filesystem, ");
  else status.clear();
  clearFolderCache();
}

// The copy gets location, user and password only. It opens its own sessions, learns the server's
// features anew and has no feedback until one is set.
CBaseFileSystem* CFtpFileSystem::clone() {
  CFtpFileSystem* copy = new CFtpFileSystem();
  copy->setup(m_storageLocation, m_user, m_password);
  return copy;
}

void CFtpFileSystem::ready(const TString& path, bool& ready, EErrorCode& status) {
  // Held across both the check and the start, so the destructor can't set the flag between them.
  CTyLockGuard guard(m_asyncStat.m_lock);
  if (m_asyncStat.m_bdoNotRun) {
    status.setFailure("do not run");
    return;
  }
  readyWithAsyncStat(m_asyncStat, this, path, ready, status);
}

// Accepts the node and ignores it, so callers need no special case for FTP.
void CFtpFileSystem::setStatNode(const int32_t& handle, const SNode& node, EErrorCode& status) {
  (void)handle;
  (void)node;
  status.clear();
}

void CFtpFileSystem::giveConnectionsBack() {
  EErrorCode ignored;
  m_connections.closeThreadSession(ignored);
}

// An FTP command ends at its line break, so a path holding one would be sent as two commands.
// memchr is given the length because a C-string search would stop at the zero byte it has to find.
bool CFtpFileSystem::refuseLineBreaks(const TString& path, EErrorCode& status) {
  if (memchr(path.data(), '\r', static_cast<size_t>(path.length())) ||
      memchr(path.data(), '\n', static_cast<size_t>(path.length())) ||
      memchr(path.data(), '\0', static_cast<size_t>(path.length()))) {
    status.setFailuref("ftp path contains a line break: %s", printablePath(path).c_str());
    return false;
  }
  return true;
}

// The path is checked as given, before normalizing and before the session is touched, so a refused
// one causes no traffic. On false, `status` holds the reason.
bool CFtpFileSystem::beginPathOperation(const TString& path, TString& normalized, EErrorCode& status) {
  if (!refuseLineBreaks(path, status)) return false;
  normalizeName(path, normalized, status);
  if (status.isFailure()) return false;
  checkSession(normalized, status);
  return status.isSuccess();
}

// `attempt` may run more than once, so it must be repeatable from its start and get its session
// anew each time.
void CFtpFileSystem::retryCommand(const std::function<void(EErrorCode&)>& attempt, EErrorCode& status) {
  SReconnectAttempt step;
  step.category = reconnect_command;
  step.feedback = m_pFeedback;
  // The folder cache goes with the connection, so the next attempt does not rely on listings from
  // before the break.
  step.dropConnection = [this] {
    giveConnectionsBack();
    clearFolderCache();
  };
  CReconnect::useNetworkProblemTexts(step);
  // `step.maximum` still being 0 afterwards tells that the policy was never asked.
  const EReconnectDecision decision = m_reconnect.retry(step, attempt, status);
  // When the attempts ran out (the policy was asked) the connections stay; every other final failure
  // gives them back.
  if (decision == reconnect_fail && step.maximum == 0) giveConnectionsBack();
}

// The copy inside the storage is refused in the plain wording.
void CFtpFileSystem::copyFile(const int32_t&, const int32_t&, int32_t, bool& finished, EErrorCode& status) {
  // Ends a caller's loop that copies until finished.
  finished = true;
  status.setFailure("operation is not supported");
}
