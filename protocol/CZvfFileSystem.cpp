/*
 * Turns file-system calls into request and answer pairs with wardend over the calling thread's
 * connection. A typical operation clears the status, gets the session's socket, builds both
 * records over local variables, lets exchange connect, send and receive, and ends in finish.
 * Callers get local handle numbers, which m_files and m_folders map to wardend's own; those hold
 * only on the connection that opened them, so the thread that opened a handle must also use and
 * close it. For that reason destroyThread and destroy close handles before they give up
 * connections.
 */
#include "protocol/CZvfFileSystem.h"

#include "filesystem/createFileSystem.h"
#include "foundation/tracelog.h"
#include "net/CSession.h"
#include "platform/paths.h"
#include "platform/threadid.h"
#include "protocol/answercommands.h"
#include "protocol/requestcommands.h"

namespace {

// How every operation ends: success clears the status, so that a note wardend sent with its answer
// does not reach the caller as the operation's result; a failure gets the operation's prefix where it
// has one.
void finish(EErrorCode& status, const char* failurePrefix) {
  if (status.isSuccess()) {
    status.clear();
  } else if (failurePrefix) {
    status.addPrefix(failurePrefix);
  }
}

}  // namespace

CZvfFileSystem::CZvfFileSystem() : CBaseFileSystem(SFileSystemClass{"CZvfFileSystem", fstype_remote}) {
  m_connections.m_port = platform::fixedPort(5642);
  m_connections.m_timeout = -1;
  m_connections.m_btls = false;
  m_connections.m_blocalHelper = true;
}

// The wait comes first because a running check still uses this object. closeHandles(-1) empties
// both tables, so the same step inside destroy finds nothing left to close. All results go into a
// status that is dropped, since a destructor has no caller to report to.
CZvfFileSystem::~CZvfFileSystem() {
  EErrorCode ignored;
  m_check.waitIfStarted(ignored);
  closeHandles(-1, ignored);
  destroy(ignored);
}

void CZvfFileSystem::setup(const CStorageLocation& location, const TString& user, const TString& password) {
  CBaseFileSystem::setup(location, user, password);
  // The handles are forgotten, not closed: nothing is sent to wardend. Numbers given out before
  // this call no longer lead to a remote handle, so close them before setting up again.
  m_folders.removeAll();
  m_files.removeAll();
  m_connections.m_user = user;
  m_connections.m_password = password;
  // Released connections stay logged in, so those of the former user must not be taken up again
  // once the user and password have changed.
  m_connections.forgetReleasedSessions();
}

void CZvfFileSystem::setFeedback(COperationFeedback* feedback) {
  CBaseFileSystem::setFeedback(feedback);
  m_connections.m_feedback = feedback;
}

// The copy has a pool and handle tables of its own, so handles of this object mean nothing to it.
// The port is copied separately because setup does not carry it. No feedback is handed over here.
CBaseFileSystem* CZvfFileSystem::clone() {
  auto* copy = new CZvfFileSystem();
  copy->m_connections.m_port = m_connections.m_port;
  copy->setup(m_storageLocation, m_user, m_password);
  // Without this, files and folders made through the copy would lose the private flag that
  // openFile and createFolder send.
  if (newItemsPrivate()) copy->keepNewItemsPrivate();
  return copy;
}

// ---- life ---------------------------------------------------------------------------------------

void CZvfFileSystem::closeTable(CHandleStorage<int32_t>& table, bool files, int32_t thread, EErrorCode& collected,
                                EErrorCode& status) {
  // Only the calling thread's handles can be closed: wardend's numbers belong to the connection that
  // opened them, and another thread's number sent over this thread's connection would name another
  // file or none. Those of other threads go with their connections (closeSessions).
  const int32_t me = platform::currentThreadId();
  // Both -1 and the caller's own id select the caller's handles. Any other id returns here with
  // both statuses untouched.
  if (thread != -1 && thread != me) return;
  // A snapshot is needed: each successful close below removes its entry from the table while the
  // loop is still running.
  const std::vector<int32_t> handles = table.handlesOf(me);
  int passes = 0;
  // From the newest to the oldest, each handle once: a close that keeps failing cannot hold up the
  // others, and a failed one stays in the table for a later call.
  for (auto it = handles.rbegin(); it != handles.rend(); ++it) {
    // The limit counts attempts, failed ones included. Exactly 10000 handles are all tried without
    // this error; with 10001, the oldest one is left and the failure goes straight into status.
    if (passes == 10000) {
      status.setFailure("close handler error - too many iterations. Tessaly internal error - ask support");
      break;
    }
    ++passes;
    // Each close gets a status of its own, because closeFile and closeFolder clear the one they
    // are given and would wipe out the results collected so far.
    EErrorCode closed;
    if (files) {
      closeFile(*it, false, closed);
    } else {
      closeFolder(*it, closed);
    }
    collected.add(closed);
    // The note is added after failed closes too, so it tells that a close was tried, not that it
    // worked.
    EErrorCode note;
    note.m_level = EErrorCode::levelNote;
    note.m_message = files ? TString("auto close file handle %i", *it) : TString("auto close folder handle %i", *it);
    collected.add(note);
  }
}

