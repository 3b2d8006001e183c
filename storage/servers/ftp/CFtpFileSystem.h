// CFtpFileSystem: a backup storage on an FTP server ("ftp://[user@]host[:port]/path"), plain FTP on port
// 21 unless the URL names another, passive data connections only, binary transfers.
//
// Every calling thread gets its own control connection and its own data connection from the pool
// (CFtpNetworkConnections), logged in on its first command and given back through `destroyThread`.
// A path is a whole storage URL (or a plain server path); every operation first brings it to the
// decomposed form (normalizeName) and works on that.
//
// What a server holds is learnt only from folder listings ("LIST -la", "LIST" once a server refused
// that), kept in a folder cache (a tree of SFtpFolder records) shared by all threads: `statNode` answers
// from the cached listing of the item's parent, so the stat of every item of a folder costs one CWD and
// one LIST in all; the changing operations keep the cache in step. The cache never expires by time.
//
// The first operation after `setup` (of any thread) runs a probe once, the first operations of the
// other threads waiting for its end (it runs with no lock of the object held), which finds out whether
// the server resumes transfers at an offset (REST): it writes, continues, reads and deletes a file
// "myTest-" plus 16 random hex digits in the storage folder (or its nearest existing ancestor); a name
// already taken stops it before anything is written ("cannot test file system, %s already exists"), so
// it never deletes what it did not store. Where REST fails the capability word gains fs_noparts and
// positioned transfers are refused. A failed probe stays due.
// `setTested` skips the probe.
//
// Retries: `statNode`, `openFolder`, `openFile`, `createFolder`, `deleteFile`, `deleteNode`'s RMD and
// `renameNode` repeat an attempt that failed with a lost connection or a server's request to log in
// again (replies 421 and 500), through the object's retry policy (category "command"), after giving
// the thread's connections back and dropping the whole folder cache; each repetition is announced as
// "Connection closed due to network problem %s, will reconnect (%s)". Any other final failure gives the
// thread's connections back, so its next operation logs in anew; when the attempts run out the
// connections stay ("... will NOT reconnect").
//
// Differences from the storage interface's documentation:
//   - Paths holding CR, LF or a zero byte are refused before anything is sent ("ftp path contains a
//     line break: %s", level 2, no flags).
//   - `statNode` of a folder gives size 0 and device 0; of "/" the present time. Links, devices, pipes and
//     sockets are never listed, so they are reported missing. A path ending in "/" names a folder: a
//     file of that name is reported missing.
//   - `openFile`: `resume` continues the file at `offset` (at its end when -1); `forced` is not used; a
//     write without overwrite or resume onto an existing path fails ("item with name %s already
//     exists"). Where REST does not work, an open at an offset above 0 or for resuming fails ("cannot
//     open file %s at position %lli, the server cannot resume transfers"). A file's bytes travel on
//     the thread's one data connection: a thread finishes a transfer (closes its file) before it opens
//     another file or lists a folder ("previous data transfer was not finished"); a file whose
//     connection was given back meanwhile fails ("... the data connection of its transfer was lost",
//     network flag).
//   - `openFolder` of a folder the server does not have fails ("cannot open folder %s, folder not
//     found"); `listFolder` of a folder that vanished meanwhile answers no names, finished.
//   - `closeHandles` drops the handles without telling the server; a thread's own file handle dropped
//     so gives its connections back as well (its transfer cannot be finished).
//   - `createFolder` reports alreadyExisted only for a folder; a file of that name fails.
//   - `setStatNode` succeeds and keeps nothing. `copyFile` is refused ("operation is not supported"), and
//     so are, by the root, `seekFile`, `createLink`, `statLinkTarget`, `getAttr`, `setAttr`,
//     `getMountPoints`, `statMountPoint`, `truncateFile` and `tmpFolder`.
//   - `ready` checks in the background (filesystem/CAsyncStat.h): level 0x20 while pending.
//
// Threads: any number of threads use one object; each uses only its own connections and handles.
// `destroy` must not run while another thread is inside an operation.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "filesystem/CAsyncStat.h"
#include "filesystem/CBaseFileSystem.h"
#include "foundation/CHandleStorage.h"
#include "storage/servers/ftp/CFtpNetworkConnections.h"
#include "storage/servers/ftp/SFtpFolder.h"

class CFtpSessionDialog;

// An open folder: its normalised path and how many names were handed out.
struct SFtpFolderHandle {
  TString m_path;
  int32_t m_nextIndex = 0;
};

// An open file.
struct SFtpFileHandle {
  TString m_path;         // the normalised path given to openFile
  bool m_bUpload = false;  // opened for writing (STOR)
  bool m_bAtEnd = false;   // the download's data connection reported its end
  int64_t m_size = -1;     // upload: the start position plus every byte written since; download: -1
  uint64_t m_transfer = 0;  // the transfer of the thread's data connection that carries the file
};

