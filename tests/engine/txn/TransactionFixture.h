// The fixture of the transaction tests: a Unix file system on a fresh temporary folder ("store" is
// the storage folder, "source" the backed-up side), seen through the capability mask (to stand in for
// storages that cannot rename files, truncate, ...) and the fault wrapper above it, with a recording
// feedback and the waits of retry loops recorded instead of slept.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "engine/txn/CTransactionJournal.h"
#include "filesystem/CUnixFileSystem.h"
#include "tests/support/CCapabilityMaskFileSystem.h"
#include "tests/support/CFaultFileSystem.h"
#include "tests/support/RecordedSleeps.h"
#include "tests/support/RecordingFeedback.h"
#include "tests/support/TStringPrinter.h"
#include "tests/support/TStringText.h"
#include "tests/support/TempFolder.h"

// A small record written by serialize operations.
class CTestRecord : public IFileSerialize<CTestRecord> {
 public:
  CTestRecord() : IFileSerialize<CTestRecord>(this) {}
  template <class TVisitor>
  void fieldList(TVisitor& visit) {
    visit('a', m_text);
  }
  TString m_text;
};

class TransactionTest : public ::testing::Test {
 public:
  void SetUp() override {
    unix.setup(CStorageLocation(folder.path().c_str()), "", "");
    mask.setFeedback(&feedback);
    ASSERT_EQ(mkdir(folder.sub("store").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(folder.sub("store/.savednodes").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(folder.sub("source").c_str(), 0755), 0);
  }
  void TearDown() override {
    EErrorCode ignored;
    unix.destroy(ignored);
  }

  // Paths and bytes below the temporary folder.
  std::string sub(const std::string& name) const { return folder.sub(name); }
  TString p(const std::string& name) const { return TString(folder.sub(name).c_str()); }
  TString store() const { return p("store"); }
  void write(const std::string& name, const std::string& bytes) {
    ASSERT_TRUE(testsupport::writeFileBytes(folder.sub(name), bytes)) << name;
  }
  std::string read(const std::string& name) {
    std::string bytes;
    EXPECT_TRUE(testsupport::readFileBytes(folder.sub(name), bytes)) << name;
    return bytes;
  }
  bool exists(const std::string& name) {
    struct stat st;
    return lstat(folder.sub(name).c_str(), &st) == 0;
  }
  // The recorded messages that begin with `prefix`.
  std::vector<std::string> messagesStartingWith(const std::string& prefix) {
    std::vector<std::string> out;
    for (const std::string& text : feedback.texts())
      if (text.compare(0, prefix.size(), prefix) == 0) out.push_back(text);
    return out;
  }
  // The run of a transaction on this fixture: the Unix side as the source, the fault wrapper as the
  // storage, the recording feedback.
  SRunContext runContext(ITransOperExecutor* executor = nullptr) {
    SRunContext context;
    context.m_local = &unix;
    context.m_storage = &storage;
    context.m_feedback = &feedback;
    context.m_executor = executor;
    return context;
  }
  // The step record of a walk over "store" with "other" as the other folder.
  STransStep step() {
    STransStep record;
    record.m_folder = store();
    record.m_otherFolder = p("other");
    record.m_feedback = &feedback;
    record.m_source = &unix;
    record.m_storage = &storage;
    return record;
  }
  // Makes the storage one that cannot rename files (the stores that copy on their own side).
  void withoutFileRename() { mask.setBits(fs_nofilerename); }

  testsupport::CTempFolder folder;
  CUnixFileSystem unix;
  testsupport::CCapabilityMaskFileSystem mask{&unix};
  testsupport::CFaultFileSystem storage{&mask};
  testsupport::CRecordingFeedback feedback;
  testsupport::CRecordedSleeps sleeps;
};
