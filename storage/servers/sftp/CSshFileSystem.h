// CSshFileSystem: the storage on an SSH server's SFTP subsystem ("ssh://", "scp://", "sftp://"
// locations: "sftp://host[:port]/path"), through libssh2.
//
// Every thread that works on the storage has its own TCP connection and, on it, its own libssh2
// session with its own SFTP channel (CSshNetworkConnections); threads never share a session. Every
// path an operation receives is a whole storage URL: its server part chooses the session (the first
// operation binds the object to that server until `destroy`), its path part is what the server is
// asked about, and messages quote the whole URL.
//
// First use: the first operation after `setup` or `destroy` that reaches a session runs the append
// probe once, holding the object lock (the first operations of other threads wait for it): in the
// location or its nearest existing ancestor it creates a file "myTest-" followed by 16 random hex
// digits (exclusively), writes "123", opens it again for writing without truncation at offset 3,
// writes "456" and deletes it. A server that refuses the second open (or its write or close) cannot
// continue files: `capabilities` then answers 0x1004E8 (no parts, no truncation) instead of 0x100408.
// A failed probe stays due; `setTested` skips it. A verdict is kept for the process's run (ten minutes)
// per server, user and location, so that the same storage set up again is not probed again.
//
// Retries: the path operations (openFile, openFolder, statNode, createFolder, createLink,
// statLinkTarget, deleteFile, the folder removal of deleteNode, renameNode, getAttr, setAttr,
// statMountPoint, truncateFile) follow the retry rule in the category "command": a failure with the
// network-problem flag gives the thread's connection back (`destroyThread`: its open handles are
// closed and its session ended), says "Connection closed due to network problem %s, will reconnect
// (%s)", waits and tries again; when the attempts run out it says "... will NOT reconnect", sets the
// no-retry flag and keeps the connection; any other failure (an SFTP status such as "permission
// denied" included) gives the connection back and stands. The handle operations (close, seek, read,
// write, listFolder, listFolderStat, closeFolder, closeHandles) make one attempt on the handle owner's
// session and keep the connection.
//
// Failure texts are the operation's context, then libssh2's description and code: "cannot open file
// sftp://h/a (no such file (error -31))". Connection failures of libssh2 (-7, -9, -13, -26, -30, -43,
// -45) and failed socket waits carry the network-problem flag; nothing sets the new-login-needed flag.
//
// Handles: file and folder handles are the lowest free numbers from 0 of two tables. A handle belongs
// to the thread that opened it (its transfer runs on that thread's session): any other thread's use is
// refused with the operation's context and "handle %i was opened by another thread" (no-retry flag),
// nothing sent; an unknown number gives "cannot provide handle". `closeHandles` with -1 and `destroy`
// close every thread's handles, each on its owner's session, and must only run while no other thread
// uses the object.
//
// Differences from the storage interface's documentation:
//   - `copyFile`, `setStatNode`, `getMountPoints` and `tmpFolder` are the root's refusals
//     ("CSshFileSystem::tmpFolder operation not supported").
//   - `openFile`: read opens for reading; overwrite creates or truncates; resume (append) opens an
//     existing file for writing without truncating it; with none of them the file is created
//     exclusively (an existing one fails with the server's status text). New files get mode 0644, new
//     folders 0755. `forced` is not used; the offset (-1: none) positions the handle.
//   - `closeFile` forgets the number whatever the server answered, except when a socket wait failed.
//   - `readFile` of 0 bytes reads nothing and leaves `endOfFile` false; a short file gives what there is
//     with `endOfFile` true.
//   - `listFolder` and `listFolderStat` leave out ".", ".." (they count against the requested size),
//     pipes, sockets and devices (they do not count) and any name holding "/" or a zero byte; an entry
//     without permissions fails ("cannot read dir, attr permission is not set"). `listFolderStat` takes
//     each entry's type, size and time from the listing itself (no request per entry); the folder path
//     argument is not used. `closeFolder`, like `closeFile`, forgets the number whatever the server
//     answered, except when a socket wait failed (libssh2 has freed the handle of a failed close).
//   - `statNode` describes links (never follows them); a pipe, socket or device is `node_notanode` with
//     device -1 and exists false; the device field of a found node is not written.
//   - `createFolder` answers `alreadyExisted` for an existing node of the name (status 11), or, after a
//     status 4, for an existing folder. `createLink`'s options and `statLinkTarget`'s are not used.
//   - `renameNode` replaces an existing target file (the server's plain refusal to rename onto a file
//     is answered by deleting the target and renaming again); onto a folder it fails; URLs of two
//     servers are refused, nothing sent. If the second rename fails, the old target is gone and the
//     source stays.
//   - `getAttr` fills "attr_mode" (permissions and type bits, without set-id and sticky bits),
//     "attr_owner", "attr_group", "attr_mtime", "attr_size" (empty texts for what the server did not
//     send); `setAttr` applies "attr_mode", "attr_mtime" (access time 0) and "attr_owner" with
//     "attr_group" (only the two together), and changes nothing of a symbolic link (the server would
//     apply it to what the link points at).
//   - `statMountPoint` fills "attr_freespace", "attr_availspace", "attr_totalspace" from the server's
//     statvfs extension; a server without it, or without an answer within 5 seconds, gives success
//     with an empty map; sizes beyond 2^63-1 bytes fail ("cannot mount point %s, size out of range").
//   - `ready` checks in the background (filesystem/CAsyncStat.h): level 0x20 while pending.
//
// Logins: with keepLoginsAcrossDestroy, `destroy` leaves the sound sessions on the process's shelf
// (CSshNetworkConnections::shelveSessions) when every handle closed cleanly, and a thread without a
// session takes one from there before it logs in; the append probe's kept verdict serves the next
// object.
//
// Threads: any number of threads call one object at once, each on its own session; the handle
// tables have locks of their own; the object lock guards the probe flags.
#pragma once

