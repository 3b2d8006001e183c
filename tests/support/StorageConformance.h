// One suite of storage behaviour that every file system passes, instantiated once per back-end.
//
// A back-end joins with a class that implements IStorageUnderTest (its file system on an empty place of
// its own, and the traits it declares), a maker function, and one line in its own tests folder:
//
//   INSTANTIATE_TEST_SUITE_P(Unix, StorageConformance,
//                            ::testing::Values(testsupport::SStorageCase{"unix", &makeUnixStorage}),
//                            testsupport::storageCaseName);
//
// and links tessaly_storage_conformance into its test program (only suites that instantiate it do).
//
// Every test writes first, then calls `reopen`, then reads, so a storage that becomes readable only once
// it was finished (an archive) runs the same tests as any other. What a storage lacks is read from its
// capability word where the word says it (fs_needsize: the size is declared before the data; fs_nolinks:
// no links; fs_nofilerename: renaming a file may fail in the storage's own words, moving nothing) and from
// the traits below where it cannot. What the tests probe (links kept, names round-tripped, times and
// attributes kept) must agree with what the storage declares: a contradiction
// fails the test, it is never skipped. A test of a declared missing feature checks that the storage
// refuses it cleanly (CBaseFileSystem::isRefusal) or keeps nothing, or skips itself saying why.
//
// Each test works in a fresh folder of its own under the storage's root, purged afterwards (unless the
// storage refuses deleting), and fails when it leaves a handle open. A back-end whose storage needs a
// server (a WebDAV or FTP daemon on loopback) names it in its case: the server starts once, before the
// first test that needs it, and stops when the suite ends; one that cannot start skips the tests with
// the reason, except under CI=true for a server this machine should have, where that is a failure.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <utility>

#include "filesystem/CBaseFileSystem.h"
#include "tests/support/TempFolder.h"

namespace testsupport {

// What a storage declares about itself beyond its capability word.
enum EStorageTraits : uint32_t {
  st_writeOnce = 0x1,     // what is written is readable only after `reopen`; nothing is written twice
  st_noChanges = 0x2,     // renaming and deleting are refused with "operation is not supported"
  st_noAttributes = 0x4,  // setAttr and getAttr succeed and keep nothing, or are refused
  st_missingFails = 0x8,  // statNode of a missing path fails (still with type 0 and exists false)
  st_linksVanish = 0x10,  // createLink succeeds and keeps nothing (where the capability word lacks fs_nolinks)
  st_oneThread = 0x20,    // one thread uses an object at a time (several threads at once are not tested)
  st_noDestroyThread = 0x40,  // destroyThread is refused
  st_noSeek = 0x80,       // seekFile and opening at an offset are refused
  st_composedNames = 0x100,  // names come back in Unicode's composed form (NFC), whatever was written
  st_decomposedNames = 0x200,  // names are stored in the system's decomposed form (NFD), whatever was written
  st_smbNames = 0x400,  // names SMB forbids (one of "*:<>?|\ or a control character, or a trailing blank or
                        // dot) are refused cleanly: the write fails without the network flag, nothing is kept
  st_noPercentCodes = 0x800,  // names holding "%" and two hex digits are refused the same way
};

// A storage under test: its file system, already set up on an empty place of its own.
class IStorageUnderTest {
 public:
  virtual ~IStorageUnderTest() = default;
  // Makes the storage ready to be written.
  virtual void start(EErrorCode& status) = 0;
  virtual CBaseFileSystem& fileSystem() = 0;
  // The existing folder under which the tests make their items ("" for the root of a whole store).
  virtual TString root() const = 0;
  // EStorageTraits bits.
  virtual uint32_t traits() const = 0;
  // Makes everything written so far readable (most storages: nothing to do).
  virtual void reopen(EErrorCode& status) = 0;
  // The precision, in seconds, of the modification times the storage keeps (0: none kept).
  virtual int64_t mtimePrecision() const { return 1; }
};

// A server that a storage needs, run on this machine for the suite.
class IStorageServer {
 public:
  virtual ~IStorageServer() = default;
  // Starts the server (free ports only). Answers false with the reason when it cannot run here.
  virtual bool start(std::string& reason) = 0;
  virtual void stop() = 0;
  // This machine should be able to run it (its package is among scripts/install-deps): under CI=true a
  // failure to start is then a test failure instead of a skip.
  virtual bool expectedHere() const { return true; }
};

// A storage whose file system is set up on a fresh temporary folder of its own and needs nothing
// more (a local disk). The constructor's arguments go to the file system's constructor.
template <class TFileSystem>
class CFolderStorage : public IStorageUnderTest {
 public:
  template <class... TArgs>
  explicit CFolderStorage(TArgs&&... arguments) : m_fs(std::forward<TArgs>(arguments)...) {}
  void start(EErrorCode& status) override {
    m_fs.setup(CStorageLocation(m_folder.path().c_str()), "", "");
    status.clear();
  }
  CBaseFileSystem& fileSystem() override { return m_fs; }
  TString root() const override { return m_folder.path().c_str(); }
  uint32_t traits() const override { return 0; }
  void reopen(EErrorCode& status) override { status.clear(); }

 private:
  CTempFolder m_folder;
  TFileSystem m_fs;
};

struct SStorageCase {
  const char* name;
  std::unique_ptr<IStorageUnderTest> (*make)();
  // The storage's server: one object for the process (the maker reaches it the same way to learn its
  // address); null when the storage needs none.
  IStorageServer* (*server)() = nullptr;
};

// What a case does when its server did not start: skip, or fail (under CI=true, for a server the
// machine should have).
bool serverFailureIsFatal(const IStorageServer& server);

// The case's name, as the instantiation's test-name generator.
std::string storageCaseName(const ::testing::TestParamInfo<SStorageCase>& info);
void PrintTo(const SStorageCase& storageCase, std::ostream* out);

}  // namespace testsupport

class StorageConformance : public ::testing::TestWithParam<testsupport::SStorageCase> {
 public:
  // Stops the servers the suite started.
  static void TearDownTestSuite();

 protected:
  void SetUp() override;
  void TearDown() override;

  CBaseFileSystem& fs() { return m_storage->fileSystem(); }
  bool has(uint32_t trait) const { return (m_storage->traits() & trait) != 0; }
  // `name` (which may hold "/") under the test's own folder.
  TString at(const char* name) const;

  std::unique_ptr<testsupport::IStorageUnderTest> m_storage;
  // The test's own folder under the storage's root.
  TString m_folder;
};
