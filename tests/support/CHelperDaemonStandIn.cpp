/*
 * Runs a file system's operations on one dedicated worker thread and hands each result back to the
 * thread that asked. An operation first passes enter(), which records its name and lets the fault
 * hook end it; then any handle number is translated through m_files or m_folders, and onWorker()
 * lends the call to the worker and blocks until it is done. The handle tables are read and changed
 * on the calling thread, while file system operations run against m_inner on the worker. Because
 * m_inner is a separate object, calls it makes to itself are neither recorded nor hooked.
 * Operations not overridden here get the behaviour of CBaseFileSystem.
 */
#include "tests/support/CHelperDaemonStandIn.h"

#include "platform/threadid.h"

namespace testsupport {

// The constructor returns only after the worker has stored m_workerThread, so workerThread() can
// read it without a lock. The first block of the thread function uses the constructor's locals by
// reference; after it the worker touches members only, so it can outlive this call.
CHelperDaemonStandIn::CHelperDaemonStandIn() : CBaseFileSystem(SFileSystemClass{"CHelperDaemonStandIn", fstype_remote}) {
  std::mutex started;
  std::condition_variable ready;
  bool up = false;
  m_worker = std::thread([&, this] {
    {
      std::lock_guard<std::mutex> guard(started);
      m_workerThread = platform::currentThreadId();
      up = true;
      // Notified under the lock: the constructor cannot return (and destroy the event) before this ends.
      ready.notify_one();
    }
    std::unique_lock<std::mutex> lock(m_lock);
    for (;;) {
      // Both conditions on the work are needed: m_pWork stays set until the caller wakes up and
      // clears it, and m_bdone keeps the worker from running the same work twice in that gap.
      m_wake.wait(lock, [this] { return m_bstop || (m_pWork && !m_bdone); });
      if (m_bstop) return;
      const std::function<void()>* work = m_pWork;
      // The work runs without m_lock, so other threads can still read calls(), change the hook or
      // pass enter() during a long operation.
      lock.unlock();
      (*work)();
      lock.lock();
      m_bdone = true;
      // The caller in onWorker() and the worker wait on the same condition variable, each with its
      // own predicate, so everyone is woken and rechecks.
      m_wake.notify_all();
    }
  });
  std::unique_lock<std::mutex> lock(started);
  // The predicate covers a worker that signalled before this wait began: up is already true and
  // the wait ends at once.
  ready.wait(lock, [&] { return up; });
}

// The order matters: closing handles needs a live worker, so it comes before m_bstop is set. The
// join then ends the thread before the members it uses are destroyed.
CHelperDaemonStandIn::~CHelperDaemonStandIn() {
  EErrorCode ignored;
  closeHandles(-1, ignored);
  {
    std::lock_guard<std::mutex> guard(m_lock);
    m_bstop = true;
  }
  m_wake.notify_all();
  m_worker.join();
}

// m_callLock is held for the whole round trip, so m_pWork and m_bdone belong to one caller at a
// time. Only the address of the work is stored; that is enough because this method does not return
// until the work has run, which also keeps the locals captured by reference alive. Work must not
// call onWorker() itself: it would wait for a lock its own caller holds.
void CHelperDaemonStandIn::onWorker(const std::function<void()>& work) {
  std::lock_guard<std::mutex> call(m_callLock);
  std::unique_lock<std::mutex> lock(m_lock);
  m_pWork = &work;
  m_bdone = false;
  m_wake.notify_all();
  m_wake.wait(lock, [this] { return m_bdone; });
  m_pWork = nullptr;
}

// A call that has already copied the old hook in enter() still uses that one; later calls see the
// new one. An empty hook turns the faults off.
void CHelperDaemonStandIn::setFaultHook(FaultHook hook) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_fault = std::move(hook);
}

// Returns a copy, so the caller can go through it while other threads add names.
std::vector<std::string> CHelperDaemonStandIn::calls() {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_calls;
}

void CHelperDaemonStandIn::clearCalls() {
  std::lock_guard<std::mutex> guard(m_lock);
  m_calls.clear();
}

// The name is recorded before the hook is asked, so an operation the hook fails still appears in
// calls(). The hook is copied under the lock but run outside it, on the calling thread, and may
// therefore call calls() or setFaultHook(). Example: a hook answering true for "openFile" makes
// this return false, and openFile() ends with the hook's status and handle -1.
bool CHelperDaemonStandIn::enter(const char* operation, EErrorCode& status) {
  FaultHook hook;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    m_calls.push_back(operation);
    hook = m_fault;
  }
  return !(hook && hook(operation, status));
}

