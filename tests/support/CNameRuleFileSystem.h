// A file system for tests that plays a storage with name rules of its own on a real one: on top of the
// capability mask it refuses (or, for a trailing dot, quietly changes) names as storages of other kinds
// do, so that the storage probes can be shown each finding. It also records its setProbing calls and
// can read links back without their final "/".
//
// Rules apply where an item gets its name: createFolder, createLink, renameNode's target and openFile
// for writing. A refusal reads "name is not accepted by the storage" at level 2 with every flag clear.
//
// Threads: any thread may call it, as the inner file system allows.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "tests/support/CCapabilityMaskFileSystem.h"

namespace testsupport {

class CNameRuleFileSystem : public CCapabilityMaskFileSystem {
 public:
  enum ERule : uint32_t {
    rule_windows = 0x1,        // a component holding one of <>\:|?* is refused
    rule_trailingDot = 0x2,    // a trailing dot of the last component is dropped on creation and
                               // deletion (a stat looks for the name as given, and misses)
    rule_spaceEdges = 0x4,     // a component that begins or ends with a space is refused
    rule_crlf = 0x8,           // a component holding CR or LF is refused
    rule_longPaths = 0x10,     // a path longer than 300 bytes is refused
    rule_linkSlash = 0x20,     // statLinkTarget drops a final "/" of the target
    rule_crlfKept = 0x40,      // a deletion of a path holding CR or LF fails as if nothing were there,
                               // and the item stays (a service whose route misses such a name)
  };

  // inner is not owned and must outlive this object.
  explicit CNameRuleFileSystem(CBaseFileSystem* inner, uint32_t rules = 0)
      : CCapabilityMaskFileSystem(inner), m_rules(rules) {}

  // The setProbing arguments, in order.
  std::vector<bool> probingCalls() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_probing;
  }

  void setProbing(bool probing) override;
  void createFolder(const TString& path, bool& alreadyExisted, EErrorCode& status) override;
  void createLink(const TString& path, const TString& target, int32_t options, EErrorCode& status) override;
  void renameNode(const TString& source, const TString& target, EErrorCode& status) override;
  void openFile(const TString& path, bool read, bool overwrite, bool resume, bool forced, int64_t offset,
                int32_t& handle, EErrorCode& status) override;
  void statLinkTarget(const TString& path, TString& target, int32_t& options, EErrorCode& status) override;
  void deleteFile(const TString& path, bool mustExist, EErrorCode& status) override;
  void deleteNode(const TString& path, bool mustExist, EErrorCode& status) override;

 private:
  // False (status filled) when the rules refuse the path; otherwise `named` is the path the item gets.
  bool admit(const TString& path, TString& named, EErrorCode& status);
  // The path with the trailing-dot rule applied.
  TString mapped(const TString& path);

  uint32_t m_rules;
  std::mutex m_lock;
  std::vector<bool> m_probing;
};

}  // namespace testsupport
