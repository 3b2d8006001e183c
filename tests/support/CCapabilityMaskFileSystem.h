// A file system for tests that stands in for other kinds of storage on a real one (normally a
// CUnixFileSystem on a temporary folder): it sets and clears bits of the inner capability word, answers
// a chosen `type`, and behaves as the word says where a storage would refuse:
//   - fs_nofilerename: renaming a file is refused; fs_nofolderrename: renaming a folder is refused;
//   - fs_notruncate: `truncateFile` is refused; fs_nolinks: `createLink` is refused;
// refusals read "operation is not supported" with every flag clear, as the interface's are. `copyNode`
// copies on the storage's own side (as the stores that cannot rename files offer it): the item and,
// for a folder, everything in it, with its attributes; the target must not exist.
//
// Threads: any thread may call it, as the inner file system allows.
#pragma once

#include <atomic>
#include <cstdint>

#include "tests/support/CForwardingFileSystem.h"

namespace testsupport {

class CCapabilityMaskFileSystem : public CForwardingFileSystem {
 public:
  // inner is not owned and must outlive this object.
  explicit CCapabilityMaskFileSystem(CBaseFileSystem* inner)
      : CForwardingFileSystem(inner, SFileSystemClass{"CCapabilityMaskFileSystem", 0, 0, ERefusalWording::plain}) {}

  // Bits answered in addition to the inner word, and bits taken away from it.
  void setBits(uint32_t bits) { m_set = bits; }
  void clearBits(uint32_t bits) { m_clear = bits; }
  // The type to answer instead of the inner one (0: the inner one).
  void setType(int32_t type) { m_type = type; }

  uint32_t capabilities() override;
  int32_t type() override;
  void renameNode(const TString& source, const TString& target, EErrorCode& status) override;
  void truncateFile(const TString& path, int64_t size, EErrorCode& status) override;
  void createLink(const TString& path, const TString& target, int32_t options, EErrorCode& status) override;
  void copyNode(const TString& source, const TString& target, EErrorCode& status) override;

 private:
  std::atomic<uint32_t> m_set{0};
  std::atomic<uint32_t> m_clear{0};
  std::atomic<int32_t> m_type{0};
};

}  // namespace testsupport
