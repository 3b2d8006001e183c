// The figures a running job shows, counted on the real engine with a small
// tree: the bar's per-mille, the live count behind it and the statistic behind
// the "Total size:" and "Backed up:" lines.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <mutex>
#include <string>
#include <vector>

#include "engine/kit/CStatistic.h"
#include "tests/engine/jobs/EngineJobFixture.h"

namespace {

// Behind the run feedback: at each announcement, the bar's per-mille and the
// live count as the last count before it left them (the run feedback holds its
// lock while it passes a call on, and resets both before it passes an
// announcement on).
class CBarRecorder : public COperationFeedback {
public:
  CBackupOutward *m_job = nullptr; // set before the runs
  void progress(const TString &, int64_t, const int &) override {
    m_permille = m_job->m_runFeedback.m_permille;
    m_processed = m_job->m_runFeedback.m_processed;
  }
  void updateInterface(const TString &reason) override {
    std::lock_guard<std::mutex> guard(m_lock);
    std::string text = reason.c_str();
    text.erase(0, text.find("Documents ") + 10);
    m_seen.push_back(text + " at " + std::to_string(m_permille));
    m_endCounts.push_back(m_processed);
    m_permille = 0;
    m_processed = 0;
  }
  std::vector<std::string> seen() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_seen;
  }
  int64_t lastEndCount() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_endCounts.empty() ? -1 : m_endCounts.back();
  }

private:
  std::mutex m_lock;
  int32_t m_permille = 0;  // under the run feedback's lock
  int64_t m_processed = 0; // under the run feedback's lock
  std::vector<std::string> m_seen;
  std::vector<int64_t> m_endCounts; // the live count at each announcement
};

class RunFigures : public testsupport::EngineJobFixture {
protected:
  void SetUp() override {
    EngineJobFixture::SetUp();
    m_bar.m_job = &job();
    job().m_runFeedback.setInnerFeedback(&m_bar);
  }
  void TearDown() override {
    job().m_runFeedback.setInnerFeedback(nullptr);
    EngineJobFixture::TearDown();
  }
  void backUp() {
    runToItsEnd(schedule_backup);
    ASSERT_TRUE(job().m_lastStatus.isSuccess())
        << job().m_lastStatus.m_message.c_str() << "\n"
        << job().m_runFeedback.m_logText.c_str();
  }
  // A backup's figures at its end: the run did what its estimate counted, the
  // bar stood full before the run's end was announced, and the live count the
  // "Backed up:" line reads reached the total.
  void expectFullAtTheEnd(const CStatistic &s) {
    EXPECT_EQ(s.m_estimatedProcess, s.m_process)
        << "the run does what its estimate counted";
    EXPECT_EQ(s.m_estimatedSize, s.m_size);
    EXPECT_EQ(s.m_estimatedFileCount, s.m_fileCount);
    // The live count also counts the steps on the storage's own files outside
    // the folders (the description, the record journal), which the statistic
    // leaves out: it ends at the statistic or a few steps past it, where the
    // line holds it to the total.
    EXPECT_GE(m_bar.lastEndCount(), s.m_process)
        << "the live count reaches the statistic";
    EXPECT_LE(m_bar.lastEndCount(), s.m_process + 32 * 128);
    const std::vector<std::string> seen = m_bar.seen();
    ASSERT_GE(seen.size(), 3u);
    EXPECT_EQ((std::vector<std::string>{"backup estimate started at 0",
                                        "backup started at 0",
                                        "backup finished at 1000"}),
              std::vector<std::string>(seen.end() - 3, seen.end()));
  }

  CBarRecorder m_bar;
};

TEST_F(RunFigures, ABackupEndsAtTheFullBarAndCountsTheDataItStored) {
  // The tree: a.txt (5 bytes), docs, docs/b.txt (5), docs/c.txt (70,000).
  backUp();
  const CStatistic first = job().m_statistic;
  EXPECT_EQ(3, first.m_fileCount);
  EXPECT_GE(first.m_size, 70010) << "the files' data is counted";
  EXPECT_GE(first.m_process, 70010);
  expectFullAtTheEnd(first);

  // After a change the run counts the changed file's data, not the unchanged
  // c.txt again.
  ASSERT_TRUE(testsupport::writeFileBytes(m_source.sub("docs/b.txt"),
                                          std::string(30000, 'b')));
  backUp();
  const CStatistic second = job().m_statistic;
  EXPECT_GE(second.m_process, 30000);
  EXPECT_LT(second.m_process, first.m_process);
  EXPECT_EQ(1, second.m_fileCount);
  expectFullAtTheEnd(second);
}

// A restore of everything counts what the backup stored, and its bar stands
// full before its end.
TEST_F(RunFigures, ARestoreEndsAtTheFullBarAndCountsWhatTheBackupStored) {
  backUp();
  const CStatistic stored = job().m_statistic;
  const std::string target = m_scratch.sub("target");
  ASSERT_EQ(0, mkdir(target.c_str(), 0755));
  restoreToItsEnd(0, target, nullptr);
  ASSERT_TRUE(job().m_lastStatus.isSuccess())
      << job().m_lastStatus.m_message.c_str();
  const CStatistic restored = job().m_statistic;
  EXPECT_EQ(stored.m_fileCount, restored.m_fileCount);
  EXPECT_EQ(stored.m_size, restored.m_size);
  EXPECT_EQ(restored.m_estimatedProcess, restored.m_process);
  EXPECT_GE(m_bar.lastEndCount(), restored.m_process);
  const std::vector<std::string> seen = m_bar.seen();
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ("restore finished at 1000", seen.back());
}

} // namespace
