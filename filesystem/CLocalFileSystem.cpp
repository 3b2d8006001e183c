/*
 * Runs each local file operation on one of two sides, m_unix or the daemon side behind m_pDaemon.
 * Operations that name a path go through withFallback: the unix side is tried first, and the
 * daemon is asked when that attempt is refused with access denied. Opening a file or folder
 * follows the same order but also stores an entry in m_files or m_folders that records which side
 * opened it, and onEntry later sends reads, listings and closes to that side. Forced opens, forced
 * stats and makeBootable skip the unix side. Setup, feedback and teardown reach both sides, and
 * teardown drops the table entries after the sides have released their own handles.
 */
#include "filesystem/CLocalFileSystem.h"

#include "filesystem/nodeoperations.h"

#include "filesystem/createFileSystem.h"
#include "foundation/COperationFeedback.h"

namespace {

// The two prefixes show in an error text how the daemon came to be asked: as the second attempt,
// or directly because the caller passed `forced`. Later calls on an open handle use the first one
// even when the file was opened with `forced`.
constexpr const char* kHelperTool = "helper tool: ";
constexpr const char* kHelperToolForced = "helper tool forced: ";

// The daemon side of a program that has no helper daemon client: every operation fails as a client
// fails that cannot reach the daemon, and there is nothing to release.
class CNoHelperDaemon : public CBaseFileSystem {
 public:
  CNoHelperDaemon()
      : CBaseFileSystem(SFileSystemClass{"CNoHelperDaemon", fstype_remote, 0, ERefusalWording::text, kUnreachable}) {}
  // The new object is given no location here. CLocalFileSystem::clone wraps it in a new
  // CLocalFileSystem and then calls setup, which passes location, user and password to both sides.
  CBaseFileSystem* clone() override { return new CNoHelperDaemon(); }
  void listFolderStat(const int32_t&, const TString&, int32_t, list<SNameNode>&, bool&, EErrorCode& status) override {
    refuseOperation("listFolderStat", status);
  }
  // Reports success, unlike the operations that are refused. CLocalFileSystem::closeHandles adds
  // both sides' statuses together, so a refusal here would make its result a failure even when the
  // unix side released everything.
  void closeHandles(int32_t, EErrorCode& status) override { status.clear(); }
  void makeBootable(const TString&, const TString&, EErrorCode& status) override {
    refuseOperation("makeBootable", status);
  }
  void respectOwnership(const TString&, EErrorCode& status) override { refuseOperation("respectOwnership", status); }

 private:
  static constexpr const char* kUnreachable = "cannot send command: the helper daemon client is not part of this program";
};

// Picks the daemon side in order: the object given, a client from createHelperDaemonClient, or a
// CNoHelperDaemon. The result is never null, which is why the rest of the code uses m_pDaemon
// without a check.
CBaseFileSystem* makeDaemonSide(CBaseFileSystem* given) {
  if (given) return given;
  if (CBaseFileSystem* client = createHelperDaemonClient()) return client;
  return new CNoHelperDaemon();
}

// The fallback rule. `operation(side, daemon, status)` runs the operation on one side; `daemon` tells
// it which (the two sides are asked through different operations in a few cases).
template <class TOperation>
void withFallback(CBaseFileSystem& unixSide, CBaseFileSystem& daemonSide, EErrorCode& status,
                  const TOperation& operation) {
  operation(unixSide, false, status);
  // Access denied is the one failure that leads to the daemon. A failure without that flag goes
  // back to the caller as the unix side reported it, and the daemon is not contacted.
  if (status.isSuccess() || !status.m_bAccessDenied) return;
  // The daemon fills a status of its own so that the unix error in `status` survives the second
  // attempt. If both fail, the caller gets the unix error with the daemon's added behind it. With
  // CNoHelperDaemon that second part is its refusal, starting with "helper tool: ".
  EErrorCode daemonStatus;
  operation(daemonSide, true, daemonStatus);
  if (daemonStatus.isFailure()) {
    daemonStatus.addPrefix(kHelperTool);
    status.add(daemonStatus);
    return;
  }
  // The daemon did the work, so the unix refusal still held in `status` must go, or the caller
  // would see a failure for an operation that succeeded.
  status.clear();
}

}  // namespace

CLocalFileSystem::CLocalFileSystem() : CLocalFileSystem(nullptr) {}

