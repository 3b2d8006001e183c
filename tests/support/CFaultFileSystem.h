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
// `flushFolder` and a sync close of a handle opened for reading count as mutating calls too: a power
// cut before or after them differs.
//
// Power cuts: `trackPowerCut` makes the object remember, from then on, what the disk under a folder
// would keep if the power went: per file the bytes, mode and modification time it had when it was
// last closed with sync (a handle opened for reading too: that flush is a mutating call) or when
// tracking began, per folder the entries (creates, renames, deletes) it had when it was last flushed
// with `flushFolder` (or when tracking began). `cutPowerAtMutatingCall` then, at the chosen call,
// rewrites the tree to exactly that state and ends the process with SIGKILL: every byte and every
// entry change not flushed is lost, a file whose entry was flushed but whose data was not is left
// empty, and a folder whose own entries were never flushed is left empty. A rename is an entry change
// of both folders. `copyNode` (a copy the storage makes on its own side) is durable data at once. Operations of other threads wait while the tree is rewritten.
//
// Threads: any thread may call it; the plan and the record are kept under a lock of their own.
#pragma once

#include <time.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <shared_mutex>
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
    op_flushFolder,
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
  // What each of them was, in order (the k-th call at k - 1): its operation, and whether it was a
  // close that flushed. A crash matrix samples its points by these kinds.
  struct SMutation {
    EOperation operation;
    bool flush;
  };
  std::vector<SMutation> mutations();

  // Starts remembering what is durable under `root` (an absolute path of the inner file system, read
  // and rewritten directly on the disk); what is there now counts as durable.
  void trackPowerCut(const std::string& root);
  // Like killAtMutatingCall, but the tree under the tracked root is first cut back to what is durable.
  void cutPowerAtMutatingCall(int k, bool after);
  // Cuts the power now (the tree is rewritten as the cut would leave it), without ending the process.
  void cutPowerNow();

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
  void flushFolder(const TString& path, EErrorCode& status) override;

 private:
  // A node of the power-cut model: its identity (kept across renames), its type and a link's target.
  struct SModelNode {
    uint64_t id = 0;
    int type = 0;  // ENodeType
    std::string link;
  };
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
  int beginMutation(EOperation operation, bool flush = false);
  void endMutation(int number);
  void overrideDevice(const TString& path, SNode& node, bool exists);
  // Kills the process, first cutting the power when the plan says so. Called without m_lock held.
  void endProcess();
  // The power-cut model's bookkeeping of a successful call (m_lock held; nothing when not tracking).
  bool tracked(const std::string& path) const;
  void modelAdd(const std::string& path, int type, const std::string& link);
  void modelRemove(const std::string& path);
  void modelRename(const std::string& source, const std::string& target);
  void modelSyncFile(const std::string& path);
  void keepDurableTimes(const std::string& path, uint64_t id);
  void modelFlushFolder(const std::string& path);
  void writeDurableTree(const std::string& path, uint64_t folder);

  std::mutex m_lock;
  SPlan m_plans[op_count];
  std::vector<SCall> m_calls;
  int32_t m_partialWrite = 0;
  int m_mutations = 0;
  std::vector<SMutation> m_mutationKinds;
  int m_killAt = 0;
  bool m_bkillAfter = false;
  std::set<int32_t> m_writeHandles;
  bool m_bpowerCut = false;  // the planned kill cuts the power first
  std::shared_mutex m_gate;  // held shared by running mutations, exclusively by a cut
  std::string m_root;        // the tracked root; empty: not tracking
  uint64_t m_nextId = 1;
  std::map<std::string, SModelNode> m_live;                               // path -> node now
  std::map<uint64_t, std::map<std::string, SModelNode>> m_durableEntries;  // folder id -> durable entries
  std::map<uint64_t, std::string> m_durableData;                          // file id -> durable bytes
  std::map<uint64_t, std::pair<struct timespec, unsigned>> m_durableTimes;  // file id -> mtime, mode
  std::map<int32_t, std::string> m_readHandlePaths;                       // read handle -> path
  std::map<int32_t, std::string> m_handlePaths;                           // write handle -> path
  std::vector<std::pair<std::string, int64_t>> m_devices;
};

}  // namespace testsupport
