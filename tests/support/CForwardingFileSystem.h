// The common ground of the test wrappers around a real file system: every operation of the storage
// interface is passed on unchanged to an inner file system, so that a wrapper overrides only the
// operations it watches or changes.
//
// Two things are not plain forwards:
//   - `setup` and `setFeedback` are stored on the wrapper as well as on the inner file system;
//   - `listFolderStat` keeps the root's generic listing, so that it runs on the wrapper's own
//     `listFolder`, `statNode` and `getAttr` and a subclass sees (and may fail) each of those calls.
// A capability word set with `setCapabilities` is answered instead of the inner one.
//
// Threads: any thread may call it, as the inner file system allows.
#pragma once

#include <atomic>
#include <cstdint>

#include "filesystem/CBaseFileSystem.h"

namespace testsupport {

class CForwardingFileSystem : public CBaseFileSystem {
 public:
  // `inner` is not owned and must outlive the wrapper.
  explicit CForwardingFileSystem(CBaseFileSystem* inner) : m_pInner(inner) {}
  // With the wrapper's own class description (for the refusals it gives itself).
  CForwardingFileSystem(CBaseFileSystem* inner, const SFileSystemClass& description)
      : CBaseFileSystem(description), m_pInner(inner) {}

  // The capability word to answer instead of the inner one.
  void setCapabilities(uint32_t capabilities) {
    m_capabilities = capabilities;
    m_bcapabilities = true;
  }

  void setup(const CStorageLocation& location, const TString& user, const TString& password) override;

  int32_t type() override;
  void setFeedback(COperationFeedback* feedback) override;
  void keepNewItemsPrivate() override;
  uint32_t capabilities() override;
  void setTested() override;
  void setProbing(bool probing) override;
  void clearCache() override;
  void prepareThread(EErrorCode& status) override;
  void destroyThread(EErrorCode& status) override;
  void destroy(EErrorCode& status) override;
  // The inner file system's clone (the wrapper is not carried over).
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
  void leftOutOfListing(const int32_t& handle, list<TString>& names, EErrorCode& status) override;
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
  void oauth2(TString& first, TString& second, EErrorCode& status) override;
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

 protected:
  // Whether a capability word was set with `setCapabilities`.
  bool capabilitiesOverridden() const { return m_bcapabilities; }

  CBaseFileSystem* m_pInner;

 private:
  std::atomic<uint32_t> m_capabilities{0};
  std::atomic<bool> m_bcapabilities{false};
};

// A status as a dropped connection gives it: level 2, this message, the network flag.
EErrorCode networkFailure(const char* message);

}  // namespace testsupport
