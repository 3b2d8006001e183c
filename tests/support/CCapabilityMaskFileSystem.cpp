/*
 * Makes one real file system look like a storage with other abilities. The masked capability word
 * is worked out afresh on each call, and the operations that depend on it check it before they
 * pass the call to the inner file system, so a test may change the bits between calls.
 */
#include "tests/support/CCapabilityMaskFileSystem.h"

#include "filesystem/nodecopy.h"

namespace testsupport {

uint32_t CCapabilityMaskFileSystem::capabilities() {
  // Clearing wins over setting: a bit given to both setBits and clearBits is answered as absent.
  return (CForwardingFileSystem::capabilities() | m_set) & ~m_clear.load();
}

int32_t CCapabilityMaskFileSystem::type() { return m_type != 0 ? m_type.load() : CForwardingFileSystem::type(); }

void CCapabilityMaskFileSystem::renameNode(const TString& source, const TString& target, EErrorCode& status) {
  const uint32_t word = capabilities();
  // The stat is spent only when a rename may be refused. A missing source counts as a file here.
  if (word & (fs_nofilerename | fs_nofolderrename)) {
    SNode node;
    bool exists = false;
    m_pInner->statNode(source, node, exists, status);
    if (status.isFailure()) return;
    bool folder = exists && node.type == node_folder;
    if ((folder && (word & fs_nofolderrename)) || (!folder && (word & fs_nofilerename))) {
      refuseOperation("renameNode", status);
      return;
    }
  }
  m_pInner->renameNode(source, target, status);
}

void CCapabilityMaskFileSystem::truncateFile(const TString& path, int64_t size, EErrorCode& status) {
  if (capabilities() & fs_notruncate) {
    refuseOperation("truncateFile", status);
    return;
  }
  m_pInner->truncateFile(path, size, status);
}

void CCapabilityMaskFileSystem::createLink(const TString& path, const TString& target, int32_t options,
                                           EErrorCode& status) {
  if (capabilities() & fs_nolinks) {
    refuseOperation("createLink", status);
    return;
  }
  m_pInner->createLink(path, target, options, status);
}

void CCapabilityMaskFileSystem::copyNode(const TString& source, const TString& target, EErrorCode& status) {
  copyFolderBetween(m_pInner, source, m_pInner, target, nullptr, status);
}

}  // namespace testsupport