void CZvfFileSystem::closeHandles(int32_t thread, EErrorCode& status) {
  EErrorCode collected;
  closeTable(m_files, true, thread, collected, status);
  closeTable(m_folders, false, thread, collected, status);
  // Drops what closeTable left behind: handles of other threads and those whose close failed.
  // After a call for one thread the failed ones stay in the tables instead and can be tried again.
  if (thread == -1) {
    m_folders.removeAll();
    m_files.removeAll();
  }
  status.add(collected);
}

// Connects ahead of the thread's first operation, so a connection failure is reported here. A
// failure to get the session and a failure to connect both end in closing the thread's session.
void CZvfFileSystem::prepareThread(EErrorCode& status) {
  status.clear();
  if (sessionSocket(m_storageLocation.itemServer(location()), "cannot prepare thread, ", status)) {
    m_connections.connect(status);
  }
  if (status.isSuccess()) return;
  // The close gets a separate status so that its result cannot replace the failure being reported.
  EErrorCode dropped;
  m_connections.closeThreadSession(dropped);
}

void CZvfFileSystem::destroyThread(EErrorCode& status) {
  status.clear();
  // Must come before the connection is closed or released: the close requests travel over it, and
  // their result decides between the two below.
  closeHandles(platform::currentThreadId(), status);
  EErrorCode closed;
  // A connection whose handles all closed goes back to the pool logged in; one that may still hold
  // handles ends, so that wardend closes them.
  if (status.isFailure()) {
    m_connections.closeThreadSession(closed);
  } else {
    m_connections.releaseThreadSession(closed);
  }
  status.add(closed);
  if (status.isFailure()) status.addPrefix("cannot destroy zvf filesystem, ");
}

void CZvfFileSystem::destroy(EErrorCode& status) {
  status.clear();
  m_reconnect.reset();
  EErrorCode step;
  // The check was started on this object, so it has to end before the handles and sessions it may
  // be using are taken away.
  m_check.waitIfStarted(step);
  status.add(step);
  // Each step's result is merged and then cleared, so an early failure is reported once and does
  // not stop the later steps. Handles come before sessions because closing them needs the
  // connection.
  step.clear();
  closeHandles(-1, step);
  status.add(step);
  step.clear();
  m_connections.closeSessions(step);
  status.add(step);
  if (status.isFailure()) status.addPrefix("cannot destroy zvf filesystem, ");
}

void CZvfFileSystem::ready(const TString& path, bool& ready, EErrorCode& status) {
  // The stat started here runs by way of m_check, which is why destroy and the destructor wait for
  // it.
  readyWithAsyncStat(m_check, this, path, ready, status);
}

// ---- the exchange --------------------------------------------------------------------------------

CSocket* CZvfFileSystem::sessionSocket(const TString& server, const char* prefix, EErrorCode& status) {
  // Fetches the session without connecting it; exchange does that later. A null result means the
  // status already holds the failure with the prefix in front, so callers return at once and skip
  // finish, which could add the prefix a second time.
  CSession* session = m_connections.requestSession(server, status);
  if (status.isFailure()) {
    status.addPrefix(prefix);
    return nullptr;
  }
  return session->socket();
}

// Runs one request and its answer. True means wardend answered below failure level, and the status
// then holds the answer's level and message until finish clears them. False means the connection,
// the transport or wardend itself failed, and that failure has been added to the status. Callers
// use the answer's output variables only after true.
template <class TRequest, class TAnswer>
bool CZvfFileSystem::exchange(TRequest& request, TAnswer& answer, EErrorCode& status) {
  EErrorCode local;
  m_connections.connect(local);
  if (local.isFailure()) {
    status.add(local);
    return false;
  }
  request.send(local);
  if (local.isFailure()) {
    // A command that was cut off leaves the two ends out of step: the next answer read could
    // belong to this request. The mark keeps the connection from being used as a sound one, here
    // and after a failed receive.
    m_connections.markThreadSessionBroken();
    local.addPrefix("cannot send command: ");
    status.add(local);
    return false;
  }
  answer.receive(local);
  if (local.isFailure()) {
    m_connections.markThreadSessionBroken();
    local.addPrefix("cannot receive command: ");
    status.add(local);
    return false;
  }
  if (answer.m_level < EErrorCode::levelFailure) {
    status.m_level = answer.m_level;
    status.m_message = answer.m_message;
    return true;
  }
  // The answer arrived whole, so the connection is still in step and is not marked broken; only
  // the operation failed.
  answer.copyStatusTo(local);
  status.add(local);
  return false;
}