#include <libssh2.h>
#include <libssh2_sftp.h>

#include <cstdint>
#include <functional>

#include "filesystem/CAsyncStat.h"
#include "filesystem/CBaseFileSystem.h"
#include "foundation/CHandleStorage.h"
#include "foundation/CTyCriticalSection.h"
#include "storage/servers/sftp/CSshNetworkConnections.h"

// One open SFTP file or folder and the thread whose session it belongs to.
struct SSshHandle {
  LIBSSH2_SFTP_HANDLE* m_handle = nullptr;
  int32_t m_owner = -1;
};

class CSshFileSystem : public CBaseFileSystem {
 public:
  static constexpr uint32_t kCapabilitiesAppend = fs_noattributecopy | fs_noflags | fs_bit8;  // 0x100408
  static constexpr uint32_t kCapabilitiesNoAppend =
      kCapabilitiesAppend | fs_noparts | fs_bit40 | fs_notruncate;  // 0x1004E8

  CSshFileSystem();
  // Waits for the background check, closes every handle and calls `destroy` (results dropped).
  ~CSshFileSystem() override;

  // libssh2's process-wide set-up, once, before any other thread exists (the program's start).
  // Failure: "libssh2 initialization failed (%d)\n". Later calls answer the first call's result.
  static void initilization(EErrorCode& status);

  // Clears the probe-done flag, hands user name and password to the pool, then the base's setup.
  void setup(const CStorageLocation& location, const TString& user, const TString& password) override;
  void setFeedback(COperationFeedback* feedback) override;
  uint32_t capabilities() override;
  void setTested() override;
  void prepareThread(EErrorCode& status) override;
  void destroyThread(EErrorCode& status) override;
  // Resets the retry statistics, makes the probe due again (appends assumed), waits for the background
  // check, closes every handle and every session; the pool forgets its server.
  void destroy(EErrorCode& status) override;
  CBaseFileSystem* clone() override;

  void openFile(const TString& path, bool read, bool overwrite, bool resume, bool forced, int64_t offset,
                int32_t& handle, EErrorCode& status) override;
  void closeFile(const int32_t& handle, bool sync, EErrorCode& status) override;
  void seekFile(const int32_t& handle, int64_t position, EErrorCode& status) override;
  void readFile(const int32_t& handle, int32_t size, TString& data, bool& endOfFile, EErrorCode& status) override;
  void writeFile(const int32_t& handle, const TString& data, EErrorCode& status) override;

  void openFolder(const TString& path, int32_t& handle, EErrorCode& status) override;
  void listFolder(const int32_t& handle, int32_t requestSize, list<TString>& names, bool& finished,
                  EErrorCode& status) override;
  void listFolderStat(const int32_t& handle, const TString& folderPath, int32_t requestSize, list<SNameNode>& items,
                      bool& finished, EErrorCode& status) override;
  void closeFolder(const int32_t& handle, EErrorCode& status) override;
  // Closes the handles `thread` opened (-1: every thread's), files first, then folders, newest first,
  // each on its owner's session; a failed close leaves the note "auto close file handle %i" or "auto
  // close folder handle %i" (level 1) and the number is forgotten anyway. A close whose wait failed (a
  // stop, a time-out, a server gone: a request of the handle's, or the close itself, left unfinished)
  // cuts the owner's connection and ends the close on it, so that libssh2 frees the handle and its
  // pending requests; that session then only serves to be ended. Never clears the status.
  void closeHandles(int32_t thread, EErrorCode& status) override;

