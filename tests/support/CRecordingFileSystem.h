// A file system for tests that passes every operation on to a real one (a CUnixFileSystem on a temporary
// folder, a CNullFileSystem) and lets the test see and steer what happens:
//   - it records the operations that copies care about as short texts ("readFile 65536",
//     "writeFile 3392", "openFile /p/a read offset=-1", "setStatNode size=7", "setAttr /p/a", ...);
//   - it can answer another capability word;
//   - a fault hook may fail any operation before it reaches the real file system;
//   - it can report a smaller size from statNode (a source that grew after it was examined), hand out
//     reads in shorter pieces, and keep attributes in memory for storages whose attributes the machine
//     cannot give.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/CForwardingFileSystem.h"

namespace testsupport {

class CRecordingFileSystem : public CForwardingFileSystem {
 public:
  // `inner` is not owned and must outlive the wrapper.
  explicit CRecordingFileSystem(CBaseFileSystem* inner) : CForwardingFileSystem(inner) {}

  // ---- steering ---------------------------------------------------------------------------------
  // (`setCapabilities`: the capability word to answer instead of the inner one.)
  // Called before each operation with its name ("readFile", "writeFile", "openFile", "closeFile",
  // "statNode", "createFolder", "createLink", "deleteFile", "getAttr", "setAttr", ...) and the path or
  // "" for handle operations; returning true fails the operation with the status the hook filled.
  using FaultHook = std::function<bool(const std::string& operation, const std::string& path, EErrorCode& status)>;
  void setFaultHook(FaultHook hook) { std::lock_guard<std::mutex> g(m_lock); m_fault = std::move(hook); }
  // statNode of a file reports at most this size (-1: the real size).
  void setReportedSizeLimit(int64_t size) { m_sizeLimit = size; }
  // readFile hands out at most this many bytes per call (0: as asked).
  void setReadPieceSize(int32_t size) { m_readPiece = size; }
  // getAttr and setAttr work on an in-memory record per path instead of the inner file system:
  // getAttr answers {"attr_mtime": <the node's time>, "attr_size": <its size>} plus what setAttr stored.
  void keepAttributesInMemory() { m_bmemoryAttributes = true; }

  // ---- what happened ----------------------------------------------------------------------------
  std::vector<std::string> events() { std::lock_guard<std::mutex> g(m_lock); return m_events; }
  // The events whose text begins with `prefix`.
  std::vector<std::string> events(const std::string& prefix);
  void clearEvents() { std::lock_guard<std::mutex> g(m_lock); m_events.clear(); }
  // The record setAttr stored for a path in memory (empty map when none).
  std::map<std::string, std::string> storedAttributes(const std::string& path);

  // ---- the interface: what is recorded or changed; the rest is passed on unchanged -------------
  void destroyThread(EErrorCode& status) override;
  void openFile(const TString& path, bool read, bool overwrite, bool resume, bool forced, int64_t offset,
                int32_t& handle, EErrorCode& status) override;
  // Recorded as "closeFile", or "closeFile sync <the path the handle was opened with>".
  void closeFile(const int32_t& handle, bool sync, EErrorCode& status) override;
  // Recorded as "flushFolder <path>".
  void flushFolder(const TString& path, EErrorCode& status) override;
  void readFile(const int32_t& handle, int32_t size, TString& data, bool& endOfFile, EErrorCode& status) override;
  void writeFile(const int32_t& handle, const TString& data, EErrorCode& status) override;
  void setStatNode(const int32_t& handle, const SNode& node, EErrorCode& status) override;
  void openFolder(const TString& path, int32_t& handle, EErrorCode& status) override;
  void listFolder(const int32_t& handle, int32_t requestSize, list<TString>& names, bool& finished,
                  EErrorCode& status) override;
  void closeFolder(const int32_t& handle, EErrorCode& status) override;
  // The root's: it runs through this object's statNode, and is recorded as that.
  void statNodeForced(const TString& path, SNode& node, bool& exists, bool forced, EErrorCode& status) override {
    CBaseFileSystem::statNodeForced(path, node, exists, forced, status);
  }
  void statNode(const TString& path, SNode& node, bool& exists, EErrorCode& status) override;
  void createFolder(const TString& path, bool& alreadyExisted, EErrorCode& status) override;
  void createLink(const TString& path, const TString& target, int32_t options, EErrorCode& status) override;
  void statLinkTarget(const TString& path, TString& target, int32_t& options, EErrorCode& status) override;
  void deleteFile(const TString& path, bool mustExist, EErrorCode& status) override;
  void deleteNode(const TString& path, bool mustExist, EErrorCode& status) override;
  void renameNode(const TString& source, const TString& target, EErrorCode& status) override;
  void getAttr(const TString& path, SAttributes& attributes, EErrorCode& status) override;
  void setAttr(const TString& path, const SAttributes& attributes, EErrorCode& status) override;

 private:
  void record(const std::string& event);
  // Runs the fault hook; true when the operation must fail (status filled).
  bool fault(const std::string& operation, const std::string& path, EErrorCode& status);

  std::mutex m_lock;
  std::vector<std::string> m_events;
  FaultHook m_fault;
  int64_t m_sizeLimit = -1;
  int32_t m_readPiece = 0;
  bool m_bmemoryAttributes = false;
  std::map<std::string, std::map<std::string, std::string>> m_attributes;
  std::map<int32_t, std::string> m_openPaths;  // the path each handle was opened with
};

}  // namespace testsupport