// ---- files ---------------------------------------------------------------------------------------

void CZvfFileSystem::openFile(const TString& path, bool read, bool overwrite, bool resume, bool forced,
                              int64_t offset, int32_t& handle, EErrorCode& status) {
  status.clear();
  // Callers see -1 unless wardend opened the file, so a failed open never leaves an old number in
  // the variable.
  handle = -1;
  CSocket* socket = sessionSocket(m_storageLocation.itemServer(path), "cannot open file, ", status);
  if (!socket) return;
  // The request and answer keep the addresses of these locals, so they must stay in scope until
  // exchange returns. The path is sent without its server part, which has already chosen the
  // session.
  TString sent = m_storageLocation.itemPath(path);
  uint8_t readFlag = read, overwriteFlag = overwrite, resumeFlag = resume;
  // A storage's file is made closed to other accounts by wardend itself, never opened up first.
  uint8_t flags = (forced ? kOpenForced : 0) | (!read && newItemsPrivate() ? kOpenPrivate : 0);
  int32_t remote = -1;
  COpenFileRequest request(socket, &sent, &readFlag, &overwriteFlag, &resumeFlag, &offset, &flags);
  COpenFileAnswer answer(socket, &remote);
  // The caller gets the table's number, not wardend's; provideHandle turns it back in the later
  // calls.
  if (exchange(request, answer, status)) handle = m_files.addHandle(remote);
  finish(status, nullptr);
}

void CZvfFileSystem::closeFile(const int32_t& handle, bool sync, EErrorCode& status) {
  status.clear();
  int32_t remote = -1;
  if (m_files.provideHandle(handle, remote, status) != handle_found) {
    status.addPrefix("cannot close file: ");
    return;
  }
  // A handle comes without a path, so the server is the one the pool already works with. The other
  // handle operations do the same.
  CSocket* socket = sessionSocket(m_connections.server(), "cannot close file, ", status);
  if (!socket) return;
  uint8_t syncFlag = sync;
  CCloseFileRequest request(socket, &remote, &syncFlag);
  CCloseFileAnswer answer(socket);
  if (exchange(request, answer, status)) {
    // The entry goes only after wardend has confirmed the close. After a failure the handle still
    // resolves, which lets flushFolder and closeTable try it again. A separate status keeps the
    // result of the removal apart from the answer's.
    EErrorCode removed;
    if (m_files.removeHandle(handle, removed) != handle_found) {
      status = removed;
      status.addPrefix("cannot close file: ");
      return;
    }
  }
  finish(status, nullptr);
}

void CZvfFileSystem::flushFolder(const TString& path, EErrorCode& status) {
  // wardend flushes the folder on its side: the folder opened for reading, closed with sync.
  int32_t handle = -1;
  // Opened for reading, so the private flag is not sent.
  openFile(path, true, false, false, false, -1, handle, status);
  if (status.isFailure()) {
    status.addPrefix("cannot flush folder, ");
    return;
  }
  closeFile(handle, true, status);
  if (status.isSuccess()) return;
  // The close with sync failed, so the handle may still be open on wardend's side. A second close
  // without sync releases it, and its own result is dropped to keep the first failure for the test
  // below.
  EErrorCode released;
  closeFile(handle, false, released);
  // A volume that keeps no folder flush answers EINVAL, which wardend reports in its text.
  if (status.m_message.find("(error 22)") >= 0) {
    status.clear();
    // Ends as a note and not as a failure, so a caller that flushes folders can carry on. The
    // level is set after the clear and finish is not called, since that would erase the note.
    status.m_level = EErrorCode::levelNote;
    status.m_message = TString("folder flushes are not supported on the volume of %s", path.c_str());
    return;
  }
  status.addPrefix("cannot flush folder, ");
}

void CZvfFileSystem::seekFile(const int32_t& handle, int64_t position, EErrorCode& status) {
  logMessage(kTraceCall, "seekFile: %i seek=%lli", handle, static_cast<long long>(position));
  status.clear();
  int32_t remote = -1;
  if (m_files.provideHandle(handle, remote, status) != handle_found) {
    status.addPrefix("cannot seek file: ");
    return;
  }
  CSocket* socket = sessionSocket(m_connections.server(), "cannot seek file, ", status);
  if (!socket) return;
  CSeekFileRequest request(socket, &remote, &position);
  CSeekFileAnswer answer(socket);
  // The returned bool is not needed: this operation has no output besides the status. The same
  // holds for the other calls that ignore it.
  exchange(request, answer, status);
  finish(status, nullptr);
}

