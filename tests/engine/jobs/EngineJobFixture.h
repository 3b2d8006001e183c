// Jobs that run on the real engine: a redirected home and root, this computer's identity made there, a
// small source tree, a local storage folder whose ".computer" was made first (as the storage set-up
// does), and a job list with one job "Documents" that backs the source up to that storage. Runs start
// through the real dispatcher on the job's own operation thread; a test waits for their end on the
// application feedback's runNext event.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "engine/jobs/CBackupList.h"
#include "engine/jobs/CWorkDispatcher.h"
#include "engine/records/CBackupDestination.h"
#include "engine/records/CComputer.h"
#include "filesystem/CLocalFileSystem.h"
#include "filesystem/CUnixFileSystem.h"
#include "foundation/CCalculate.h"
#include "tests/support/RecordingApplicationFeedback.h"
#include "tests/support/TempFolder.h"

namespace testsupport {

class EngineJobFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    CComputer::resetInstance();
    EErrorCode status;
    ASSERT_NE(nullptr, CComputer::instance(CLocalFileSystem::instance(), nullptr, nullptr, status))
        << status.m_message.c_str();
    ASSERT_EQ(0, mkdir(m_source.sub("docs").c_str(), 0755));
    ASSERT_TRUE(writeFileBytes(m_source.sub("a.txt"), "alpha"));
    ASSERT_TRUE(writeFileBytes(m_source.sub("docs/b.txt"), "bravo"));
    ASSERT_TRUE(writeFileBytes(m_source.sub("docs/c.txt"), std::string(70000, 'c')));
    ASSERT_EQ(0, mkdir(m_storage.sub(".computer").c_str(), 0755));
    addJob(m_list);
    m_list.m_pDispatcher = &m_dispatcher;
    m_list.m_pApplicationFeedback = &m_application;
  }
  void TearDown() override { CComputer::resetInstance(); }

  // The job and its storage entry, as the job set-up makes them.
  void addJob(CBackupList& list) {
    CBackupStorage& storage = list.m_storages.m_storages.addTail()->m_element;
    storage.m_url = TString(m_storage.path().c_str());
    CBackupOutward& job = list.m_jobs.addTail()->m_element;
    job.m_name = TString("Documents");
    job.m_storageUrl = storage.m_url;
    job.m_backupSelection.m_include.addPath(TString(m_source.path().c_str()));
    job.m_threadNumber = 2;
    job.m_pApplicationFeedback = &m_application;
  }
  CBackupOutward& job() { return m_list.m_jobs.head()->m_element; }

  // Marks the work as a user would, starts it through the dispatcher and waits for the run's end.
  void runToItsEnd(int32_t work) {
    m_application.m_runNext.reset();
    job().m_scheduledWork = work;
    job().m_initiator = TString("User");
    EErrorCode status;
    m_dispatcher.startScheduledWork(m_list, status);
    ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
    ASSERT_TRUE(m_application.m_runNext.wait(120)) << "the run did not end";
  }
  // A user's restore of the generation into the target with the job's restore selection.
  void restoreToItsEnd(int64_t generation, const std::string& target, CUserAction* action) {
    m_application.m_runNext.reset();
    job().m_option.m_restoreOption.m_generation = generation;
    job().m_option.m_restoreOption.m_target = TString(target.c_str());
    EErrorCode status;
    m_list.startRestore(TString("Documents"), action, status);
    ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
    ASSERT_TRUE(m_application.m_runNext.wait(120)) << "the restore did not end";
  }

  // The run log's lines that start with "===".
  std::vector<std::string> frameLines() {
    std::vector<std::string> lines;
    const std::string text = job().m_runFeedback.m_logText.c_str();
    size_t start = 0;
    while (start < text.size()) {
      size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      if (text.compare(start, 3, "===") == 0) lines.push_back(text.substr(start, end - start));
      start = end + 1;
    }
    return lines;
  }
  // The generations that the storage's description lists, newest first.
  std::vector<int64_t> storedGenerations() {
    CUnixFileSystem unix;
    CBackupDestination description(&unix, &g_calculate, nullptr, TString(descriptionPath().c_str()));
    EErrorCode status;
    description.load(status);
    EXPECT_TRUE(status.isSuccess()) << status.m_message.c_str();
    return std::vector<int64_t>(description.m_generationList.begin(), description.m_generationList.end());
  }
  std::string descriptionPath() const { return m_storage.sub(".computer/backup.destination"); }

  CRedirectedSystem m_redirect;
  CTempFolder m_source;
  CTempFolder m_storage;
  CTempFolder m_scratch;  // restore targets
  CRecordingApplicationFeedback m_application;
  CWorkDispatcher m_dispatcher;
  CBackupList m_list;
};

}  // namespace testsupport
