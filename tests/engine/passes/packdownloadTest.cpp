// The local folder a pack is fetched into lies under TMPDIR and is gone when the restore of its folder
// ends, whether the restore completes, fails or is stopped.
#include "engine/passes/packdownload.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "engine/passes/folderrestore.h"
#include "tests/engine/passes/PackedStorageFixture.h"

namespace {

class PackDownloadFolderTest : public PackedStorageTest {
 protected:
  void SetUp() override {
    PackedStorageTest::SetUp();
    makePackedStorage();
  }

  // Restores the top folder of "source" (which holds every pack) from the store into `target`.
  void restoreInto(const std::string& target, EErrorCode& status) {
    CFolderNode top;
    top.m_sourcePath = p("source");
    top.m_destinationPath = store();
    top.m_restorePath = p(target);
    const SRunContext run{
        .m_local = &unix, .m_storage = &storage, .m_feedback = &feedback, .m_hashEngine = &calculator, .m_option = &options};
    restoreFolder(run, top, -1, status);
  }

  std::vector<std::string> leftInTemporary() {
    std::vector<std::string> names;
    DIR* dir = opendir(temporary.path().c_str());
    if (!dir) return {"(cannot list)"};
    while (dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(dir);
    return names;
  }

  testsupport::CRedirectedTemporary temporary;
};

TEST_F(PackDownloadFolderTest, ARestoreLeavesTheTemporaryFolderAsItWasWhateverItsEnd) {
  EErrorCode status;
  const int questions = feedback.stopQuestions();
  restoreInto("restored", status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  EXPECT_EQ(leftInTemporary(), std::vector<std::string>{});
  const int asked = feedback.stopQuestions() - questions;
  ASSERT_GT(asked, 2);

  // A stop at every fifth question a whole restore asks: before, while and after packs are fetched and
  // unpacked.
  for (int question = 1; question <= asked; question += 5) {
    SCOPED_TRACE(question);
    feedback.stopFromQuestion(feedback.stopQuestions() + question);
    restoreInto("stopped" + std::to_string(question), status);
    EXPECT_EQ(leftInTemporary(), std::vector<std::string>{});
  }
  feedback.stopFromQuestion(0);

  // A pack that is no archive: fetched, then refused when it is opened.
  write("store/0_q1_more_2.zip", "not an archive");
  restoreInto("broken", status);
  EXPECT_TRUE(status.isFailure());
  EXPECT_EQ(leftInTemporary(), std::vector<std::string>{});
}

// The folder is made under TMPDIR: where TMPDIR names no folder, the fetch fails and says where.
TEST_F(PackDownloadFolderTest, TheFolderIsMadeUnderTMPDIR) {
  const std::string missing = temporary.path() + "/missing";
  setenv("TMPDIR", missing.c_str(), 1);
  EErrorCode status;
  restoreInto("restored", status);
  ASSERT_TRUE(status.isFailure());
  EXPECT_NE(std::string(status.m_message.c_str()).find(missing + "/uploadzip"), std::string::npos)
      << status.m_message.c_str();
}

}  // namespace