// The capability words: 0x120575 while REST works, 0x1205F5 (with fs_noparts) when the probe found it
// does not.
constexpr uint32_t kFtpCapabilities = fs_needsize | fs_readpastsize | fs_nomountpointstat | fs_notruncate | fs_bit40 |
                                      fs_nolinks | fs_noflags | fs_nocontrolnames | fs_noattributecopy;
constexpr uint32_t kFtpCapabilitiesWithoutRest = kFtpCapabilities | fs_noparts;

class CFtpFileSystem : public CBaseFileSystem {
 public:
  // Not set up; the three protocol flags true; probe due; pool port 21. Its refusals name
  // "CFtpFileSystem".
  CFtpFileSystem();
  // Stops the readiness check, `destroy`, then frees handles, cache and pool.
  ~CFtpFileSystem() override;

  // The base's setup, the user and password handed to the pool, the protocol flags set and the probe
  // made due again. The pool's server is taken from the first path used.
  void setup(const CStorageLocation& location, const TString& user, const TString& password) override;
  // Also the pool's, for its login lines.
  void setFeedback(COperationFeedback* feedback) override;
  uint32_t capabilities() override;
  void setTested() override { m_bTested = true; }
  void clearCache() override { clearFolderCache(); }
  // Drops the thread's handles and gives its connections back ("cannot destroy ftp filesystem, ").
  void prepareThread(EErrorCode& status) override;
  void destroyThread(EErrorCode& status) override;
  // Resets the retry policy, waits for the readiness check, drops every handle, closes every connection
  // and drops the cache. The probe's result and the protocol flags stay.
  void destroy(EErrorCode& status) override;
  // Set up with this object's location and credentials; no feedback, probe due.
  CBaseFileSystem* clone() override;

  void openFile(const TString& path, bool read, bool overwrite, bool resume, bool forced, int64_t offset,
                int32_t& handle, EErrorCode& status) override;
  void closeFile(const int32_t& handle, bool sync, EErrorCode& status) override;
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

  void statNode(const TString& path, SNode& node, bool& exists, EErrorCode& status) override;
  void createFolder(const TString& path, bool& alreadyExisted, EErrorCode& status) override;
  void deleteFile(const TString& path, bool mustExist, EErrorCode& status) override;
  void deleteNode(const TString& path, bool mustExist, EErrorCode& status) override;
  void renameNode(const TString& source, const TString& target, EErrorCode& status) override;
  void ready(const TString& path, bool& ready, EErrorCode& status) override;

  // ---- the back-end's own steps, on the calling thread's connections (public for its tests) --------

  // One command (no argument) and its reply; `timeout` in seconds (-1: the socket's), `urgent` sends it
  // as out-of-band data. `code` is -1 until a reply was read. Replies 421 and 500 fail with "ftp server
  // ask reconnect, response %s (%i)" and only the relogin flag; a connection that ended before the
  // reply fails with "ftp server closed the connection" and the network flag; every other reply is the
  // caller's to judge (status cleared). Exchange failures come back unchanged.
  void command(const TString& server, const char* name, TString& text, int32_t& code, EErrorCode& status,
               bool urgent = false, int32_t timeout = -1);
  // The same with one argument (none when empty), never urgent, the socket's time-out.
  void commandWithArgument(const TString& server, const char* name, const TString& argument, TString& text,
                           int32_t& code, EErrorCode& status);
  // Makes `folderPath` the thread's current folder (CWD with its server path); nothing is sent when it
  // already is. A reply outside 2xx sets `refused` and fails with "CWD command path %s failed, error %s
  // (%i)" (level 2, no flags); an exchange failure gets "cannot change directory folder, " in front.
  void changeFolder(const TString& folderPath, bool& refused, EErrorCode& status);
  // The probe when it is due, then the thread's dialog (connected and logged in). On failure the
  // fallback dialog of the pool.
  CFtpSessionDialog* threadSession(const TString& server, EErrorCode& status);
  // threadSession for the path's server; what every path operation begins with.
  void checkSession(const TString& path, EErrorCode& status);

  // Readies the thread's data connection and starts a transfer: EPSV (PASV once a server refused it),
  // REST with `start` while REST works, the connection to the control connection's peer, then `name`
  // with `argument` (alone when empty), which must answer 1xx. A second transfer while one runs on the
  // thread fails first, nothing sent ("previous data transfer was not finished"). A refused transfer
  // command sets `refused`, closes the data connection and fails with "%s command failed, error %s
  // (%i)". On any failure the data connection is closed. `transferReply`, when given, gets the code of
  // the transfer command's reply (-1 when it was not read). On success the thread's session carries a
  // new transfer number (SFtpSession::m_transfer).
  void openDataTransfer(const TString& server, const char* name, const TString& argument, bool& refused,
                        int64_t start, EErrorCode& status, int32_t* transferReply = nullptr);
  // Ends the thread's transfer: with `abort`, first the Telnet interrupt and synch (the synch's IAC as
  // urgent data) and ABOR (a server that does not answer within 5 s costs the thread's connections:
  // "broken ftp server: does not support FTP ABOR command: will reconnect", then success); the data
  // connection closed; the transfer's reply read (not 2xx: "data transfer failed, error %s (%i)",
  // unless aborting).
  void finishDataTransfer(const TString& server, bool abort, EErrorCode& status);