void CZvfFileSystem::readFile(const int32_t& handle, int32_t size, TString& data, bool& endOfFile,
                              EErrorCode& status) {
  logMessage(kTraceCall, "readFile: %i size=%i", handle, size);
  status.clear();
  int32_t remote = -1;
  if (m_files.provideHandle(handle, remote, status) != handle_found) {
    status.addPrefix("cannot read file: ");
    return;
  }
  // Checked before the cast, since -1 would be asked for as 4294967295 bytes. The handle is looked
  // up first, so a bad handle is reported ahead of a bad size.
  if (size < 0) {
    status.setFailuref("cannot read file, negative size %i", size);
    return;
  }
  CSocket* socket = sessionSocket(m_connections.server(), "cannot read file, ", status);
  if (!socket) return;
  uint32_t wanted = static_cast<uint32_t>(size);
  uint8_t ended = 0;
  CReadFileRequest request(socket, &remote, &wanted);
  CReadFileAnswer answer(socket, &data, &ended);
  // endOfFile changes only on success. After a failure it keeps the caller's old value, so a read
  // loop must test the status before the flag.
  if (exchange(request, answer, status)) endOfFile = ended != 0;
  finish(status, nullptr);
}

void CZvfFileSystem::writeFile(const int32_t& handle, const TString& data, EErrorCode& status) {
  logMessage(kTraceCall, "writeFile: %i", handle);
  status.clear();
  int32_t remote = -1;
  if (m_files.provideHandle(handle, remote, status) != handle_found) {
    status.addPrefix("cannot write file, ");
    return;
  }
  CSocket* socket = sessionSocket(m_connections.server(), "cannot write file, ", status);
  if (!socket) return;
  // The request refers to the caller's bytes; it never changes them.
  CWriteFileRequest request(socket, &remote, const_cast<TString*>(&data));
  CWriteFileAnswer answer(socket);
  exchange(request, answer, status);
  finish(status, nullptr);
}

// Copies one block per call, and the caller repeats until finished is set. The data passes through
// this computer: a read exchange brings the block here and a write exchange sends it back. Both
// handles come from m_files, and each keeps its own position in its file.
void CZvfFileSystem::copyFile(const int32_t& source, const int32_t& target, int32_t blockSize, bool& finished,
                              EErrorCode& status) {
  logMessage(kTraceCall, "copyFileRemote: %i to %i buf_size = %i", source, target, blockSize);
  TString block;
  readFile(source, blockSize, block, finished, status);
  // The read has already set finished by now, so it can be true although this write fails; the
  // status decides whether the block was copied.
  if (status.isSuccess()) writeFile(target, block, status);
  if (status.isFailure()) {
    status.addPrefix("cannot copy file zvf: ");
    return;
  }
  status.clear();
}

void CZvfFileSystem::setStatNode(const int32_t&, const SNode&, EErrorCode& status) {
  // Refused locally; no request is sent and the handle is not looked up.
  status.setFailure("CZvfFileSys setStatNode not implemented");
}

// ---- folders -------------------------------------------------------------------------------------

void CZvfFileSystem::openFolder(const TString& path, int32_t& handle, EErrorCode& status) {
  logMessage(kTraceCall, "openFolder: %s", path.c_str());
  status.clear();
  // As in openFile, -1 stays in place unless the open succeeds. Folder numbers live in a table of
  // their own, so a folder handle must not be passed to the file calls.
  handle = -1;
  CSocket* socket = sessionSocket(m_storageLocation.itemServer(path), "cannot open folder, ", status);
  if (!socket) return;
  TString sent = m_storageLocation.itemPath(path);
  int32_t remote = -1;
  COpenFolderRequest request(socket, &sent);
  COpenFolderAnswer answer(socket, &remote);
  if (exchange(request, answer, status)) handle = m_folders.addHandle(remote);
  finish(status, nullptr);
}

