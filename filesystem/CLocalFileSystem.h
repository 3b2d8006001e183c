// The file system through which the application reaches paths of its own computer: source volumes,
// local storages, settings and log files.
//
// It does the work with an embedded CUnixFileSystem (the unix side), in the application's process and
// with the user's rights. When the system refuses an operation for lack of rights (the status carries
// the access-denied flag) it repeats the same operation through the helper daemon, which runs as root,
// with its daemon side: the helper daemon's client (see createHelperDaemonClient), or a stand-in that
// fails every operation when this program has none. Callers that know they need root rights send
// `openFile` and `statNodeForced` with forced set straight to the daemon side.
//
// The rules each operation follows:
//   - Fallback (every operation with path arguments): the unix side first, with forced false. A
//     success, or a failure without the access-denied flag, is the answer (so a missing item and the
//     refusals "... operation is not supported" never reach the daemon side). Otherwise the daemon
//     side runs the same operation (forced false) into a fresh status: its success clears the caller's
//     status and its outputs stand; its failure is joined to the unix side's one as
//     "<unix message> (AND) helper tool: <daemon message>", with the flags of both.
//   - Forced (`openFile`, `statNodeForced` with forced set): the daemon side only, forced set; a
//     failure reads "helper tool forced: <daemon message>".
//   - Handles: file and folder numbers come from this object's own two tables (lowest free number
//     from 0, independent of the sides' numbers); each entry remembers the side that opened the item,
//     that side's handle and the opening thread, and every later operation on the number goes to that
//     side. An unknown number fails with the table's message after the operation's prefix ("cannot read
//     file, cannot provide handle"); a failure of the daemon side gets "helper tool: " in front. A
//     successful close frees the number; a failed one keeps it, so the close can be tried again.
//   - When the sides close a thread's handles (`destroyThread`, `closeHandles`) or all of them
//     (`destroy`), the entries that pointed at them are dropped as well, so a stale number can never
//     reach a handle a side has since given to another item.
//
// Differences from the interface's documentation:
//   - `copyFile` fails ("copy file is not implemented"); `copyHandles` below copies between two files
//     of one side.
//   - `setStatNode` fails ("CLocalFileSys setStatNode not implemented").
//   - `makeBootable` goes to the daemon side only; its failure is returned unchanged.
//   - `setFeedback` hands the feedback to both sides; `feedback()` of this object stays null.
//   - `destroyThread` and `destroy` succeed without notes when both sides succeed.
//
// Threads: no lock of its own beyond the handle tables'; the sides guard their own state. Several
// threads may use one object at once; `setup` and `setFeedback` come before it is shared.
#pragma once

#include <cstdint>

#include "filesystem/CUnixFileSystem.h"
#include "foundation/CHandleStorage.h"

// One open item of a CLocalFileSystem: which side opened it and that side's handle.
struct LocalSystemHandle {
  bool daemon = false;  // false: the unix side; true: the daemon side
  int32_t handle = -1;
};

class CLocalFileSystem : public CBaseFileSystem {
 public:
  // Unix side and daemon side in their constructed states; the daemon side is the registered helper
  // daemon client, or the failing stand-in when none is registered.
  CLocalFileSystem();
  // The same with the given daemon side, which the object owns from now on (tests, and programs that
  // build their client themselves). Null gives the failing stand-in.
  explicit CLocalFileSystem(CBaseFileSystem* daemonSide);
  // Drops both tables without closing anything, then deletes the daemon side (which closes what it
  // still holds), then the unix side closes its leftovers.
  ~CLocalFileSystem() override;

  // The process-wide local file system, made on the first call and never deleted. It is not set up:
  // its location stays empty until a user sets it up. Its daemon side is the client registered when
  // it is made. Any thread may call it.
  static CLocalFileSystem* instance();

  // Empties both tables (dropping their entries without closing anything), clears the feedback copy,
  // then sets up the unix side, the daemon side and the root part with the three texts.
  void setup(const CStorageLocation& location, const TString& user, const TString& password) override;
  void setFeedback(COperationFeedback* feedback) override;
  // Both sides as well.
  void keepNewItemsPrivate() override;
  // The unix side's word: 0x104000 on a volume the unix side found to be "hfs", else 0x104400.
  uint32_t capabilities() override;
  void setTested() override;
  void destroyThread(EErrorCode& status) override;
  // Both sides; the object may be set up again afterwards.
  void destroy(EErrorCode& status) override;
  // A new object with a clone of the daemon side, set up with this object's texts; no handles.
  CBaseFileSystem* clone() override;

