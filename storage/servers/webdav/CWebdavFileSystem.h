// CWebdavFileSystem: the storage on a WebDAV server, for storage URLs that begin "http://" or
// "https://" (TLS, with the server's certificate and host name verified). Every path an operation
// gets is a whole URL; the request target is its path part ("/" when empty). Each thread talks over
// its own connection (CWebdavNetworkConnections), logged in with Basic authorisation.
//
// Before the first request after `setup`, `destroy` or a failed test, the first operation of any
// thread runs the capability test (`testFileSystem`) once while holding the object lock, so the
// first operations of the other threads wait for it; `setTested` skips it. The test learns how the
// server spells non-ASCII names in its answers and in MOVE destinations, and turns ranged downloads
// off.
//
// Every request runs under the retry rule (CReconnect::retry, category "command"): transport
// failures and the answers 408, 423, 500, 502 and 504 are repeated on a new connection; other
// failures are not. Its feedback lines: "Connection closed due to network problem %s, will reconnect
// (%s)", "Connection closed due to network problem %s, will NOT reconnect" and, after an answer that
// ends the connection or a failure that is not repeated, "Connection closed by server, will
// reconnect".
//
// Differences from the storage interface's documentation:
//   - `openFile` refuses appending ("webdav append not supported") and, once the capability test
//     ran, any start position ("test has shown that range request is not supported, but has been
//     used"); a file is opened either for reading (GET, streamed) or for writing (PUT with a chunked
//     body, streamed; an existing file is deleted first when overwrite is set). The upload is stored
//     only when the server confirms it (200, 201 or 204) at `closeFile`; a file that was half read is
//     drained at `closeFile` so its connection serves the next request.
//   - A transfer runs on the connection of the thread that opened it; when that connection was given
//     back meanwhile (a failed read or write, `destroyThread` elsewhere in the thread's work, a retry
//     of another operation), the transfer is lost: reads and writes fail, and closing an upload fails.
//   - `createFolder` reports an existing folder through the server's 405, or its 409 when a stat
//     then finds the folder there.
//   - `deleteNode` sends "DELETE <path>/" with "Depth: infinity", and the same without the "/" when
//     the server answers as if the slashed target were wrong (400, 404, 405, 409).
//   - `renameNode` replaces an existing target; when the server refuses the MOVE and the target
//     exists, the target is deleted and the MOVE sent once more (not atomic then).
//   - `listFolderStat` answers from the folder's PROPFIND without further requests; a child that is a
//     file without a length is listed with type 4.
//   - `statNode` of a file without a length fails ("no content length for file, broken webdav
//     server. Try again later") and is repeated.
//   - `closeHandles` forgets the thread's handles (no request: the transfer is abandoned with its
//     connection), so `destroyThread` and `destroy` end every transfer of the thread or object.
//   - `ready` checks in the background (see filesystem/CAsyncStat.h): level 0x20 while pending.
//   - Type 7 (fstype_webdav), capability word 0x1405F8: no mount-point stat, no truncation, no parts, no
//     links, no flags, WebDAV names, no attribute copies, and the bits 0x8 and 0x40.
//   - Left to the root's refusal ("CWebdavFileSystem::<operation> operation not supported"): seekFile,
//     copyFile, createLink, statLinkTarget, getAttr, setAttr, getMountPoints, statMountPoint,
//     truncateFile, tmpFolder. setStatNode answers "not supported".
//   - The destructor calls `destroy`.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "filesystem/CAsyncStat.h"
#include "filesystem/CBaseFileSystem.h"
#include "foundation/CHandleStorage.h"
#include "foundation/CTyCriticalSection.h"
#include "storage/servers/webdav/CWebdavNetworkConnections.h"

class CHttpDialog;

// An open folder: its children in the order of the server's answer, and how many were handed out.
struct SWebdavFolderHandle {
  list<SNameNode> m_entries;
  int32_t m_position = 0;
};

// An open file.
struct SWebdavFileHandle {
  TString url;
  bool upload = false;      // a PUT whose chunked body is being sent; else a GET whose body is read
  bool bodyEnded = false;   // download: the last byte of the body was read
  bool closeAfter = false;  // download: the answer ends the connection; closeFile gives it back
  uint64_t connection = 0;  // the connection the transfer runs on (CWebdavNetworkConnections::connectionNumber)
};

class CWebdavFileSystem : public CBaseFileSystem {
 public:
  CWebdavFileSystem();
  // `destroy` (its result dropped), then the members.
  ~CWebdavFileSystem() override;

  // The base's setup; the pool's user, password and root path; the capability flags back to their
  // first values (so the test runs again); port 443 with TLS for "https://", else 80 without.
  void setup(const CStorageLocation& location, const TString& user, const TString& password) override;
  // Also the pool's feedback, for its log-in lines.
  void setFeedback(COperationFeedback* feedback) override;
  void setTested() override;
  void prepareThread(EErrorCode& status) override;
  void destroyThread(EErrorCode& status) override;
  void destroy(EErrorCode& status) override;
  CBaseFileSystem* clone() override;