void CZvfFileSystem::listFolder(const int32_t& handle, int32_t requestSize, list<TString>& names, bool& finished,
                                EErrorCode& status) {
  logMessage(kTraceCall, "listFolder: %i requestSize = %i", handle, requestSize);
  status.clear();
  int32_t remote = -1;
  if (m_folders.provideHandle(handle, remote, status) != handle_found) {
    status.addPrefix("cannot list folder, ");
    return;
  }
  CSocket* socket = sessionSocket(m_connections.server(), "cannot list folder, ", status);
  if (!socket) return;
  // A negative size is sent as 0 instead of being refused as in readFile; the cast alone would
  // turn -1 into 4294967295.
  uint32_t wanted = requestSize < 0 ? 0u : static_cast<uint32_t>(requestSize);
  uint8_t ended = 0;
  CListFolderRequest request(socket, &remote, &wanted);
  CListFolderAnswer answer(socket, &names, &ended);
  // finished is written only on success, so a listing loop has to stop on a failed status as well.
  if (exchange(request, answer, status)) finished = ended != 0;
  finish(status, nullptr);
}

void CZvfFileSystem::closeFolder(const int32_t& handle, EErrorCode& status) {
  logMessage(kTraceCall, "closeFolder: %i", handle);
  status.clear();
  int32_t remote = -1;
  if (m_folders.provideHandle(handle, remote, status) != handle_found) {
    status.addPrefix("cannot close folder, ");
    return;
  }
  CSocket* socket = sessionSocket(m_connections.server(), "cannot close folder, ", status);
  if (!socket) return;
  CCloseFolderRequest request(socket, &remote);
  CCloseFolderAnswer answer(socket);
  if (exchange(request, answer, status)) {
    EErrorCode removed;
    // Removed only after wardend's confirmation, so a folder whose close failed can be closed
    // again by its number.
    if (m_folders.removeHandle(handle, removed) != handle_found) {
      status = removed;
      status.addPrefix("cannot close folder, ");
      return;
    }
  }
  finish(status, nullptr);
}

// ---- nodes ---------------------------------------------------------------------------------------

void CZvfFileSystem::statNodeForced(const TString& path, SNode& node, bool& exists, bool forced,
                                    EErrorCode& status) {
  logMessage(kTraceCall, "statNode: %s", path.c_str());
  status.clear();
  CSocket* socket = sessionSocket(m_storageLocation.itemServer(path), "cannot stat node, ", status);
  if (!socket) return;
  TString sent = m_storageLocation.itemPath(path);
  uint8_t forcedFlag = forced;
  uint8_t found = 0;
  CStatNodeRequest request(socket, &sent, &forcedFlag);
  CStatNodeAnswer answer(socket, &node, &found);
  // exists keeps its old value when the exchange fails. A missing node is a success with exists
  // false, so "not there" and "could not ask" are told apart by the status.
  if (exchange(request, answer, status)) exists = found != 0;
  finish(status, nullptr);
}

void CZvfFileSystem::statNode(const TString& path, SNode& node, bool& exists, EErrorCode& status) {
  statNodeForced(path, node, exists, false, status);
}

void CZvfFileSystem::createFolder(const TString& path, bool& alreadyExisted, EErrorCode& status) {
  logMessage(kTraceCall, "createFolder: %s", path.c_str());
  status.clear();
  CSocket* socket = sessionSocket(m_storageLocation.itemServer(path), "cannot create folder, ", status);
  if (!socket) return;
  TString sent = m_storageLocation.itemPath(path);
  // A storage's folder is made closed to other accounts (0700) by wardend itself, never opened up first.
  uint8_t closed = newItemsPrivate() ? 1 : 0;
  uint8_t existed = 0;
  CCreateFolderRequest request(socket, &sent, &closed);
  CCreateFolderAnswer answer(socket, &existed);
  // An existing folder is reported through this flag, which is written only when wardend answers
  // with success.
  if (exchange(request, answer, status)) alreadyExisted = existed != 0;
  finish(status, nullptr);
}

void CZvfFileSystem::createLink(const TString& path, const TString& target, int32_t options, EErrorCode& status) {
  logMessage(kTraceCall, "createLink: %s target:%s", path.c_str(), target.c_str());
  status.clear();
  CSocket* socket = sessionSocket(m_storageLocation.itemServer(path), "cannot create link, ", status);
  if (!socket) return;
  TString sent = m_storageLocation.itemPath(path);
  // The target is sent exactly as given; only the link's own path is reduced to its item path. The
  // copy is there because the request takes the address of a changeable string.
  TString linkTarget = target;
  CCreateLinkRequest request(socket, &sent, &linkTarget, &options);
  CCreateLinkAnswer answer(socket);
  exchange(request, answer, status);
  finish(status, nullptr);
}