// Takes ownership of `daemonSide`: the destructor deletes it, so the caller must not delete it or
// give it to a second object.
CLocalFileSystem::CLocalFileSystem(CBaseFileSystem* daemonSide)
    : CBaseFileSystem(SFileSystemClass{"CLocalFileSystem", fstype_localdisk}), m_pDaemon(makeDaemonSide(daemonSide)) {}

CLocalFileSystem::~CLocalFileSystem() {
  m_folders.removeAll();
  m_files.removeAll();
  delete m_pDaemon;
}

// Made on the first call and never deleted here, so its destructor does not run at program exit
// and code that runs late can still use it.
CLocalFileSystem* CLocalFileSystem::instance() {
  // The runtime's one-time initialisation makes a first use from two threads at once safe.
  static CLocalFileSystem* const s_instance = new CLocalFileSystem();
  return s_instance;
}

// ---- object ---------------------------------------------------------------------------------------

void CLocalFileSystem::setup(const CStorageLocation& location, const TString& user, const TString& password) {
  // The tables are emptied before the sides are set up again, so no entry made for the earlier
  // location is used against the new one. Handle numbers given out before this call are no longer
  // valid.
  m_pFeedbackCopy = nullptr;
  m_folders.removeAll();
  m_files.removeAll();
  m_unix.setup(location, user, password);
  m_pDaemon->setup(location, user, password);
  CBaseFileSystem::setup(location, user, password);
}

// Both sides get the pointer because either may end up doing the work. It is not owned: setup and
// a successful destroy set the copy to null without deleting the object.
void CLocalFileSystem::setFeedback(COperationFeedback* feedback) {
  m_unix.setFeedback(feedback);
  m_pDaemon->setFeedback(feedback);
  m_pFeedbackCopy = feedback;
}

// The unix side answers alone, although the daemon may later carry out an operation.
uint32_t CLocalFileSystem::capabilities() { return m_unix.capabilities(); }

void CLocalFileSystem::setTested() { m_unix.setTested(); }

// Removes table entries and closes nothing on the sides. The callers therefore let m_unix and
// m_pDaemon release their handles first and call this afterwards.
void CLocalFileSystem::dropEntries(int32_t thread) {
  EErrorCode scratch;
  for (CHandleStorage<LocalSystemHandle>* table : {&m_files, &m_folders}) {
    CHandleSweep<LocalSystemHandle> sweep(*table);
    // Asks for the last handle again after every removal, until -1 says that none is left. With
    // two entries for the thread the body runs twice and the third lookup ends the loop, so the
    // loop depends on each removal taking effect.
    for (int32_t handle = table->lastHandleOf(thread); handle != -1; handle = table->lastHandleOf(thread))
      table->removeHandle(handle, scratch);
  }
}

void CLocalFileSystem::destroyThread(EErrorCode& status) {
  // Separate statuses let the daemon side be torn down even when the unix side failed, and keep
  // both errors for the combined result.
  EErrorCode unixStatus, daemonStatus;
  m_unix.destroyThread(unixStatus);
  m_pDaemon->destroyThread(daemonStatus);
  dropEntries(currentHandleOwner());
  status.clear();
  status.add(unixStatus);
  status.add(daemonStatus);
  if (status.isSuccess()) status.clear();
}

void CLocalFileSystem::destroy(EErrorCode& status) {
  EErrorCode unixStatus, daemonStatus;
  m_unix.destroy(unixStatus);
  m_pDaemon->destroy(daemonStatus);
  dropEntries(-1);
  status.clear();
  status.add(unixStatus);
  status.add(daemonStatus);
  if (status.isSuccess()) {
    status.clear();
    // Reached when both sides succeeded; after a failure the feedback pointer stays as it was.
    m_pFeedbackCopy = nullptr;
  }
}

// Either side may create an item, since a refused creation is repeated by the daemon, so both must
// know the setting. The call to the base comes in as well because clone asks this object through
// newItemsPrivate().
void CLocalFileSystem::keepNewItemsPrivate() {
  CBaseFileSystem::keepNewItemsPrivate();
  m_unix.keepNewItemsPrivate();
  m_pDaemon->keepNewItemsPrivate();
}

CBaseFileSystem* CLocalFileSystem::clone() {
  // The daemon side is cloned, not shared, because each CLocalFileSystem deletes its own; a shared
  // one would be deleted twice. Open handles and the feedback pointer are not carried over, so the
  // copy starts with empty tables.
  CLocalFileSystem* copy = new CLocalFileSystem(m_pDaemon->clone());
  copy->setup(m_storageLocation, m_user, m_password);
  if (newItemsPrivate()) copy->keepNewItemsPrivate();
  return copy;
}

