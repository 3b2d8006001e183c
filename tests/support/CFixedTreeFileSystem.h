// A file system for tests that compare stored bytes across machines and runs: a folder of an inner file
// system seen as the root of a file system of its own, with the facts a test cannot set pinned to fixed
// values. What a backup records of a tree read through it then depends only on the names, contents,
// modes and modification times the test gave the tree: not on where the folder lies, on what else lies
// beside it, or on the machine.
//
//   - Paths: "/" is the folder; every path an operation takes is the folder's path joined with it,
//     except the system's temporary folder "/tmp" and what lies below it (where the engine packs and
//     unpacks, through the view or through the local file system), which are passed on as they are.
//   - Facts: every item lies on the device kDevice, the view's one volume, mounted at "/" (as
//     `getMountPoints` tells); a folder's size is 0; `getAttr` reports owner and group 0, the birth time
//     kBirthTime on every item, that device, and neither access list nor extended attributes.
// Everything else is passed on.
//
// Threads: any thread may call it, as the inner file system allows.
#pragma once

#include <string>

#include "tests/support/CForwardingFileSystem.h"

namespace testsupport {

class CFixedTreeFileSystem : public CForwardingFileSystem {
 public:
  // inner is not owned and must outlive this object; root is a folder of it (an absolute path).
  CFixedTreeFileSystem(CBaseFileSystem* inner, const std::string& root) : CForwardingFileSystem(inner), m_root(root) {}

  static constexpr int64_t kDevice = 64;
  static constexpr int64_t kBirthTime = 1600000000;

  void openFile(const TString& path, bool read, bool overwrite, bool resume, bool forced, int64_t offset,
                int32_t& handle, EErrorCode& status) override;
  void openFolder(const TString& path, int32_t& handle, EErrorCode& status) override;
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
  void ready(const TString& path, bool& ready, EErrorCode& status) override;

 private:
  // The inner file system's path of a path of the view.
  TString real(const TString& path);

  const std::string m_root;
};

}  // namespace testsupport