  void statNode(const TString& path, SNode& node, bool& exists, EErrorCode& status) override;
  void createFolder(const TString& path, bool& alreadyExisted, EErrorCode& status) override;
  void createLink(const TString& path, const TString& target, int32_t options, EErrorCode& status) override;
  void statLinkTarget(const TString& path, TString& target, int32_t& options, EErrorCode& status) override;
  void deleteFile(const TString& path, bool mustExist, EErrorCode& status) override;
  void deleteNode(const TString& path, bool mustExist, EErrorCode& status) override;
  void renameNode(const TString& source, const TString& target, EErrorCode& status) override;
  void getAttr(const TString& path, SAttributes& attributes, EErrorCode& status) override;
  void setAttr(const TString& path, const SAttributes& attributes, EErrorCode& status) override;

  void statMountPoint(const TString& path, map<TString, TString>& attributes, EErrorCode& status) override;
  void truncateFile(const TString& path, int64_t size, EErrorCode& status) override;
  void ready(const TString& path, bool& ready, EErrorCode& status) override;

  // The calling thread's session for `server`, logging in when it has none; runs the append probe
  // first when it is due. False with the status failed; after a failed probe the session may be given
  // (true) while the status keeps the probe's failure.
  bool openSession(const TString& server, SSshSession& session, EErrorCode& status);
  // The session of thread `thread` (a handle's owner), running a due probe the same way.
  bool sessionOfThread(int32_t thread, SSshSession& session, EErrorCode& status);
  // The append probe (see above), under the object lock, on the calling thread's session.
  void probeAppend(EErrorCode& status);
  // The probe's verdict kept for the run for this server, user and path (findSshProbeVerdict), else
  // the probe, whose verdict is then kept. Under the object lock.
  void probeOnce(EErrorCode& status);

  // The pool (for tests and diagnostics).
  CSshNetworkConnections& connections() { return m_connections; }
  // The number of open file and folder handles (for tests).
  uint64_t openHandleCount() { return m_fileHandles.count() + m_folderHandles.count(); }

 private:
  // One attempt of a path operation on the session of `path`'s server with the path part; the retry
  // rule around it.
  using TAttempt = std::function<void(const SSshSession& session, const TString& path, EErrorCode& status)>;
  void retried(const TString& path, const TAttempt& attempt, EErrorCode& status);
  // A path operation of one request (`request` answers libssh2's result, EAGAIN repeated inside): a
  // result of 0 or more succeeds, any other fails with `context` (the URL already filled in).
  using TRequest = std::function<int(const SSshSession& session, const TString& path, EErrorCode& wait)>;
  void singleRequest(const TString& path, const TString& context, const TRequest& request, EErrorCode& status);
  // The entry of a handle number and its owner's session; false with the status failed ("cannot
  // provide handle"; another thread's number with `context` in front; the session's failure).
  bool handleSession(CHandleStorage<SSshHandle>& table, int32_t handle, const char* context, SSshHandle& entry,
                     SSshSession& session, EErrorCode& status);
  // The read loop of listFolder and listFolderStat: each kept entry is handed to `take`.
  template <class TTake>
  void readFolder(int32_t handle, int32_t requestSize, bool& finished, TTake take, EErrorCode& status);
  void closeTable(bool files, int32_t thread, EErrorCode& status);
  // Frees a handle whose close cannot finish: cuts its owner's session (marked unsound) and repeats the
  // close there until it ends. Nothing when the owner has no session any more.
  void abandonHandle(const SSshHandle& entry);

  CSshNetworkConnections m_connections;
  CHandleStorage<SSshHandle> m_fileHandles;
  CHandleStorage<SSshHandle> m_folderHandles;
  CAsyncStat m_asyncStat;
  CTyCriticalSection m_lock;
  bool m_bTested = false;
  bool m_bAppendSupported = true;
  // The server, the user and the password's SHA-256 of `setup`: the shelf's key for the logins kept
  // across `destroy` (keepLoginsAcrossDestroy); empty when the digest failed.
  TString m_shelfKey;
};

// Registers the maker of CSshFileSystem for "ssh://", "scp://" and "sftp://" with createFileSystem.
void registerSshFileSystem();