void CLocalFileSystem::closeHandles(int32_t thread, EErrorCode& status) {
  EErrorCode unixStatus, daemonStatus;
  m_unix.closeHandles(thread, unixStatus);
  m_pDaemon->closeHandles(thread, daemonStatus);
  // The entries go even when a side reported a failure, so the thread's old numbers cannot be used
  // for another attempt.
  dropEntries(thread);
  status.clear();
  status.add(unixStatus);
  status.add(daemonStatus);
}

// ---- files ----------------------------------------------------------------------------------------

void CLocalFileSystem::openFile(const TString& path, bool read, bool overwrite, bool resume, bool forced,
                                int64_t offset, int32_t& handle, EErrorCode& status) {
  int32_t memberHandle = -1;
  if (forced) {
    // A forced open has no unix attempt before it and no fallback after it: the daemon's answer is
    // final.
    m_pDaemon->openFile(path, read, overwrite, resume, true, offset, memberHandle, status);
    if (status.isFailure()) {
      status.addPrefix(kHelperToolForced);
      handle = -1;
      return;
    }
    handle = m_files.addHandle(LocalSystemHandle{true, memberHandle});
    return;
  }
  m_unix.openFile(path, read, overwrite, resume, false, offset, memberHandle, status);
  if (status.isSuccess()) {
    // The caller gets the table's number, not the side's. Each side numbers its own handles, so
    // both may hand out 3; the entries {false, 3} and {true, 3} keep the two files apart.
    handle = m_files.addHandle(LocalSystemHandle{false, memberHandle});
    return;
  }
  // Set before the access check so that both failure exits below leave -1 in `handle`.
  handle = -1;
  if (!status.m_bAccessDenied) return;
  EErrorCode daemonStatus;
  // The order is that of withFallback, written out because the entry must record which side
  // succeeded. `forced` is passed as false, which lets the daemon tell this second attempt from a
  // forced open.
  m_pDaemon->openFile(path, read, overwrite, resume, false, offset, memberHandle, daemonStatus);
  if (daemonStatus.isFailure()) {
    daemonStatus.addPrefix(kHelperTool);
    status.add(daemonStatus);
    return;
  }
  handle = m_files.addHandle(LocalSystemHandle{true, memberHandle});
  status.clear();
}

namespace {

// The handle rule: finds the entry and runs `operation(side, memberHandle, status)` on its side.
// Answers false when the number is unknown (status filled with the prefix).
template <class TOperation>
bool onEntry(CHandleStorage<LocalSystemHandle>& table, CBaseFileSystem& unixSide, CBaseFileSystem& daemonSide,
             int32_t handle, const char* prefix, EErrorCode& status, const TOperation& operation) {
  LocalSystemHandle entry;
  table.provideHandle(handle, entry, status);
  if (status.isFailure()) {
    status.addPrefix(prefix);
    return false;
  }
  // There is no fallback for an open handle: the member number has a meaning only on the side that
  // gave it out, so a refusal here cannot be repeated on the other side.
  if (entry.daemon) {
    operation(daemonSide, entry.handle, status);
    if (status.isFailure()) status.addPrefix(kHelperTool);
  } else {
    operation(unixSide, entry.handle, status);
  }
  // True means that the entry was found and the operation ran, not that it succeeded. Callers have
  // to look at `status` for that.
  return true;
}

}  // namespace

void CLocalFileSystem::closeFile(const int32_t& handle, bool sync, EErrorCode& status) {
  if (!onEntry(m_files, m_unix, *m_pDaemon, handle, "cannot close file, ", status,
               [&](CBaseFileSystem& side, int32_t member, EErrorCode& s) { side.closeFile(member, sync, s); }))
    return;
  // The entry is removed only after the side closed the file. After a failed close the number
  // still resolves, so the caller can try again, and closeHandles can still drop it.
  if (status.isSuccess()) m_files.removeHandle(handle, status);
}

void CLocalFileSystem::seekFile(const int32_t& handle, int64_t position, EErrorCode& status) {
  // The answer of onEntry can be ignored here, since an unknown handle has already filled `status`
  // and nothing follows that depends on the entry.
  onEntry(m_files, m_unix, *m_pDaemon, handle, "cannot seek file, ", status,
          [&](CBaseFileSystem& side, int32_t member, EErrorCode& s) { side.seekFile(member, position, s); });
}