  // Makes the folder of `path` listed and hands its record back locked in `held` (also on failure and
  // when the folder is missing; the caller unlocks it). `folder` is set only for a folder that exists;
  // `missing` when the server refused CWD to it (then success, the record unlisted and empty).
  void cacheFolder(const TString& path, SFtpFolder*& folder, bool& missing, SFtpFolder*& held, EErrorCode& status);
  // The record of a server path, made (unlisted) for every missing level. Under m_cacheLock.
  SFtpFolder* cachedFolderRecord(const TString& serverPath);
  // The record of a server path, or null when a level is not cached. Under m_cacheLock.
  SFtpFolder* findCachedFolder(const TString& serverPath);
  // Empties the listing of the path's folder record (it must be listed again); with forgetRecord the
  // record and its subtree go as well.
  void invalidateFolder(const TString& path, bool forgetRecord);
  // Forgets what the cache knows below a server path: the record of that name and its subtree, and,
  // unless keepItem, the item in the parent's listing.
  void forgetCachedPath(const TString& serverPath, bool keepItem);
  // Drops every record and the root's listing.
  void clearFolderCache();

  // The first-use probe (see above); runs from threadSession on the thread named in m_probeRunner.
  void probeRest(EErrorCode& status);

  // The largest listing a folder may have; a longer one fails (tests lower it).
  int32_t m_maxListingBytes = 64 * 1024 * 1024;

 private:
  // What command and commandWithArgument send: the command, its argument (none when empty), whether
  // it goes out-of-band and the reply's time-out in seconds (-1: the socket's).
  struct SFtpCommand {
    const char* m_name = nullptr;
    TString m_argument;
    bool m_bUrgent = false;
    int32_t m_timeout = -1;
  };
  // The exchange behind command and commandWithArgument.
  void exchange(const TString& server, const SFtpCommand& sent, TString& text, int32_t& code, EErrorCode& status);
  // Runs `attempt` under the retry rule of the FTP operations (see above).
  void retryCommand(const std::function<void(EErrorCode&)>& attempt, EErrorCode& status);
  // Refuses a path holding CR, LF or a zero byte ("ftp path contains a line break: %s").
  bool refuseLineBreaks(const TString& path, EErrorCode& status);
  // refuseLineBreaks, then `path` normalised into `normalized`, then the session check.
  bool beginPathOperation(const TString& path, TString& normalized, EErrorCode& status);
  // After the server refused DELE or RMD of `path` (`what`: "file" or "folder"): success when a fresh
  // stat finds it gone, else "Cannot remove %s %s, error %s (%i)" with the reply.
  void judgeRefusedDeletion(const TString& path, const char* what, const TString& text, int32_t code,
                            EErrorCode& status);
  // The folder cache after the server moved `from` to `to`.
  void renameInCache(const TString& from, const TString& to);
  // Runs `work` on the cached record of the path's parent folder (listed or not) under the record's
  // lock; answers whether the record was there. The caller holds no record lock.
  bool withParentRecord(const TString& path, const std::function<void(SFtpFolder&)>& work);
  // Sets (inserting it when missing) the item of the path in its parent's listing, when that is
  // cached and listed. Cannot fail.
  void setCachedItem(const TString& path, const SNode& node);
  // The thread's session when its data connection still carries the file's transfer, else null.
  SFtpSession* transferSession(const SFtpFileHandle& file);
  // Closes the thread's data connection (result dropped); its transfer is gone.
  void closeDataConnection();
  // Gives the calling thread's connections back (its handles stay: their transfers fail from then on).
  void giveConnectionsBack();

  CTyCriticalSection m_lock;
  std::atomic<bool> m_bListLaSupported{true};
  std::atomic<bool> m_bEpsvSupported{true};
  std::atomic<bool> m_bRestSupported{true};
  std::atomic<bool> m_bTested{false};
  // The probe's state: the thread running it (none: no probe runs), its end signalled to the waiters.
  std::mutex m_probeLock;
  std::condition_variable m_probeEnded;
  std::thread::id m_probeRunner;
  CFtpNetworkConnections m_connections;
  SFtpFolder m_folderCache;
  CTyCriticalSection m_cacheLock;
  CTyCriticalSection m_cacheClearLock;
  // Shared records, so that an operation updates the handle it found in place.
  CHandleStorage<std::shared_ptr<SFtpFolderHandle>> m_folderHandles;
  CHandleStorage<std::shared_ptr<SFtpFileHandle>> m_fileHandles;
  CAsyncStat m_asyncStat;
};

// Registers the back-end with the file-system factory for "ftp://". Call it at program start.
void registerFtpFileSystem();
