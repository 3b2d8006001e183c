// The fixture the copy tests share: one real Unix file system on a temporary folder, seen through two
// recording wrappers (the copy's source side and destination side), a feedback that records messages and
// progress, and the retry waits recorded instead of slept.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "filesystem/CNullFileSystem.h"
#include "filesystem/CUnixFileSystem.h"
#include "foundation/CCalculate.h"
#include "foundation/SEncryptionParams.h"
#include "tests/support/RecordedSleeps.h"
#include "tests/filesystem/FolderFixture.h"
#include "tests/support/CRecordingFileSystem.h"
#include "tests/support/RecordingFeedback.h"
#include "tests/support/TStringPrinter.h"

// Records progress reports besides messages.
class CProgressFeedback : public testsupport::CRecordingFeedback {
 public:
  void progress(const TString& item, int64_t bytes, const int& flags) override {
    std::lock_guard<std::mutex> guard(m_progressLock);
    if (item.isEmpty()) {
      m_amounts.push_back(bytes);
    } else {
      m_texts.push_back(item.c_str());
    }
    (void)flags;
  }
  std::vector<int64_t> amounts() {
    std::lock_guard<std::mutex> guard(m_progressLock);
    return m_amounts;
  }
  int64_t sum() {
    int64_t total = 0;
    for (int64_t a : amounts()) total += a;
    return total;
  }
  std::vector<std::string> progressTexts() {
    std::lock_guard<std::mutex> guard(m_progressLock);
    return m_texts;
  }

 private:
  std::mutex m_progressLock;
  std::vector<int64_t> m_amounts;
  std::vector<std::string> m_texts;
};

class CopyTest : public TempFolderTest {
 protected:
  void SetUp() override {
    disk.setup(CStorageLocation(folder.path().c_str()), "", "");
    disk.setFeedback(&feedback);
  }
  void TearDown() override {
    EErrorCode ignored;
    disk.destroy(ignored);
  }

  // Deterministic bytes of any value.
  static std::string bytes(size_t n, uint32_t seed = 7) {
    std::mt19937 generator(seed);
    std::string out(n, '\0');
    for (auto& c : out) c = static_cast<char>(generator() & 0xFF);
    return out;
  }
  static std::string str(const TString& t) { return std::string(t.data(), static_cast<size_t>(t.length())); }

  CUnixFileSystem disk;
  testsupport::CRecordingFileSystem from{&disk};
  testsupport::CRecordingFileSystem to{&disk};
  CProgressFeedback feedback;
  CCalculate calculator;
  // The retry waits of the copies, recorded instead of slept.
  testsupport::CRecordedSleeps sleeps;
};