bool CHelperDaemonStandIn::innerHandle(CHandleStorage<int>& table, int32_t handle, int& inner, EErrorCode& status) {
  table.provideHandle(handle, inner, status);
  return status.isSuccess();
}

// ---- object ---------------------------------------------------------------------------------------

void CHelperDaemonStandIn::setup(const CStorageLocation& location, const TString& user, const TString& password) {
  m_files.removeAll();
  m_folders.removeAll();
  onWorker([&] { m_inner.setup(location, user, password); });
  // clone() builds its copy from the inherited location, user and password, so the base class is
  // set up as well as m_inner.
  CBaseFileSystem::setup(location, user, password);
}

void CHelperDaemonStandIn::setFeedback(COperationFeedback* feedback) {
  CBaseFileSystem::setFeedback(feedback);
  m_inner.setFeedback(feedback);
}

// Sweeps the files first, then the folders; thread -1 stands for the handles of all threads. It
// does not pass enter(), so it is neither recorded nor open to the fault hook. A failed close does
// not stop the sweep, its status is only collected. Two files and one folder open give three
// notes, the files' ones first.
void CHelperDaemonStandIn::closeHandles(int32_t thread, EErrorCode& status) {
  EErrorCode collecting;
  struct STable {
    CHandleStorage<int>* table;
    const char* note;
    bool file;
  } tables[] = {{&m_files, "auto close file handle %i", true}, {&m_folders, "auto close folder handle %i", false}};
  for (const STable& t : tables) {
    CHandleSweep<int> sweep(*t.table);
    int inner = -1;
    // The table is asked again after each removal, until it answers -1. The worker is released
    // between handles, so calls of other threads can come in between.
    for (int32_t handle = t.table->lastHandleOf(thread, &inner); handle != -1;
         handle = t.table->lastHandleOf(thread, &inner)) {
      EErrorCode closed;
      onWorker([&] {
        if (t.file)
          m_inner.closeFile(inner, false, closed);
        else
          m_inner.closeFolder(inner, closed);
      });
      EErrorCode removed;
      // Removed even when the close failed; otherwise the loop would be given the same handle
      // again.
      t.table->removeHandle(handle, removed);
      collecting.add(closed);
      EErrorCode note;
      note.m_level = EErrorCode::levelNote;
      note.m_message.format(t.note, handle);
      collecting.add(note);
    }
  }
  // Replaces whatever the caller's status held before.
  status = collecting;
}

void CHelperDaemonStandIn::destroyThread(EErrorCode& status) {
  if (!enter("destroyThread", status)) return;
  // The thread identity is taken here, on the calling thread; inside onWorker() it would be the
  // worker's, which owns none of these numbers.
  closeHandles(platform::currentThreadId(), status);
  // Drops the auto close notes after a successful sweep; after a failure they stay beside the
  // error.
  if (status.isSuccess()) status.clear();
}

// Closes the handles of all threads but leaves the worker running; only the destructor stops it.
void CHelperDaemonStandIn::destroy(EErrorCode& status) {
  if (!enter("destroy", status)) return;
  closeHandles(-1, status);
  if (status.isSuccess()) status.clear();
}

// The caller owns the result. Handles, recorded calls, fault hook and feedback are not carried
// over. The new worker is started from the thread that calls clone(), so it takes that thread's
// rights, not those of this object's worker.
CBaseFileSystem* CHelperDaemonStandIn::clone() {
  CHelperDaemonStandIn* copy = new CHelperDaemonStandIn();
  copy->setup(CStorageLocation(m_location), m_user, m_password);
  return copy;
}

// ---- handles --------------------------------------------------------------------------------------

void CHelperDaemonStandIn::openFile(const TString& path, bool read, bool overwrite, bool resume, bool forced,
                                    int64_t offset, int32_t& handle, EErrorCode& status) {
  // Set before enter(), so an open failed by the hook also answers -1.
  handle = -1;
  if (!enter("openFile", status)) return;
  int32_t inner = -1;
  onWorker([&] { m_inner.openFile(path, read, overwrite, resume, forced, offset, inner, status); });
  // Added on the calling thread, outside onWorker(), so that the number belongs to the caller and
  // destroyThread() can find it.
  if (status.isSuccess()) handle = m_files.addHandle(inner);
}

void CHelperDaemonStandIn::closeFile(const int32_t& handle, bool sync, EErrorCode& status) {
  if (!enter("closeFile", status)) return;
  int inner = -1;
  if (!innerHandle(m_files, handle, inner, status)) return;
  onWorker([&] { m_inner.closeFile(inner, sync, status); });
  // When the inner close fails the number stays in the table, still counted by openFiles() and
  // still within reach of closeHandles().
  if (status.isSuccess()) m_files.removeHandle(handle, status);
}

