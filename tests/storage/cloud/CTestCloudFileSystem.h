// A cloud back-end for the tests of the cloud base: its hooks work on an in-memory store and talk to
// a small HTTP peer on loopback (CTestCloudPeer) over the pool's real connections, so keep-alive,
// broken connections and chunked uploads run through the real dialog and pool.
//
// Every hook counts its calls and takes the next fault of its script, if any, before it acts:
//   fail        fails with the fault's message and flags; nothing is sent or changed;
//   failAfter   does the work (the request and its effect), then fails with the network flag, as an
//               answer lost on the wire;
//   closeHeader the peer answers with "Connection: close";
//   drop        the peer reads the request and closes the connection without an answer;
//   idleClose   the peer answers normally, then closes the kept connection;
//   cutBefore, cutWithin (n bytes stored), cutAfter: a chunk upload's connection breaks before the
//               peer stored anything, after it stored n bytes, or after it stored all (answer lost).
// A hook action (setHookAction) runs first in every call of that hook (to block or observe it).
//
// The store: folders and files by path part ("/a/b"), each with an id ("id<N>"); the root is "/" with
// the id "root". The peer reads and writes file contents in it; the hooks do the rest themselves.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "protocol/CHttpNetworkConnections.h"
#include "storage/cloud/CGoogleDriveFileSystem.h"

namespace cloudtest {

struct SStoredItem {
  ENodeType type = node_file;
  std::string content;
  std::string id;
  int64_t mtime = 0;
};

// The service's state, shared by the hooks and the peer. Thread-safe.
class CTestCloudStore {
 public:
  CTestCloudStore();

  // Every path is a path part ("/a/b").
  bool exists(const std::string& path);
  bool get(const std::string& path, SStoredItem& item);
  // Adds or replaces an item (its parent must exist); the id is kept when the path had one.
  std::string put(const std::string& path, ENodeType type, const std::string& content);
  // Removes the item and everything below it.
  void remove(const std::string& path);
  // Moves (or copies, with new ids) the item and everything below it.
  void move(const std::string& from, const std::string& to, bool copy);
  // The children of a folder, sorted by name.
  std::vector<std::pair<std::string, SStoredItem>> children(const std::string& folder);
  // The path of an id ("" when unknown).
  std::string pathOf(const std::string& id);

  // Chunked uploads: a session holds the bytes received so far; completing it stores the file.
  std::string startSession(const std::string& path);
  // Stores `bytes` at `offset`; a gap fails (false). Bytes that overlap what the session held are
  // counted as sent twice. `last` with everything in completes the session.
  bool storeChunk(const std::string& session, int64_t offset, const std::string& bytes, bool last);
  // Held bytes (-1 for an unknown session) and whether the session completed.
  void sessionState(const std::string& session, int64_t& held, bool& complete);
  // Bytes received twice, over every session.
  int64_t duplicateBytes();

 private:
  struct SSession {
    std::string path;
    std::string bytes;
    bool complete = false;
  };
  std::mutex m_lock;
  std::map<std::string, SStoredItem> m_items;
  std::map<std::string, SSession> m_sessions;
  int64_t m_nextId = 1;
  int64_t m_duplicates = 0;
};

// The HTTP peer on loopback (plain, or TLS with the test authority). Each connection is served by a
// thread of its own until the client closes it or the peer is destroyed.
class CTestCloudPeer {
 public:
  CTestCloudPeer(CTestCloudStore& store, bool tls);
  ~CTestCloudPeer();
  int port() const { return m_port; }
  int connections() const { return m_connections.load(); }
  // The bearer tokens the requests carried, in order.
  std::vector<std::string> tokens();

  struct SImpl;

 private:
  std::unique_ptr<SImpl> m_impl;
  int m_port = 0;
  std::atomic<int> m_connections{0};
};

enum EFaultKind {
  fault_none,
  fault_fail,
  fault_failAfter,
  fault_closeHeader,
  fault_drop,
  fault_idleClose,
  fault_cutBefore,
  fault_cutWithin,
  fault_cutAfter,
  fault_report,  // reconnectUpload answers `cut` as the bytes held, whatever the service holds
};

struct SFault {
  EFaultKind kind = fault_fail;
  bool network = true;   // the flags of fault_fail
  bool relogin = false;
  std::string message = "scripted failure";
  int64_t cut = 0;       // fault_cutWithin: bytes stored before the break; fault_report: bytes held
};

// The back-end's pool: plain or TLS connections to the peer, an authorize that hands out a new token
// each time and counts.
class CTestCloudNetworkConnections : public CHttpNetworkConnections {
 public:
  explicit CTestCloudNetworkConnections(CBaseFileSystem* owner) : CHttpNetworkConnections(owner) {}
  ~CTestCloudNetworkConnections() override;
  void authorize(EErrorCode& status) override;
  // Forgets the access token, as a back-end does when the service refused it.
  void forgetToken();
  std::atomic<int> m_authorizations{0};
};

class CTestCloudFileSystem : public CGoogleDriveFileSystem {
 public:
  // chunk and threshold: the back-end's upload sizes.
  explicit CTestCloudFileSystem(CTestCloudStore& store, int32_t chunk = 0x100000, int32_t threshold = 0x100000);
  ~CTestCloudFileSystem() override;