void CLocalFileSystem::readFile(const int32_t& handle, int32_t size, TString& data, bool& endOfFile,
                                EErrorCode& status) {
  onEntry(m_files, m_unix, *m_pDaemon, handle, "cannot read file, ", status,
          [&](CBaseFileSystem& side, int32_t member, EErrorCode& s) { side.readFile(member, size, data, endOfFile, s); });
}

void CLocalFileSystem::writeFile(const int32_t& handle, const TString& data, EErrorCode& status) {
  onEntry(m_files, m_unix, *m_pDaemon, handle, "cannot write file, ", status,
          [&](CBaseFileSystem& side, int32_t member, EErrorCode& s) { side.writeFile(member, data, s); });
}

// Fails for any arguments. Copying between two open files goes through copyHandles, which calls
// copyFile on the side that holds them both.
void CLocalFileSystem::copyFile(const int32_t&, const int32_t&, int32_t, bool&, EErrorCode& status) {
  status.setFailure("copy file is not implemented");
}

void CLocalFileSystem::setStatNode(const int32_t&, const SNode&, EErrorCode& status) {
  status.setFailure("CLocalFileSys setStatNode not implemented");
}

void CLocalFileSystem::copyHandles(const int32_t& source, const int32_t& target, int32_t blockSize, bool& finished,
                                   void*, EErrorCode& status) {
  LocalSystemHandle from, to;
  m_files.provideHandle(source, from, status);
  // The second lookup runs only after the first succeeded, so an error about the source is not
  // overwritten by the result for the target.
  if (status.isSuccess()) m_files.provideHandle(target, to, status);
  if (status.isFailure()) {
    status.addPrefix("cannot copy file, ");
    return;
  }
  // One side has to do the copy and must know both numbers. If the source is {false, 3} and the
  // target was opened by the daemon as {true, 5}, the unix side has no use for that 5. This can
  // happen when just one of the two opens fell back to the daemon.
  if (from.daemon != to.daemon) {
    status.setFailure("cannot copy file, the two files are open on different sides");
    return;
  }
  if (from.daemon) {
    m_pDaemon->copyFile(from.handle, to.handle, blockSize, finished, status);
    if (status.isFailure()) status.addPrefix(kHelperTool);
    return;
  }
  m_unix.copyFile(from.handle, to.handle, blockSize, finished, status);
}

// ---- folders --------------------------------------------------------------------------------------

void CLocalFileSystem::openFolder(const TString& path, int32_t& handle, EErrorCode& status) {
  int32_t memberHandle = -1;
  m_unix.openFolder(path, memberHandle, status);
  if (status.isSuccess()) {
    // Folder handles live in a table of their own, so this number belongs to the folder methods;
    // readFile or closeFile would look it up among the files.
    handle = m_folders.addHandle(LocalSystemHandle{false, memberHandle});
    return;
  }
  handle = -1;
  if (!status.m_bAccessDenied) return;
  EErrorCode daemonStatus;
  m_pDaemon->openFolder(path, memberHandle, daemonStatus);
  if (daemonStatus.isFailure()) {
    daemonStatus.addPrefix(kHelperTool);
    status.add(daemonStatus);
    return;
  }
  handle = m_folders.addHandle(LocalSystemHandle{true, memberHandle});
  status.clear();
}

void CLocalFileSystem::listFolder(const int32_t& handle, int32_t requestSize, list<TString>& names, bool& finished,
                                  EErrorCode& status) {
  onEntry(m_folders, m_unix, *m_pDaemon, handle, "cannot list folder, ", status,
          [&](CBaseFileSystem& side, int32_t member, EErrorCode& s) {
            side.listFolder(member, requestSize, names, finished, s);
          });
}

void CLocalFileSystem::leftOutOfListing(const int32_t& handle, list<TString>& names, EErrorCode& status) {
  // Emptied before the lookup, so an unknown handle leaves an empty list and not the caller's
  // earlier names.
  names.removeAll();
  onEntry(m_folders, m_unix, *m_pDaemon, handle, "cannot list folder, ", status,
          [&](CBaseFileSystem& side, int32_t member, EErrorCode& s) { side.leftOutOfListing(member, names, s); });
}

void CLocalFileSystem::listFolderStat(const int32_t& handle, const TString& folderPath, int32_t requestSize,
                                      list<SNameNode>& items, bool& finished, EErrorCode& status) {
  onEntry(m_folders, m_unix, *m_pDaemon, handle, "cannot list folder, ", status,
          [&](CBaseFileSystem& side, int32_t member, EErrorCode& s) {
            side.listFolderStat(member, folderPath, requestSize, items, finished, s);
          });
}

