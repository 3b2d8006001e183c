#include "engine/jobs/CBackupStorage.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "tests/support/TStringText.h"

using testsupport::text;

namespace {

// Jobs that share an entry ask for its location on their own threads, the first time all at once:
// every one gets the whole parsed value, the text is parsed once, and a value handed out stays as it
// was when the entry is given another text.
TEST(CBackupStorage, TheLocationIsParsedOnceAndHandedToAnyThread) {
  CBackupStorage entry;
  entry.m_url = TString("ftp://anna@host:2121/b");
  std::atomic<int> wrong{0};
  std::vector<std::thread> jobs;
  for (int i = 0; i < 4; ++i) {
    jobs.emplace_back([&] {
      for (int round = 0; round < 50; ++round) {
        const CStorageLocation location = entry.location();
        if (!location.isValid() || location.port() != 2121 || !location.host().equalBytes(TString("host"))) ++wrong;
      }
    });
  }
  for (std::thread& job : jobs) job.join();
  EXPECT_EQ(wrong.load(), 0);

  const CStorageLocation first = entry.location();
  EXPECT_TRUE(first.host().sharesBufferWith(entry.location().host()));  // no second parse
  entry.m_url = TString("/Volumes/B");
  EXPECT_TRUE(entry.location().isLocal());
  EXPECT_EQ(text(entry.location().path()), "/Volumes/B");
  EXPECT_EQ(text(first.text()), "ftp://anna@host:2121/b");
  EXPECT_EQ(text(first.host()), "host");
}

// The main thread names an entry while a job on its thread looks for its own in the same list: the job
// sees the one URL or the other, whole, and the parsed value always matches the URL it was made from.
TEST(CBackupStorage, AUrlGivenOnTheMainThreadIsSeenWholeByAJobThread) {
  CBackupStorage entry;
  const TString remote("ftp://anna@host:2121/b"), local("/Volumes/B");
  entry.setUrl(remote);
  std::atomic<bool> done{false};
  std::atomic<int> wrong{0}, looks{0};
  std::thread job([&] {
    while (!done.load() || looks.load() == 0) {
      entry.hasUrl(remote);  // the job's lookup in its list
      const CStorageLocation location = entry.location();
      const bool parsedRemote = location.text().equalBytes(remote) && location.port() == 2121;
      const bool parsedLocal = location.text().equalBytes(local) && location.isLocal();
      if (parsedRemote == parsedLocal) ++wrong;  // exactly one of the two, whole
      ++looks;
    }
  });
  for (int round = 0; round < 200; ++round) entry.setUrl(round % 2 ? remote : local);
  done = true;
  job.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_TRUE(entry.hasUrl(remote));
  EXPECT_FALSE(entry.hasUrl(local));
}

}  // namespace