  void openFile(const TString& path, bool read, bool overwrite, bool resume, bool forced, int64_t offset,
                int32_t& handle, EErrorCode& status) override;
  void closeFile(const int32_t& handle, bool sync, EErrorCode& status) override;
  void flushFolder(const TString& path, EErrorCode& status) override;
  void seekFile(const int32_t& handle, int64_t position, EErrorCode& status) override;
  void readFile(const int32_t& handle, int32_t size, TString& data, bool& endOfFile, EErrorCode& status) override;
  void writeFile(const int32_t& handle, const TString& data, EErrorCode& status) override;
  void copyFile(const int32_t& source, const int32_t& target, int32_t blockSize, bool& finished,
                EErrorCode& status) override;
  void setStatNode(const int32_t& handle, const SNode& node, EErrorCode& status) override;
  void openFolder(const TString& path, int32_t& handle, EErrorCode& status) override;
  void listFolder(const int32_t& handle, int32_t requestSize, list<TString>& names, bool& finished,
                  EErrorCode& status) override;
  // The side's own answer.
  void leftOutOfListing(const int32_t& handle, list<TString>& names, EErrorCode& status) override;
  // The side's own detailed listing of the folder.
  void listFolderStat(const int32_t& handle, const TString& folderPath, int32_t requestSize, list<SNameNode>& items,
                      bool& finished, EErrorCode& status) override;
  void closeFolder(const int32_t& handle, EErrorCode& status) override;
  // Both sides; their notes stay in the status.
  void closeHandles(int32_t thread, EErrorCode& status) override;
  void statNodeForced(const TString& path, SNode& node, bool& exists, bool forced, EErrorCode& status) override;
  void statNode(const TString& path, SNode& node, bool& exists, EErrorCode& status) override;
  // The daemon side answers as its statNodeForced without forcing: no rights in the same look.
  void statNodeRights(const TString& path, SNode& node, bool& exists, SAttributes& rights,
                      EErrorCode& status) override;
  void createFolder(const TString& path, bool& alreadyExisted, EErrorCode& status) override;
  void createLink(const TString& path, const TString& target, int32_t options, EErrorCode& status) override;
  void statLinkTarget(const TString& path, TString& target, int32_t& options, EErrorCode& status) override;
  void deleteFile(const TString& path, bool mustExist, EErrorCode& status) override;
  void deleteNode(const TString& path, bool mustExist, EErrorCode& status) override;
  void renameNode(const TString& source, const TString& target, EErrorCode& status) override;
  void getAttr(const TString& path, SAttributes& attributes, EErrorCode& status) override;
  void getRights(const TString& path, SAttributes& attributes, EErrorCode& status) override;
  void setAttr(const TString& path, const SAttributes& attributes, EErrorCode& status) override;
  void getMountPoints(const TString& root, list<TString>& mountPoints, list<int32_t>& devices,
                      EErrorCode& status) override;
  void statMountPoint(const TString& path, map<TString, TString>& attributes, EErrorCode& status) override;
  void truncateFile(const TString& path, int64_t size, EErrorCode& status) override;
  void tmpFolder(const TString& templatePath, TString& folder, EErrorCode& status) override;
  // The unix side's descriptor walk; refused for lack of rights, the daemon side's walk.
  void setOwnerTree(const TString& path, int32_t owner, int32_t group, bool& handled, EErrorCode& status) override;
  void ready(const TString& path, bool& ready, EErrorCode& status) override;
  void makeBootable(const TString& volume, const TString& sourceRoot, EErrorCode& status) override;
  void respectOwnership(const TString& volume, EErrorCode& status) override;
  void getSimpleAttr(const TString& path, map<TString, TString>& attributes, EErrorCode& status) override;
  void listStreams(const TString& path, list<TString>& streams, EErrorCode& status) override;
  void getAcl(const TString& path, TString& a, TString& b, TString& c, EErrorCode& status) override;
  void nextUsn(const TString& path, int64_t& a, int64_t& b, EErrorCode& status) override;
  void queryUsn(const TString& path, bool b, int64_t c, int64_t d, list<SUsnRecord>& records, int64_t& next,
                EErrorCode& status) override;
  void fileId(const TString& path, SFileId& id, EErrorCode& status) override;

  // Copies one block of at most `blockSize` bytes between two open files of this object, by the side
  // that opened both (`copyFile` of that side; finished as there). Unknown numbers fail after "cannot
  // copy file, "; two files of different sides fail ("cannot copy file, the two files are open on
  // different sides"), as neither side can reach the other's handle. `unused` is not read.
  void copyHandles(const int32_t& source, const int32_t& target, int32_t blockSize, bool& finished, void* unused,
                   EErrorCode& status);

  // The entry behind a file or folder number; false (entry untouched) for a number not in use.
  bool fileEntry(int32_t handle, LocalSystemHandle& entry);
  bool folderEntry(int32_t handle, LocalSystemHandle& entry);

  CUnixFileSystem& unixSide() { return m_unix; }
  CBaseFileSystem& daemonSide() { return *m_pDaemon; }

 private:
  // Removes the entries of one thread (-1: of every thread) from both tables.
  void dropEntries(int32_t thread);

  CUnixFileSystem m_unix;
  CBaseFileSystem* m_pDaemon;  // owned
  CHandleStorage<LocalSystemHandle> m_files;
  CHandleStorage<LocalSystemHandle> m_folders;
  // Set by setFeedback, cleared by setup and destroy; nothing reads it.
  COperationFeedback* m_pFeedbackCopy = nullptr;
};
