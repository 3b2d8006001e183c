// A stand-in for the helper daemon's client, as the daemon side of a CLocalFileSystem in tests: it
// carries every operation to a CUnixFileSystem that runs on a worker thread of its own, the way the
// real client carries it to the root daemon. The worker is started by the constructor and keeps the
// constructing thread's rights (root in CI), so a test whose own thread runs as nobody sees the
// stand-in succeed where that thread is refused.
//
// Like the real client it keeps its own two handle tables: a handle it answers is its own number,
// owned by the calling thread, translated to the worker's file system on every use; `closeHandles` and
// `destroyThread` close a thread's numbers through the worker ("auto close file handle %i" notes).
// `tmpFolder` is refused as the real client refuses it ("CZvfFileSystem does not support tmpFolder").
//
// Every operation that reaches it is recorded by name; a fault hook can fail chosen operations before
// they reach the worker (e.g. to play a daemon that cannot be reached).
//
// Threads: any thread may call it; calls are carried to the worker one at a time.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "filesystem/CUnixFileSystem.h"

namespace testsupport {

class CHelperDaemonStandIn : public CBaseFileSystem {
 public:
  CHelperDaemonStandIn();
  // Closes what is still open and stops the worker.
  ~CHelperDaemonStandIn() override;

  // Answers true to fail the operation `operation` (its name, e.g. "openFile") with the status it filled.
  using FaultHook = std::function<bool(const std::string& operation, EErrorCode& status)>;
  void setFaultHook(FaultHook hook);
  // The names of the operations that reached the stand-in, in order.
  std::vector<std::string> calls();
  void clearCalls();
  // The platform thread identity of the worker.
  int32_t workerThread() const { return m_workerThread; }
  // The number of its own file and folder handles open now.
  uint64_t openFiles() { return m_files.count(); }
  uint64_t openFolders() { return m_folders.count(); }

  void setup(const CStorageLocation& location, const TString& user, const TString& password) override;

  void setFeedback(COperationFeedback* feedback) override;
  void destroyThread(EErrorCode& status) override;
  void destroy(EErrorCode& status) override;
  // A new stand-in with a worker of its own.
  CBaseFileSystem* clone() override;
  void openFile(const TString& path, bool read, bool overwrite, bool resume, bool forced, int64_t offset,
                int32_t& handle, EErrorCode& status) override;
  void closeFile(const int32_t& handle, bool sync, EErrorCode& status) override;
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
  void getSimpleAttr(const TString& path, map<TString, TString>& attributes, EErrorCode& status) override;
  void listStreams(const TString& path, list<TString>& streams, EErrorCode& status) override;
  void getAcl(const TString& path, TString& a, TString& b, TString& c, EErrorCode& status) override;
  void nextUsn(const TString& path, int64_t& a, int64_t& b, EErrorCode& status) override;
  void queryUsn(const TString& path, bool b, int64_t c, int64_t d, list<SUsnRecord>& records, int64_t& next,
                EErrorCode& status) override;
  void fileId(const TString& path, SFileId& id, EErrorCode& status) override;

 private:
  // Records the call and runs the fault hook; false when the operation must end (status filled).
  bool enter(const char* operation, EErrorCode& status);
  // Runs `work` on the worker thread and waits for it.
  void onWorker(const std::function<void()>& work);
  // The worker's file handle behind one of this object's numbers; false with the status filled.
  bool innerHandle(CHandleStorage<int>& table, int32_t handle, int& inner, EErrorCode& status);

  CUnixFileSystem m_inner;
  CHandleStorage<int> m_files;
  CHandleStorage<int> m_folders;

  std::mutex m_callLock;  // one call on the worker at a time
  std::mutex m_lock;      // the fields below
  std::condition_variable m_wake;
  const std::function<void()>* m_pWork = nullptr;
  bool m_bdone = false;
  bool m_bstop = false;
  FaultHook m_fault;
  std::vector<std::string> m_calls;
  int32_t m_workerThread = -1;
  std::thread m_worker;
};

}  // namespace testsupport