void CZvfFileSystem::statLinkTarget(const TString& path, TString& target, int32_t& options, EErrorCode& status) {
  logMessage(kTraceCall, "statLinkTarget: %s", path.c_str());
  status.clear();
  CSocket* socket = sessionSocket(m_storageLocation.itemServer(path), "cannot stat link target, ", status);
  if (!socket) return;
  TString sent = m_storageLocation.itemPath(path);
  CStatLinkTargetRequest request(socket, &sent);
  // The answer gets the caller's own variables and not locals, so look at them only after a
  // successful status.
  CStatLinkTargetAnswer answer(socket, &target, &options);
  exchange(request, answer, status);
  finish(status, nullptr);
}

void CZvfFileSystem::deleteFile(const TString& path, bool mustExist, EErrorCode& status) {
  logMessage(kTraceCall, "deleteFile: %s", path.c_str());
  status.clear();
  CSocket* socket = sessionSocket(m_storageLocation.itemServer(path), "cannot delete file, ", status);
  if (!socket) return;
  TString sent = m_storageLocation.itemPath(path);
  // Whether a missing file counts as a failure is left to wardend; the flag is just passed on, and
  // no stat is made beforehand.
  uint8_t must = mustExist;
  CDeleteFileRequest request(socket, &sent, &must);
  CDeleteFileAnswer answer(socket);
  exchange(request, answer, status);
  finish(status, nullptr);
}

void CZvfFileSystem::deleteNode(const TString& path, bool mustExist, EErrorCode& status) {
  logMessage(kTraceCall, "deleteNode: %s", path.c_str());
  status.clear();
  CSocket* socket = sessionSocket(m_storageLocation.itemServer(path), "cannot delete node, ", status);
  if (!socket) return;
  TString sent = m_storageLocation.itemPath(path);
  // Sent along for wardend to apply, as in deleteFile, which uses a different request.
  uint8_t must = mustExist;
  CDeleteNodeRequest request(socket, &sent, &must);
  CDeleteNodeAnswer answer(socket);
  exchange(request, answer, status);
  finish(status, nullptr);
}

void CZvfFileSystem::renameNode(const TString& source, const TString& target, EErrorCode& status) {
  logMessage(kTraceCall, "rename node: %s to %s", source.c_str(), target.c_str());
  status.clear();
  const TString server = m_storageLocation.itemServer(source);
  // Both paths travel over the source's connection: a target on another server would be renamed there.
  if (m_storageLocation.itemServer(target) != server) {
    status.setFailuref("cannot rename node, %s and %s are on different servers", source.c_str(), target.c_str());
    return;
  }
  CSocket* socket = sessionSocket(server, "cannot rename node, ", status);
  if (!socket) return;
  TString from = m_storageLocation.itemPath(source), to = m_storageLocation.itemPath(target);
  CRenameNodeRequest request(socket, &from, &to);
  CRenameNodeAnswer answer(socket);
  exchange(request, answer, status);
  finish(status, nullptr);
}

void CZvfFileSystem::getAttr(const TString& path, SAttributes& attributes, EErrorCode& status) {
  logMessage(kTraceCall, "GetAttr: %s", path.c_str());
  status.clear();
  CSocket* socket = sessionSocket(m_storageLocation.itemServer(path), "cannot get attr, ", status);
  if (!socket) return;
  TString sent = m_storageLocation.itemPath(path);
  // The answer's maps are read whole; the caller's keys that wardend does not set stay.
  SAttributes read;
  CGetAttrRequest request(socket, &sent);
  CGetAttrAnswer answer(socket, &read);
  if (exchange(request, answer, status)) {
    // Merges key by key. A caller holding a=1 and b=2 that receives b=3 and c=4 ends with a=1, b=3
    // and c=4. After a failed exchange the caller's maps are unchanged.
    for (auto& node : read.attributes) attributes.attributes[node.m_key] = node.m_value;
    for (auto& node : read.extendedAttributes) attributes.extendedAttributes[node.m_key] = node.m_value;
  }
  finish(status, nullptr);
}

void CZvfFileSystem::setAttr(const TString& path, const SAttributes& attributes, EErrorCode& status) {
  logMessage(kTraceCall, "SetAttr: %s", path.c_str());
  status.clear();
  CSocket* socket = sessionSocket(m_storageLocation.itemServer(path), "cannot set attr, ", status);
  if (!socket) return;
  TString sent = m_storageLocation.itemPath(path);
  // A copy, because the request takes the address of a changeable record while the caller's is
  // const.
  SAttributes record = attributes;
  CSetAttrRequest request(socket, &sent, &record);
  CSetAttrAnswer answer(socket);
  exchange(request, answer, status);
  finish(status, nullptr);
}

// ---- volumes -------------------------------------------------------------------------------------