void CLocalFileSystem::closeFolder(const int32_t& handle, EErrorCode& status) {
  if (!onEntry(m_folders, m_unix, *m_pDaemon, handle, "cannot close folder, ", status,
               [&](CBaseFileSystem& side, int32_t member, EErrorCode& s) { side.closeFolder(member, s); }))
    return;
  // As with closeFile, a failed close keeps the entry and leaves the number usable.
  if (status.isSuccess()) m_folders.removeHandle(handle, status);
}

// For callers that need to know which side holds a file and under what number. The lookup error is
// dropped, so `entry` may be used only when the answer is true.
bool CLocalFileSystem::fileEntry(int32_t handle, LocalSystemHandle& entry) {
  EErrorCode status;
  m_files.provideHandle(handle, entry, status);
  return status.isSuccess();
}

bool CLocalFileSystem::folderEntry(int32_t handle, LocalSystemHandle& entry) {
  EErrorCode status;
  m_folders.provideHandle(handle, entry, status);
  return status.isSuccess();
}

// ---- nodes ----------------------------------------------------------------------------------------

void CLocalFileSystem::statNodeForced(const TString& path, SNode& node, bool& exists, bool forced,
                                      EErrorCode& status) {
  if (forced) {
    m_pDaemon->statNodeForced(path, node, exists, true, status);
    if (status.isFailure()) {
      status.addPrefix(kHelperToolForced);
      return;
    }
    status.clear();
    return;
  }
  // Without `forced` this is the ordinary stat, with the unix side first and the daemon after a
  // refusal.
  statNode(path, node, exists, status);
}

void CLocalFileSystem::statNode(const TString& path, SNode& node, bool& exists, EErrorCode& status) {
  withFallback(m_unix, *m_pDaemon, status, [&](CBaseFileSystem& side, bool daemon, EErrorCode& s) {
    // The daemon is asked through statNodeForced with false, so it can tell a fallback from a
    // forced request.
    if (daemon)
      side.statNodeForced(path, node, exists, false, s);
    else
      side.statNode(path, node, exists, s);
  });
}

void CLocalFileSystem::statNodeRights(const TString& path, SNode& node, bool& exists, SAttributes& rights,
                                      EErrorCode& status) {
  withFallback(m_unix, *m_pDaemon, status, [&](CBaseFileSystem& side, bool daemon, EErrorCode& s) {
    if (daemon)
      side.statNodeForced(path, node, exists, false, s);
    else
      side.statNodeRights(path, node, exists, rights, s);
  });
}

// The call must name `s`, not `status`. With `status`, a daemon failure would overwrite the unix
// error while daemonStatus stayed untouched; withFallback would take that for success and clear
// the failure. Commas are fine in the argument because they stand inside the call's own
// parentheses.
#define TESSALY_FALLBACK(call) \
  withFallback(m_unix, *m_pDaemon, status, [&](CBaseFileSystem& side, bool, EErrorCode& s) { side.call; })

// `alreadyExisted` is passed by reference to each side that runs, so after a fallback a value
// written by the daemon replaces the one from the unix side.
void CLocalFileSystem::createFolder(const TString& path, bool& alreadyExisted, EErrorCode& status) {
  TESSALY_FALLBACK(createFolder(path, alreadyExisted, s));
}

void CLocalFileSystem::createLink(const TString& path, const TString& target, int32_t options, EErrorCode& status) {
  TESSALY_FALLBACK(createLink(path, target, options, s));
}

void CLocalFileSystem::statLinkTarget(const TString& path, TString& target, int32_t& options, EErrorCode& status) {
  TESSALY_FALLBACK(statLinkTarget(path, target, options, s));
}

void CLocalFileSystem::deleteFile(const TString& path, bool mustExist, EErrorCode& status) {
  TESSALY_FALLBACK(deleteFile(path, mustExist, s));
}

void CLocalFileSystem::deleteNode(const TString& path, bool mustExist, EErrorCode& status) {
  TESSALY_FALLBACK(deleteNode(path, mustExist, s));
}

void CLocalFileSystem::flushFolder(const TString& path, EErrorCode& status) {
  TESSALY_FALLBACK(flushFolder(path, s));
}

// Each attempt gives both paths to the same side; the daemon repeats the whole rename.
void CLocalFileSystem::renameNode(const TString& source, const TString& target, EErrorCode& status) {
  TESSALY_FALLBACK(renameNode(source, target, s));
}