  void openFile(const TString& path, bool read, bool overwrite, bool resume, bool forced, int64_t offset,
                int32_t& handle, EErrorCode& status) override;
  void closeFile(const int32_t& handle, bool sync, EErrorCode& status) override;
  void readFile(const int32_t& handle, int32_t size, TString& data, bool& endOfFile, EErrorCode& status) override;
  void writeFile(const int32_t& handle, const TString& data, EErrorCode& status) override;
  void setStatNode(const int32_t& handle, const SNode& node, EErrorCode& status) override;

  void openFolder(const TString& path, int32_t& handle, EErrorCode& status) override;
  void listFolder(const int32_t& handle, int32_t requestSize, list<TString>& names, bool& finished,
                  EErrorCode& status) override;
  void listFolderStat(const int32_t& handle, const TString& folderPath, int32_t requestSize, list<SNameNode>& items,
                      bool& finished, EErrorCode& status) override;
  void closeFolder(const int32_t& handle, EErrorCode& status) override;
  void closeHandles(int32_t thread, EErrorCode& status) override;

  void statNode(const TString& path, SNode& node, bool& exists, EErrorCode& status) override;
  void createFolder(const TString& path, bool& alreadyExisted, EErrorCode& status) override;
  void deleteFile(const TString& path, bool mustExist, EErrorCode& status) override;
  void deleteNode(const TString& path, bool mustExist, EErrorCode& status) override;
  void renameNode(const TString& source, const TString& target, EErrorCode& status) override;

  void ready(const TString& path, bool& ready, EErrorCode& status) override;

  // The capability test: in the storage location or its nearest existing ancestor, creates a folder
  // "testστα-<16 random hex digits>", finds it by a stat with the hrefs taken raw, else decoded
  // (m_bRawHref), moves it to "test στα Αγγλικά-<the same digits>" and finds that name decoded or
  // kept percent-encoded by the server (m_bMoveUnencoded), deletes it, and turns ranged downloads off.
  // Only the folders it made are deleted. Failures: "cannot test file system, " + the operation's
  // message; "cannot test file system, cannot stat, new folder"; "cannot test file system, cannot
  // rename folder" (level 2, no flags). Runs with the object lock held (see the preamble).
  virtual void testFileSystem(EErrorCode& status);

  // The capability flags, read under the object lock.
  bool rangeSupported();
  bool moveUnencoded();
  bool rawHref();
  bool tested();

  // The pool, for the owner's settings and for tests.
  CWebdavNetworkConnections& connections() { return m_connections; }
  uint64_t openFileHandles() { return m_fileHandles.count(); }
  uint64_t openFolderHandles() { return m_folderHandles.count(); }

 private:
  typedef std::shared_ptr<SWebdavFolderHandle> TFolderHandle;
  typedef std::shared_ptr<SWebdavFileHandle> TFileHandle;

  // The preamble of every attempt: the server text (the pool's bound server, else the URL's), the
  // capability test when it is due, and the thread's dialog. Null with the status filled on failure;
  // `server` then names the server for the request itself.
  CHttpDialog* beginAttempt(const TString& url, TString& server, EErrorCode& status);
  // One operation under the retry rule (the policy's retry helper). `attempt` runs one attempt and tells
  // whether the answer kept the connection alive; keepConnection: the connection stays even when it did
  // not (a download).
  void underRetryRule(const std::function<void(EErrorCode& status, bool& keepAlive)>& attempt, EErrorCode& status,
                      bool keepConnection = false);
  // Gives the calling thread's connection back (its handles stay; their transfers are lost).
  void giveConnectionBack();
  // giveConnectionBack and the feedback line "Connection closed by server, will reconnect".
  void connectionClosedByServer();
  // One attempt of a request whose answer is read whole: the preamble, the request (its header lines
  // made for the server text the preamble found), the transport failure with `prefix` in front, the
  // keep-alive flag and checkWebdavStatus. The dialog, whose response the caller judges; null with the
  // status filled on failure.
  struct SWebdavExchange {
    const char* m_method = nullptr;
    TString m_target;
    std::function<TString(const TString& server)> m_headers;  // none when empty
    TString m_body;
    const char* m_prefix = nullptr;                            // none when null
  };
  CHttpDialog* exchange(const TString& url, const SWebdavExchange& sent, bool& keepAlive, EErrorCode& status);
  void downloadOpen(const TString& url, int64_t offset, int32_t& handle, EErrorCode& status);
  void uploadOpen(const TString& url, bool overwrite, int64_t offset, int32_t& handle, EErrorCode& status);
  // The header lines of GET and PUT: a range from `offset` (when it is not -1) and "Translate: f".
  bool transferHeaders(int64_t offset, TString& headers, EErrorCode& status);
  // One MOVE sequence under the retry rule; `refused` tells whether the server refused it.
  void moveOnce(const TString& source, const TString& target, bool folder, bool& refused, EErrorCode& status);
  void resetFlags();

  CWebdavNetworkConnections m_connections;
  CHandleStorage<TFolderHandle> m_folderHandles;
  CHandleStorage<TFileHandle> m_fileHandles;
  CAsyncStat m_asyncStat;
  CTyCriticalSection m_lock;
  bool m_bRangeSupported = true;
  bool m_bMoveUnencoded = false;
  bool m_bRawHref = false;
  bool m_bTested = false;
};

// Registers CWebdavFileSystem for "http://" and "https://" with the file-system factory. Programs
// call it at start.
void registerWebdavFileSystem();