void CZvfFileSystem::getMountPoints(const TString& root, list<TString>& mountPoints, list<int32_t>& devices,
                                    EErrorCode& status) {
  status.clear();
  const TString server = m_storageLocation.itemServer(root);
  CSocket* socket = sessionSocket(server, "cannot get mount points, ", status);
  if (!socket) return;
  CGetMountPointsRequest request(socket);
  CGetMountPointsAnswer answer(socket, &mountPoints, &devices);
  if (exchange(request, answer, status) && server != "localhost") {
    for (TString& entry : mountPoints) entry = TString("zvf://%s/%s", server.c_str(), entry.c_str());
  }
  finish(status, nullptr);
}

void CZvfFileSystem::statMountPoint(const TString& path, map<TString, TString>& attributes, EErrorCode& status) {
  status.clear();
  CSocket* socket = sessionSocket(m_storageLocation.itemServer(path), "cannot stat mount point, ", status);
  if (!socket) return;
  TString sent = m_storageLocation.itemPath(path);
  CStatMountPointRequest request(socket, &sent);
  CStatMountPointAnswer answer(socket, &attributes);
  exchange(request, answer, status);
  finish(status, nullptr);
}

void CZvfFileSystem::truncateFile(const TString& path, int64_t size, EErrorCode& status) {
  logMessage(kTraceCall, "truncateFile: %s seek=%lli", path.c_str(), static_cast<long long>(size));
  status.clear();
  CSocket* socket = sessionSocket(m_storageLocation.itemServer(path), "cannot truncate file, ", status);
  if (!socket) return;
  TString sent = m_storageLocation.itemPath(path);
  // Works by path and needs no open handle; the size is sent as given, without a range check here.
  CTruncateFileRequest request(socket, &sent, &size);
  CTruncateFileAnswer answer(socket);
  exchange(request, answer, status);
  finish(status, nullptr);
}

void CZvfFileSystem::tmpFolder(const TString&, TString&, EErrorCode& status) {
  // Refused without asking wardend; the output text is not touched.
  status.setFailure("CZvfFileSystem does not support tmpFolder");
}

void CZvfFileSystem::makeBootable(const TString& volume, const TString& sourceRoot, EErrorCode& status) {
  logMessage(kTraceCall, "makeBottalbe: %s", volume.c_str());
  status.clear();
  // One text serves both failure routes: sessionSocket puts it in front when there is no session,
  // finish when the exchange fails. As the first route returns early, it appears once.
  const char* prefix = "cannot make volume bootable, ";
  CSocket* socket = sessionSocket(m_storageLocation.itemServer(volume), prefix, status);
  if (!socket) return;
  TString sent = m_storageLocation.itemPath(volume);
  // The source root is sent as given, without the itemPath step applied to the volume.
  TString second = sourceRoot;
  CBootableRequest request(socket, &sent, &second);
  CBootableAnswer answer(socket);
  exchange(request, answer, status);
  finish(status, prefix);
}

void CZvfFileSystem::respectOwnership(const TString& volume, EErrorCode& status) {
  logMessage(kTraceCall, "respectOwnership: %s", volume.c_str());
  status.clear();
  const char* prefix = "cannot make volume respect ownership, ";
  CSocket* socket = sessionSocket(m_storageLocation.itemServer(volume), prefix, status);
  if (!socket) return;
  TString sent = m_storageLocation.itemPath(volume);
  CRespectOwnershipRequest request(socket, &sent);
  CRespectOwnershipAnswer answer(socket);
  exchange(request, answer, status);
  finish(status, prefix);
}

// ---- remote-computer operations, passed on unchanged --------------------------------------------

void CZvfFileSystem::impersonate(const TString& path, const TString& domain, const TString& account,
                                 const TString& secret, int64_t flags, EErrorCode& status) {
  // The trace line names the domain only, which keeps the account and the secret out of the log.
  // Keep it that way when changing the text.
  logMessage(kTraceCall, "impersonate: %s", domain.c_str());
  status.clear();
  const char* prefix = "cannot impersonate, ";
  CSocket* socket = sessionSocket(m_storageLocation.itemServer(path), prefix, status);
  if (!socket) return;
  TString sent = m_storageLocation.itemPath(path);
  // Copies again, since the request takes changeable strings; they include the secret and last
  // until this call returns.
  TString b = domain, c = account, d = secret;
  CImpersonateRequest request(socket, &sent, &b, &c, &d, &flags);
  CImpersonateAnswer answer(socket);
  // The connection now acts for another account: it must not serve another thread after this one.
  m_connections.markThreadSessionBroken();
  exchange(request, answer, status);
  finish(status, prefix);
}

