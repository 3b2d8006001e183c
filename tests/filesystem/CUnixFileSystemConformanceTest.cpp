// The storage conformance suite on the Unix file system, in a fresh temporary folder.
#include "filesystem/CUnixFileSystem.h"
#include "tests/support/StorageConformance.h"

namespace {

std::unique_ptr<testsupport::IStorageUnderTest> makeUnixStorage() {
  return std::make_unique<testsupport::CFolderStorage<CUnixFileSystem>>();
}

}  // namespace

INSTANTIATE_TEST_SUITE_P(Unix, StorageConformance,
                         ::testing::Values(testsupport::SStorageCase{"unix", &makeUnixStorage}),
                         testsupport::storageCaseName);