void CHelperDaemonStandIn::seekFile(const int32_t& handle, int64_t position, EErrorCode& status) {
  if (!enter("seekFile", status)) return;
  int inner = -1;
  if (!innerHandle(m_files, handle, inner, status)) return;
  onWorker([&] { m_inner.seekFile(inner, position, status); });
}

// When the hook or the handle lookup ends the call, data and endOfFile keep what the caller had in
// them.
void CHelperDaemonStandIn::readFile(const int32_t& handle, int32_t size, TString& data, bool& endOfFile,
                                    EErrorCode& status) {
  if (!enter("readFile", status)) return;
  int inner = -1;
  if (!innerHandle(m_files, handle, inner, status)) return;
  onWorker([&] { m_inner.readFile(inner, size, data, endOfFile, status); });
}

void CHelperDaemonStandIn::writeFile(const int32_t& handle, const TString& data, EErrorCode& status) {
  if (!enter("writeFile", status)) return;
  int inner = -1;
  if (!innerHandle(m_files, handle, inner, status)) return;
  onWorker([&] { m_inner.writeFile(inner, data, status); });
}

void CHelperDaemonStandIn::copyFile(const int32_t& source, const int32_t& target, int32_t blockSize, bool& finished,
                                    EErrorCode& status) {
  if (!enter("copyFile", status)) return;
  int from = -1, to = -1;
  // The source is looked up first; if that fails the target is not looked up, and the status is
  // the source's.
  if (!innerHandle(m_files, source, from, status) || !innerHandle(m_files, target, to, status)) return;
  onWorker([&] { m_inner.copyFile(from, to, blockSize, finished, status); });
}

// The number is looked up among the file handles only.
void CHelperDaemonStandIn::setStatNode(const int32_t& handle, const SNode& node, EErrorCode& status) {
  if (!enter("setStatNode", status)) return;
  int inner = -1;
  if (!innerHandle(m_files, handle, inner, status)) return;
  onWorker([&] { m_inner.setStatNode(inner, node, status); });
}

void CHelperDaemonStandIn::openFolder(const TString& path, int32_t& handle, EErrorCode& status) {
  handle = -1;
  if (!enter("openFolder", status)) return;
  int32_t inner = -1;
  onWorker([&] { m_inner.openFolder(path, inner, status); });
  if (status.isSuccess()) handle = m_folders.addHandle(inner);
}

void CHelperDaemonStandIn::listFolder(const int32_t& handle, int32_t requestSize, list<TString>& names,
                                      bool& finished, EErrorCode& status) {
  if (!enter("listFolder", status)) return;
  int inner = -1;
  if (!innerHandle(m_folders, handle, inner, status)) return;
  onWorker([&] { m_inner.listFolder(inner, requestSize, names, finished, status); });
}

void CHelperDaemonStandIn::closeFolder(const int32_t& handle, EErrorCode& status) {
  if (!enter("closeFolder", status)) return;
  int inner = -1;
  if (!innerHandle(m_folders, handle, inner, status)) return;
  onWorker([&] { m_inner.closeFolder(inner, status); });
  // Unlike closeFile(), the number is dropped whether or not the close succeeded. The removal has
  // its own status, so the caller sees the result of the close alone.
  EErrorCode removed;
  m_folders.removeHandle(handle, removed);
}

// ---- path operations ------------------------------------------------------------------------------

#define STAND_IN_PATH_OPERATION(name, call) \
  if (!enter(name, status)) return;         \
  onWorker([&] { m_inner.call; });