  // Also turns the pool's TLS off unless `m_btls` is set.
  void setup(const CStorageLocation& location, const TString& user, const TString& password) override;
  CBaseFileSystem* clone() override;
  // Runs m_onDestroy first.
  void destroy(EErrorCode& status) override;

  int32_t uploadChunkSize() override { return m_chunk; }
  int32_t resumableUploadThreshold() override { return m_threshold; }
  TString apiHost() override { return m_apiHost; }
  CHttpNetworkConnections* networkConnections() override { return &m_pool; }
  void fillCacheFolder(CHttpDialog* dialog, const TString& path, const TString& id, map<TString, SCBItem>& items,
                       bool* complete, TString& pageToken, EErrorCode& status) override;
  void rootFolderId(TString& id, EErrorCode& status) override;
  void openDownload(CHttpDialog* dialog, const TString& path, const TString& id, EErrorCode& status) override;
  void continueDownload(CHttpDialog* dialog, const TString& id, int32_t size, TString& data, bool* end,
                        EErrorCode& status) override;
  void closeDownload(CHttpDialog* dialog, bool finished, EErrorCode& status) override;
  void uploadFile(CHttpDialog* dialog, const SCBPlace& place, const TString& data, SCBItem& made,
                  EErrorCode& status) override;
  void reconnectUpload(CHttpDialog* dialog, const SCBChunk& chunk, int64_t& held, bool& finished, SCBItem& made,
                       EErrorCode& status) override;
  void uploadChunk(CHttpDialog* dialog, SCBChunk& chunk, SCBItem& made, EErrorCode& status) override;
  void startUpload(CHttpDialog* dialog, const TString& path, const TString& name, const TString& parentId,
                   TString& session, EErrorCode& status) override;
  void createFolderItem(CHttpDialog* dialog, const SCBPlace& place, SCBItem& made, bool& alreadyExisted,
                        EErrorCode& status) override;
  void deleteItem(CHttpDialog* dialog, const TString& path, const TString& id, bool isFile, bool& finished,
                  map<TString, SCBItem>& scratch, EErrorCode& status) override;
  void moveItem(CHttpDialog* dialog, const TString& source, const TString& destination, const TString& sourceId,
                const TString& destinationName, const TString& destinationParentId, EErrorCode& status) override;
  void copyItem(CHttpDialog* dialog, const TString& source, const TString& destination, const TString& sourceId,
                const TString& destinationName, const TString& destinationParentId, EErrorCode& status) override;
  void testFileSystem(EErrorCode& status) override;

  // ---- for the tests ----------------------------------------------------------------------------
  void script(const std::string& hook, const SFault& fault);
  int calls(const std::string& hook);
  void resetCalls();
  void setHookAction(const std::string& hook, std::function<void()> action);
  // Names a listing of `folder` (a path part) brings besides the store's children.
  void addListedName(const std::string& folder, const std::string& name);
  // The buffered bytes of an open upload handle (-1 when the handle is not there).
  int64_t bufferedBytes(int32_t handle);
  // The (offset, size) of every uploadChunk call and the resume questions asked.
  std::vector<std::pair<int64_t, int64_t>> chunks();
  // One chunk of the handle's buffer as the base sends it (uploadBufferedChunk).
  void sendChunk(int32_t handle, bool last, EErrorCode& status);
  bool tested() const { return m_btested; }
  void setResumable(bool resumable) { m_bresumable = resumable; }
  CCBCache& cache() { return m_cache; }

  CTestCloudNetworkConnections m_pool;
  bool m_btls = false;
  int32_t m_pageSize = 1000;
  int32_t m_deleteStep = 0;  // children a folder delete removes per call (0: all at once)
  bool m_bunfinishedFileDelete = false;  // a file's delete answers "not finished"
  std::atomic<int> m_tests{0};           // testFileSystem calls
  bool m_bfailTest = false;              // testFileSystem fails (no flag)
  TString m_apiHost;
  std::function<void()> m_onDestroy;

 private:
  // The start of every hook: counts, runs the action, takes the next fault; false when a fault_fail
  // ended it.
  bool begin(const char* hook, SFault& fault, EErrorCode& status);
  // One request to the peer carrying the fault's action; fails on a broken exchange (network flag) or
  // another answer than 200 (no flag).
  void exchange(CHttpDialog* dialog, const char* method, const char* endpoint, const SFault& fault,
                const TString& headers, const TString& body, bool readBody, EErrorCode& status);
  // After the work of a fault_failAfter: the lost answer.
  static void lostAnswer(const SFault& fault, EErrorCode& status);
  void describe(const std::string& path, SNode& node, TString& id);

  CTestCloudStore& m_store;
  int32_t m_chunk;
  int32_t m_threshold;
  std::mutex m_lock;
  std::map<std::string, int> m_calls;
  std::map<std::string, std::deque<SFault>> m_faults;
  std::map<std::string, std::function<void()>> m_actions;
  std::map<std::string, std::vector<std::string>> m_listedNames;
  std::vector<std::pair<int64_t, int64_t>> m_chunks;
};

}  // namespace cloudtest
