// A file system for tests that passes every operation on to a real one (normally a CUnixFileSystem on a
// temporary folder) and can make chosen calls fail, answer without reaching the real one, report
// another capability word (`setCapabilities`), and record what was called. Operations without faults
// are passed on as CForwardingFileSystem passes them.
//
// Faults are planned per operation: after `skip` calls pass, the next `count` calls fail with the
// given status instead of running. A failing writeFile can first write the leading bytes of its data
// through the real file system, so that a partial file is left behind as after a dropped connection.
//
// Crash tests: `killAtMutatingCall` ends the whole process with SIGKILL just before or just after the
// k-th call that changes the storage (createFolder, createLink, deleteFile, deleteNode, renameNode,
// copyNode, truncateFile, setAttr, openFile for writing, writeFile, and closeFile of a handle opened
// for writing). Meant for a forked child: the parent then recovers and inspects what is left.
// `mutatingCalls` counts those calls (so a dry run tells how many points a crash test has).
//
// Threads: any thread may call it; the plan and the record are kept under a lock of their own.
#pragma once

#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "tests/support/CForwardingFileSystem.h"

namespace testsupport {

class CFaultFileSystem : public CForwardingFileSystem {
 public:
  enum EOperation {
    op_openFile,
    op_closeFile,
    op_readFile,
    op_writeFile,
    op_openFolder,
    op_listFolder,
    op_closeFolder,
    op_statNode,
    op_createFolder,
    op_deleteFile,
    op_deleteNode,
    op_renameNode,
    op_getAttr,
    op_setAttr,
    op_destroyThread,
    op_copyNode,
    op_truncateFile,
    op_createLink,
    op_other,
    op_count
  };

  // One recorded call: the operation, its path argument (empty for handle operations) and, for
  // setAttr, the attribute map it was given.
  struct SCall {
    EOperation operation;
    std::string path;
    std::vector<std::pair<std::string, std::string>> attributes;
  };

  // inner is not owned and must outlive this object.
  explicit CFaultFileSystem(CBaseFileSystem* inner);

  // The next `count` calls of the operation after `skip` more pass fail with `failure`.
  void failNext(EOperation operation, const EErrorCode& failure, int count = 1, int skip = 0);
  // A failing writeFile first writes this many leading bytes of its data (0: none).
  void setPartialWrite(int32_t bytes);
  // Calls of the operation succeed at once without reaching the real file system.
  void answerWithoutRunning(EOperation operation);

  // Kills the process with SIGKILL before (after false) or after the k-th mutating call from now on
  // (k from 1); 0 disarms.
  void killAtMutatingCall(int k, bool after);
  // The mutating calls seen so far.
  int mutatingCalls();

  std::vector<SCall> calls();
  // The recorded calls of one operation, in order, as their path arguments.
  std::vector<std::string> paths(EOperation operation);
  int countOf(EOperation operation);
  void clearCalls();
  // statNode and statNodeForced of exactly this path report this device number (an item that exists
  // only); a negative number removes the override.
  void setDevice(const std::string& path, int64_t device);

  // A failure as a dropped connection gives it: level 2, the message, the network flag.
  static EErrorCode networkFailure(const char* message) { return testsupport::networkFailure(message); }

  void destroyThread(EErrorCode& status) override;
  void openFile(const TString& path, bool read, bool overwrite, bool resume, bool forced, int64_t offset,
                int32_t& handle, EErrorCode& status) override;
  void closeFile(const int32_t& handle, bool sync, EErrorCode& status) override;
  void readFile(const int32_t& handle, int32_t size, TString& data, bool& endOfFile, EErrorCode& status) override;
  void writeFile(const int32_t& handle, const TString& data, EErrorCode& status) override;
  void openFolder(const TString& path, int32_t& handle, EErrorCode& status) override;
  void listFolder(const int32_t& handle, int32_t requestSize, list<TString>& names, bool& finished,
                  EErrorCode& status) override;
  void closeFolder(const int32_t& handle, EErrorCode& status) override;
  // Planned and recorded as op_statNode.
  void statNodeForced(const TString& path, SNode& node, bool& exists, bool forced, EErrorCode& status) override;
  void statNode(const TString& path, SNode& node, bool& exists, EErrorCode& status) override;
  void createFolder(const TString& path, bool& alreadyExisted, EErrorCode& status) override;
  void deleteFile(const TString& path, bool mustExist, EErrorCode& status) override;
  void deleteNode(const TString& path, bool mustExist, EErrorCode& status) override;
  void renameNode(const TString& source, const TString& target, EErrorCode& status) override;
  void getAttr(const TString& path, SAttributes& attributes, EErrorCode& status) override;
  void setAttr(const TString& path, const SAttributes& attributes, EErrorCode& status) override;
  void copyNode(const TString& source, const TString& target, EErrorCode& status) override;
  void truncateFile(const TString& path, int64_t size, EErrorCode& status) override;
  void createLink(const TString& path, const TString& target, int32_t options, EErrorCode& status) override;

 private:
  struct SPlan {
    int skip = 0;
    int count = 0;
    EErrorCode failure;
    bool answerOnly = false;
  };

  // Records the call; answers true when it must fail (status filled) or answer without running
  // (status cleared) instead of reaching the real file system.
  bool intercept(EOperation operation, const TString& path, EErrorCode& status, const SAttributes* attributes = nullptr);
  // Counts a mutating call (killing first when it is the planned one and the kill comes before it);
  // answers its number for `endMutation`, which kills when the kill comes after it.
  int beginMutation();
  void endMutation(int number);
  void overrideDevice(const TString& path, SNode& node, bool exists);

  std::mutex m_lock;
  SPlan m_plans[op_count];
  std::vector<SCall> m_calls;
  int32_t m_partialWrite = 0;
  int m_mutations = 0;
  int m_killAt = 0;
  bool m_bkillAfter = false;
  std::set<int32_t> m_writeHandles;
  std::vector<std::pair<std::string, int64_t>> m_devices;
};

}  // namespace testsupport
