// CZvfFileSystem: the storage whose every operation a wardend carries out. It keeps no state about
// files or folders; each operation is one request and its answer on the calling thread's connection.
//
// Two roles:
//   - the daemon side of every CLocalFileSystem: plain absolute paths go to the wardend of this
//     computer (127.0.0.1 at port 5642, moved by TESSALY_PORT_5642), logged in by ticket with the
//     credentials of "local.server";
//   - the back-end of "zvf://[user@]host[:port]/path" storages: the wardend of another computer,
//     logged in through the key exchange with the user name and password of `setup` (a user part of
//     the URL is ignored). The server's key is pinned on first use by the pool.
//
// The first operation binds the object to the server of its path ("localhost" for a plain path); every
// later path must name the same server until `destroy` ("cannot request session for %s, because this
// session is already set up for %s", nothing sent).
//
// Handles: local numbers map to wardend's numbers, which belong to the connection (and so the thread)
// that opened them. A handle used on another thread is refused before anything is sent.
//
// Differences from the storage interface's documentation:
//   - No operation retries; a failed exchange leaves the thread's connection in the pool, and the next
//     operation's connect finds out whether it still works. Callers retry after `destroyThread`.
//   - `destroyThread` hands the thread's connection back to the pool, still logged in, for the next
//     thread (see CZvfNetworkConnections.h), once the thread's handles closed; a connection whose
//     exchange failed on the wire, whose handle close failed or that impersonated ends instead.
//   - A failure wardend reports carries its level and message only (no condition flag). A note
//     (level 1) from wardend is dropped: the caller sees a cleared status.
//   - `closeFile` and `closeFolder` keep the local number when the exchange failed (the close can be
//     tried again, by `closeHandles` too).
//   - `closeHandles` and `destroyThread` keep their "auto close file handle %i" / "auto close folder
//     handle %i" notes (level 1) in the status; each handle is tried once per call, and `closeHandles`
//     with -1 empties both tables even when closes fail.
//   - Only the calling thread's handles are closed through wardend (another thread's number would
//     name another file on this thread's connection): `closeHandles` for another thread changes
//     nothing, and with -1 the other threads' handles are dropped; wardend closes them when their
//     connections end (`destroy` closes every connection).
//   - `copyFile` moves one block through `readFile` and `writeFile` (two exchanges); wardend caps one
//     read at what one answer frame carries (20 MiB less 64 KiB), so a block may come back shorter
//     without the end of the file.
//   - `getMountPoints` on a "zvf://" server h gives "zvf://h/<entry>" for each entry wardend lists
//     ("zvf://h//Volumes/Data", "zvf://h/" for the root volume); plain paths keep wardend's entries.
//   - `ready` checks in the background (see filesystem/CAsyncStat.h): level 0x20 while pending.
//   - `tmpFolder` and `setStatNode` are refused without a connection; the remote-computer operations
//     (`impersonate` ... `fileId`) are passed to wardend.
//   - `renameNode` between two servers is refused ("cannot rename node, ..."), nothing sent.
//   - `flushFolder` opens the folder for reading and closes it with sync: wardend flushes it.
#pragma once

#include <cstdint>

#include "filesystem/CAsyncStat.h"
#include "filesystem/CBaseFileSystem.h"
#include "foundation/CHandleStorage.h"
#include "protocol/CZvfNetworkConnections.h"

class CSocket;

class CZvfFileSystem : public CBaseFileSystem {
 public:
  CZvfFileSystem();
  // Waits for the background check, closes every handle and calls `destroy` (results dropped).
  ~CZvfFileSystem() override;

  // The base's setup, then both handle tables emptied (nothing told to wardend), then the user name and
  // password handed to the pool. The pool's server is not touched.
  void setup(const CStorageLocation& location, const TString& user, const TString& password) override;
  // Also the pool's feedback, for its log-in messages.
  void setFeedback(COperationFeedback* feedback) override;
  void prepareThread(EErrorCode& status) override;
  void destroyThread(EErrorCode& status) override;
  void destroy(EErrorCode& status) override;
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
  void closeFolder(const int32_t& handle, EErrorCode& status) override;
  void closeHandles(int32_t thread, EErrorCode& status) override;

