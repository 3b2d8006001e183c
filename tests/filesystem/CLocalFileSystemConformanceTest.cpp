// The storage conformance suite on the local file system in a fresh temporary folder, with the
// helper-daemon stand-in as its daemon side.
#include "filesystem/CLocalFileSystem.h"
#include "tests/support/CHelperDaemonStandIn.h"
#include "tests/support/StorageConformance.h"

namespace {

std::unique_ptr<testsupport::IStorageUnderTest> makeLocalStorage() {
  return std::make_unique<testsupport::CFolderStorage<CLocalFileSystem>>(new testsupport::CHelperDaemonStandIn());
}

}  // namespace

INSTANTIATE_TEST_SUITE_P(Local, StorageConformance,
                         ::testing::Values(testsupport::SStorageCase{"local", &makeLocalStorage}),
                         testsupport::storageCaseName);
