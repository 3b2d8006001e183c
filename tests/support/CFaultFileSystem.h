// A file system for tests that passes every operation on to a real one (normally a CUnixFileSystem on a
// temporary folder) and can make chosen calls fail, answer without reaching the real one, report
// another capability word, and record what was called.
//
// Faults are planned per operation: after `skip` calls pass, the next `count` calls fail with the
// given status instead of running. A failing writeFile can first write the leading bytes of its data
// through the real file system, so that a partial file is left behind as after a dropped connection.
//
// Threads: any thread may call it; the plan and the record are kept under a lock of their own.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "filesystem/CBaseFileSystem.h"

namespace testsupport {

class CFaultFileSystem : public CBaseFileSystem {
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
  // The capability word to report instead of the real one.
  void setCapabilities(uint32_t capabilities);

  std::vector<SCall> calls();
  // The recorded calls of one operation, in order, as their path arguments.
  std::vector<std::string> paths(EOperation operation);
  int countOf(EOperation operation);
  void clearCalls();

  // A failure as a dropped connection gives it: level 2, the message, the network flag.
  static EErrorCode networkFailure(const char* message);

  void setup(const TString& location, const TString& user, const TString& password) override;
  int32_t type() override;
  void setFeedback(COperationFeedback* feedback) override;
  uint32_t capabilities() override;
  void setTested() override;
  void setProbing(bool probing) override;
  void clearCache() override;
  void destroyThread(EErrorCode& status) override;
  void destroy(EErrorCode& status) override;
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
  void listFolderStat(const int32_t& handle, const TString& folderPath, int32_t requestSize, list<SNameNode>& items,
                      bool& finished, EErrorCode& status) override;
  void closeFolder(const int32_t& handle, EErrorCode& status) override;
  void reservedOperation(const TString& path, int64_t value, EErrorCode& status) override;
  void closeHandles(int32_t thread, EErrorCode& status) override;
  void statNodeForced(const TString& path, SNode& node, bool& exists, bool forced, EErrorCode& status) override;
  void statNode(const TString& path, SNode& node, bool& exists, EErrorCode& status) override;
  void createFolder(const TString& path, bool& alreadyExisted, EErrorCode& status) override;
  void createLink(const TString& path, const TString& target, int32_t options, EErrorCode& status) override;
  void statLinkTarget(const TString& path, TString& target, int32_t& options, EErrorCode& status) override;
  void deleteFile(const TString& path, bool mustExist, EErrorCode& status) override;
  void deleteNode(const TString& path, bool mustExist, EErrorCode& status) override;
  void copyNode(const TString& source, const TString& target, EErrorCode& status) override;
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
  void listRegions(list<TString>& regions, EErrorCode& status) override;
  void oauth2(const TString& first, const TString& second, EErrorCode& status) override;
  void oauth2Request(TString& consentAddress, EErrorCode& status) override;
  void impersonate(const TString& path, const TString& b, const TString& c, const TString& d, int64_t e,
                   EErrorCode& status) override;
  void activePerson(const TString& person, EErrorCode& status) override;
  void getSimpleAttr(const TString& path, map<TString, TString>& attributes, EErrorCode& status) override;
  void listStreams(const TString& path, list<TString>& streams, EErrorCode& status) override;
  void getAcl(const TString& path, TString& a, TString& b, TString& c, EErrorCode& status) override;
  void nextUsn(const TString& path, int64_t& a, int64_t& b, EErrorCode& status) override;
  void queryUsn(const TString& path, bool b, int64_t c, int64_t d, list<SUsnRecord>& records, int64_t& next,
                EErrorCode& status) override;
  void fileId(const TString& path, SFileId& id, EErrorCode& status) override;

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

  CBaseFileSystem* m_pInner;
  std::mutex m_lock;
  SPlan m_plans[op_count];
  std::vector<SCall> m_calls;
  int32_t m_partialWrite = 0;
  bool m_bcapabilities = false;
  uint32_t m_capabilities = 0;
};

}  // namespace testsupport