  void statNodeForced(const TString& path, SNode& node, bool& exists, bool forced, EErrorCode& status) override;
  void statNode(const TString& path, SNode& node, bool& exists, EErrorCode& status) override;
  void createFolder(const TString& path, bool& alreadyExisted, EErrorCode& status) override;
  void createLink(const TString& path, const TString& target, int32_t options, EErrorCode& status) override;
  void statLinkTarget(const TString& path, TString& target, int32_t& options, EErrorCode& status) override;
  void deleteFile(const TString& path, bool mustExist, EErrorCode& status) override;
  void deleteNode(const TString& path, bool mustExist, EErrorCode& status) override;
  void renameNode(const TString& source, const TString& target, EErrorCode& status) override;
  void getAttr(const TString& path, SAttributes& attributes, EErrorCode& status) override;
  void setAttr(const TString& path, const SAttributes& attributes, EErrorCode& status) override;

  void getMountPoints(const TString& root, list<TString>& mountPoints, list<int32_t>& devices,
                      EErrorCode& status) override;
  void statMountPoint(const TString& path, map<TString, TString>& attributes, EErrorCode& status) override;
  void truncateFile(const TString& path, int64_t size, EErrorCode& status) override;
  void tmpFolder(const TString& templatePath, TString& folder, EErrorCode& status) override;
  void ready(const TString& path, bool& ready, EErrorCode& status) override;

  void makeBootable(const TString& volume, const TString& sourceRoot, EErrorCode& status) override;
  void respectOwnership(const TString& volume, EErrorCode& status) override;
  void impersonate(const TString& path, const TString& domain, const TString& account, const TString& secret,
                   int64_t flags, EErrorCode& status) override;
  void getSimpleAttr(const TString& path, map<TString, TString>& attributes, EErrorCode& status) override;
  void listStreams(const TString& path, list<TString>& streams, EErrorCode& status) override;
  void getAcl(const TString& path, TString& owner, TString& group, TString& accessList, EErrorCode& status) override;
  void nextUsn(const TString& path, int64_t& journalId, int64_t& nextNumber, EErrorCode& status) override;
  void queryUsn(const TString& path, bool wait, int64_t journalId, int64_t from, list<SUsnRecord>& records,
                int64_t& next, EErrorCode& status) override;
  void fileId(const TString& path, SFileId& id, EErrorCode& status) override;

  // The pool, for the owner's settings before use (tests: its port and feedback).
  CZvfNetworkConnections& connections() { return m_connections; }
  // The number of open local file and folder handles.
  uint64_t openFileHandles() { return m_files.count(); }
  uint64_t openFolderHandles() { return m_folders.count(); }

 private:
  // The calling thread's socket for the server text, or null with `prefix` in front of the pool's
  // refusal.
  CSocket* sessionSocket(const TString& server, const char* prefix, EErrorCode& status);
  // Connects, sends, receives and takes the answer's outcome into the status (steps shared by every
  // operation); true when wardend reported success.
  template <class TRequest, class TAnswer>
  bool exchange(TRequest& request, TAnswer& answer, EErrorCode& status);
  // One handle table's closing passes of closeHandles.
  void closeTable(CHandleStorage<int32_t>& table, bool files, int32_t thread, EErrorCode& collected,
                  EErrorCode& status);

  CZvfNetworkConnections m_connections;
  CHandleStorage<int32_t> m_files;
  CHandleStorage<int32_t> m_folders;
  CAsyncStat m_check;
};

// Registers CZvfFileSystem for "zvf://" with the file-system factory, so createFileSystem and
// createHelperDaemonClient make it (and a new CLocalFileSystem takes it as its daemon side). Programs
// call it at start.
void registerZvfFileSystem();