void CLocalFileSystem::getAttr(const TString& path, SAttributes& attributes, EErrorCode& status) {
  TESSALY_FALLBACK(getAttr(path, attributes, s));
}

void CLocalFileSystem::getRights(const TString& path, SAttributes& attributes, EErrorCode& status) {
  TESSALY_FALLBACK(getRights(path, attributes, s));
}

// After a refusal the daemon receives the complete attribute set again, not just the part the unix
// side could not apply.
void CLocalFileSystem::setAttr(const TString& path, const SAttributes& attributes, EErrorCode& status) {
  TESSALY_FALLBACK(setAttr(path, attributes, s));
}

void CLocalFileSystem::getMountPoints(const TString& root, list<TString>& mountPoints, list<int32_t>& devices,
                                      EErrorCode& status) {
  TESSALY_FALLBACK(getMountPoints(root, mountPoints, devices, s));
}

void CLocalFileSystem::statMountPoint(const TString& path, map<TString, TString>& attributes, EErrorCode& status) {
  TESSALY_FALLBACK(statMountPoint(path, attributes, s));
}

void CLocalFileSystem::truncateFile(const TString& path, int64_t size, EErrorCode& status) {
  TESSALY_FALLBACK(truncateFile(path, size, s));
}

void CLocalFileSystem::setOwnerTree(const TString& path, int32_t owner, int32_t group, bool& handled,
                                    EErrorCode& status) {
  // Set before any work and whatever the outcome, so the caller learns about a failure from
  // `status` and not from `handled`.
  handled = true;
  withFallback(m_unix, *m_pDaemon, status, [&](CBaseFileSystem& side, bool daemon, EErrorCode& s) {
    if (daemon) {
      // The daemon side is driven through setOwnerRecursively instead of its own setOwnerTree. It
      // starts again from `path`, not from the item at which the unix side was refused.
      setOwnerRecursively(&side, path, owner, group, s);
      return;
    }
    bool unixHandled = false;
    side.setOwnerTree(path, owner, group, unixHandled, s);
  });
}

void CLocalFileSystem::tmpFolder(const TString& templatePath, TString& folder, EErrorCode& status) {
  TESSALY_FALLBACK(tmpFolder(templatePath, folder, s));
}

// The parameter hides the method of the same name. In the macro's argument `side.ready` is still
// the method, while the bare `ready` is the caller's flag.
void CLocalFileSystem::ready(const TString& path, bool& ready, EErrorCode& status) {
  TESSALY_FALLBACK(ready(path, ready, s));
}

void CLocalFileSystem::respectOwnership(const TString& volume, EErrorCode& status) {
  TESSALY_FALLBACK(respectOwnership(volume, s));
}

void CLocalFileSystem::getSimpleAttr(const TString& path, map<TString, TString>& attributes, EErrorCode& status) {
  TESSALY_FALLBACK(getSimpleAttr(path, attributes, s));
}

void CLocalFileSystem::listStreams(const TString& path, list<TString>& streams, EErrorCode& status) {
  TESSALY_FALLBACK(listStreams(path, streams, s));
}

void CLocalFileSystem::getAcl(const TString& path, TString& a, TString& b, TString& c, EErrorCode& status) {
  TESSALY_FALLBACK(getAcl(path, a, b, c, s));
}

void CLocalFileSystem::nextUsn(const TString& path, int64_t& a, int64_t& b, EErrorCode& status) {
  TESSALY_FALLBACK(nextUsn(path, a, b, s));
}

void CLocalFileSystem::queryUsn(const TString& path, bool b, int64_t c, int64_t d, list<SUsnRecord>& records,
                                int64_t& next, EErrorCode& status) {
  TESSALY_FALLBACK(queryUsn(path, b, c, d, records, next, s));
}

void CLocalFileSystem::fileId(const TString& path, SFileId& id, EErrorCode& status) {
  TESSALY_FALLBACK(fileId(path, id, s));
}

#undef TESSALY_FALLBACK

void CLocalFileSystem::makeBootable(const TString& volume, const TString& sourceRoot, EErrorCode& status) {
  // The unix side is not tried, and a failure comes back without the helper tool prefix. In a
  // program that ended up with CNoHelperDaemon this operation is always refused.
  m_pDaemon->makeBootable(volume, sourceRoot, status);
  if (status.isSuccess()) status.clear();
}