void CZvfFileSystem::getSimpleAttr(const TString& path, map<TString, TString>& attributes, EErrorCode& status) {
  logMessage(kTraceCall, "GetAttr: %s", path.c_str());
  status.clear();
  CSocket* socket = sessionSocket(m_storageLocation.itemServer(path), "cannot get attr, ", status);
  if (!socket) return;
  TString sent = m_storageLocation.itemPath(path);
  CGetSimpleAttrRequest request(socket, &sent);
  // Unlike getAttr, the answer is given the caller's map directly, with no merge step in between.
  CGetSimpleAttrAnswer answer(socket, &attributes);
  exchange(request, answer, status);
  finish(status, nullptr);
}

void CZvfFileSystem::listStreams(const TString& path, list<TString>& streams, EErrorCode& status) {
  logMessage(kTraceCall, "listStreams: %s", path.c_str());
  status.clear();
  // A session failure has the same prefix here as in getAttr, getSimpleAttr and getAcl, so the
  // text alone does not tell which of the four calls failed.
  CSocket* socket = sessionSocket(m_storageLocation.itemServer(path), "cannot get attr, ", status);
  if (!socket) return;
  TString sent = m_storageLocation.itemPath(path);
  CListStreamsRequest request(socket, &sent);
  CListStreamsAnswer answer(socket, &streams);
  exchange(request, answer, status);
  finish(status, nullptr);
}

void CZvfFileSystem::getAcl(const TString& path, TString& owner, TString& group, TString& accessList,
                            EErrorCode& status) {
  logMessage(kTraceCall, "getAcl: %s", path.c_str());
  status.clear();
  CSocket* socket = sessionSocket(m_storageLocation.itemServer(path), "cannot get attr, ", status);
  if (!socket) return;
  TString sent = m_storageLocation.itemPath(path);
  CGetAclRequest request(socket, &sent);
  // The three texts are filled by one answer, so owner, group and list come from a single request.
  CGetAclAnswer answer(socket, &owner, &group, &accessList);
  exchange(request, answer, status);
  finish(status, nullptr);
}

void CZvfFileSystem::nextUsn(const TString& path, int64_t& journalId, int64_t& nextNumber, EErrorCode& status) {
  logMessage(kTraceCall, "nextUsn: %s", path.c_str());
  status.clear();
  const char* prefix = "cannot nextUsn, ";
  CSocket* socket = sessionSocket(m_storageLocation.itemServer(path), prefix, status);
  if (!socket) return;
  TString sent = m_storageLocation.itemPath(path);
  CNextUsnRequest request(socket, &sent);
  // Both numbers come from one answer, so they belong together; use them only after a successful
  // status.
  CNextUsnAnswer answer(socket, &journalId, &nextNumber);
  exchange(request, answer, status);
  finish(status, prefix);
}

void CZvfFileSystem::queryUsn(const TString& path, bool wait, int64_t journalId, int64_t from,
                              list<SUsnRecord>& records, int64_t& next, EErrorCode& status) {
  logMessage(kTraceCall, "queryUsn: %s", path.c_str());
  status.clear();
  const char* prefix = "cannot queryUsn, ";
  CSocket* socket = sessionSocket(m_storageLocation.itemServer(path), prefix, status);
  if (!socket) return;
  TString sent = m_storageLocation.itemPath(path);
  uint8_t waitFlag = wait;
  // The path and the wait byte are local copies, while journalId and from are the parameters
  // themselves; all four stay valid until the exchange ends.
  CQueryUsnRequest request(socket, &sent, &waitFlag, &journalId, &from);
  CQueryUsnAnswer answer(socket, &records, &next);
  exchange(request, answer, status);
  finish(status, prefix);
}

void CZvfFileSystem::fileId(const TString& path, SFileId& id, EErrorCode& status) {
  logMessage(kTraceCall, "fileId: %s", path.c_str());
  status.clear();
  const char* prefix = "cannot fileId, ";
  CSocket* socket = sessionSocket(m_storageLocation.itemServer(path), prefix, status);
  if (!socket) return;
  TString sent = m_storageLocation.itemPath(path);
  CFileIdRequest request(socket, &sent);
  CFileIdAnswer answer(socket, &id);
  // The id is written by the answer itself, so it has no meaning unless the status ends in
  // success.
  exchange(request, answer, status);
  finish(status, prefix);
}

// ---- registration --------------------------------------------------------------------------------

namespace {
// Hands out a bare new object, so whoever calls the factory takes over its ownership. It still
// needs setup before its first operation.
CBaseFileSystem* makeZvfFileSystem() { return new CZvfFileSystem(); }
}  // namespace

void registerZvfFileSystem() { registerFileSystemFactory("zvf://", &makeZvfFileSystem); }