// The macro's return leaves the whole method when enter() refuses, so the output arguments stay
// untouched. It relies on a parameter named status being in scope, and the string it is given is
// the name that the hook and calls() see.
void CHelperDaemonStandIn::statNodeForced(const TString& path, SNode& node, bool& exists, bool forced,
                                          EErrorCode& status) {
  STAND_IN_PATH_OPERATION("statNodeForced", statNodeForced(path, node, exists, forced, status));
}
void CHelperDaemonStandIn::statNode(const TString& path, SNode& node, bool& exists, EErrorCode& status) {
  STAND_IN_PATH_OPERATION("statNode", statNode(path, node, exists, status));
}
void CHelperDaemonStandIn::createFolder(const TString& path, bool& alreadyExisted, EErrorCode& status) {
  STAND_IN_PATH_OPERATION("createFolder", createFolder(path, alreadyExisted, status));
}
void CHelperDaemonStandIn::createLink(const TString& path, const TString& target, int32_t options,
                                      EErrorCode& status) {
  STAND_IN_PATH_OPERATION("createLink", createLink(path, target, options, status));
}
void CHelperDaemonStandIn::statLinkTarget(const TString& path, TString& target, int32_t& options,
                                          EErrorCode& status) {
  STAND_IN_PATH_OPERATION("statLinkTarget", statLinkTarget(path, target, options, status));
}
void CHelperDaemonStandIn::deleteFile(const TString& path, bool mustExist, EErrorCode& status) {
  STAND_IN_PATH_OPERATION("deleteFile", deleteFile(path, mustExist, status));
}
void CHelperDaemonStandIn::deleteNode(const TString& path, bool mustExist, EErrorCode& status) {
  STAND_IN_PATH_OPERATION("deleteNode", deleteNode(path, mustExist, status));
}
void CHelperDaemonStandIn::renameNode(const TString& source, const TString& target, EErrorCode& status) {
  STAND_IN_PATH_OPERATION("renameNode", renameNode(source, target, status));
}
void CHelperDaemonStandIn::getAttr(const TString& path, SAttributes& attributes, EErrorCode& status) {
  STAND_IN_PATH_OPERATION("getAttr", getAttr(path, attributes, status));
}
void CHelperDaemonStandIn::setAttr(const TString& path, const SAttributes& attributes, EErrorCode& status) {
  STAND_IN_PATH_OPERATION("setAttr", setAttr(path, attributes, status));
}
void CHelperDaemonStandIn::getMountPoints(const TString& root, list<TString>& mountPoints, list<int32_t>& devices,
                                          EErrorCode& status) {
  STAND_IN_PATH_OPERATION("getMountPoints", getMountPoints(root, mountPoints, devices, status));
}
void CHelperDaemonStandIn::statMountPoint(const TString& path, map<TString, TString>& attributes,
                                          EErrorCode& status) {
  STAND_IN_PATH_OPERATION("statMountPoint", statMountPoint(path, attributes, status));
}
void CHelperDaemonStandIn::truncateFile(const TString& path, int64_t size, EErrorCode& status) {
  STAND_IN_PATH_OPERATION("truncateFile", truncateFile(path, size, status));
}
// The bare ready in the call is the bool parameter; the method is reached through m_inner.
void CHelperDaemonStandIn::ready(const TString& path, bool& ready, EErrorCode& status) {
  STAND_IN_PATH_OPERATION("ready", ready(path, ready, status));
}
void CHelperDaemonStandIn::makeBootable(const TString& volume, const TString& sourceRoot, EErrorCode& status) {
  STAND_IN_PATH_OPERATION("makeBootable", makeBootable(volume, sourceRoot, status));
}
void CHelperDaemonStandIn::respectOwnership(const TString& volume, EErrorCode& status) {
  STAND_IN_PATH_OPERATION("respectOwnership", respectOwnership(volume, status));
}
void CHelperDaemonStandIn::getSimpleAttr(const TString& path, map<TString, TString>& attributes,
                                         EErrorCode& status) {
  STAND_IN_PATH_OPERATION("getSimpleAttr", getSimpleAttr(path, attributes, status));
}
void CHelperDaemonStandIn::listStreams(const TString& path, list<TString>& streams, EErrorCode& status) {
  STAND_IN_PATH_OPERATION("listStreams", listStreams(path, streams, status));
}
void CHelperDaemonStandIn::getAcl(const TString& path, TString& a, TString& b, TString& c, EErrorCode& status) {
  STAND_IN_PATH_OPERATION("getAcl", getAcl(path, a, b, c, status));
}
void CHelperDaemonStandIn::nextUsn(const TString& path, int64_t& a, int64_t& b, EErrorCode& status) {
  STAND_IN_PATH_OPERATION("nextUsn", nextUsn(path, a, b, status));
}
// The commas sit inside the call's own parentheses, so the macro takes the whole call as one
// argument.
void CHelperDaemonStandIn::queryUsn(const TString& path, bool b, int64_t c, int64_t d, list<SUsnRecord>& records,
                                    int64_t& next, EErrorCode& status) {
  STAND_IN_PATH_OPERATION("queryUsn", queryUsn(path, b, c, d, records, next, status));
}
void CHelperDaemonStandIn::fileId(const TString& path, SFileId& id, EErrorCode& status) {
  STAND_IN_PATH_OPERATION("fileId", fileId(path, id, status));
}

#undef STAND_IN_PATH_OPERATION

// Recorded and open to the fault hook like the others, but it never reaches the worker, and the
// output folder is left as it was.
void CHelperDaemonStandIn::tmpFolder(const TString&, TString&, EErrorCode& status) {
  if (!enter("tmpFolder", status)) return;
  status.setFailure("CZvfFileSystem does not support tmpFolder");
}

}  // namespace testsupport
