// The storage conformance suite on a ZIP archive: written through one attachment, then finished and
// read back through a second one.
#include "storage/servers/zip/CZipFileSystem.h"
#include "tests/support/StorageConformance.h"
#include "tests/support/TempFolder.h"

namespace {

class CZipStorage : public testsupport::IStorageUnderTest {
 public:
  void start(EErrorCode& status) override { m_fs.openArchive(archivePath(), false, status); }
  CBaseFileSystem& fileSystem() override { return m_fs; }
  TString root() const override { return ""; }
  uint32_t traits() const override {
    using namespace testsupport;
    // As CZipFileSystem.h states: links and attributes are not kept, one thread, no destroyThread; the
    // archive library hands names back composed.
    return st_writeOnce | st_noChanges | st_noAttributes | st_missingFails | st_oneThread | st_noDestroyThread |
           st_noSeek | st_composedNames | st_linksVanish;
  }
  void reopen(EErrorCode& status) override {
    m_fs.destroy(status);
    if (status.isSuccess()) m_fs.openArchive(archivePath(), true, status);
  }

 private:
  TString archivePath() const { return m_folder.sub("conformance.zip").c_str(); }

  testsupport::CTempFolder m_folder;
  CZipFileSystem m_fs;
};

std::unique_ptr<testsupport::IStorageUnderTest> makeZipStorage() { return std::make_unique<CZipStorage>(); }

}  // namespace

INSTANTIATE_TEST_SUITE_P(Zip, StorageConformance, ::testing::Values(testsupport::SStorageCase{"zip", &makeZipStorage}),
                         testsupport::storageCaseName);
