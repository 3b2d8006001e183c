// The storage probes of CBackup on real temporary folders, with wrappers that play other storages.
#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/runs/CBackup.h"
#include "engine/format/storageflags.h"
#include "engine/records/CBackupDestination.h"
#include "filesystem/CUnixFileSystem.h"
#include "tests/support/CNameRuleFileSystem.h"
#include "tests/support/RecordingFeedback.h"
#include "tests/support/TempFolder.h"

using testsupport::CNameRuleFileSystem;

namespace {

// Leaves out "." and "..", so an empty result means that a probe left nothing behind. The names
// come in the order of the directory, which is not sorted.
std::vector<std::string> folderEntries(const std::string& path) {
  std::vector<std::string> names;
  DIR* dir = opendir(path.c_str());
  if (!dir) return names;
  while (dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(dir);
  return names;
}

// An engine whose storage file system is a name-rule wrapper on a Unix file system over a temporary
// folder; the probes run in that folder.
struct SProbeFixture {
  explicit SProbeFixture(uint32_t rules = 0, uint32_t capabilities = 0) : engine(&feedback, &statistic) {
    wrapper = new CNameRuleFileSystem(&unix, rules);
    wrapper->setBits(capabilities);
    // The engine takes over the object; the wrapper pointer stays beside it for questions such as
    // probingCalls and is valid as long as the engine holds that file system.
    engine.m_pStorageFileSystem = wrapper;  // owned by the engine from here
  }
  // The order of the members matters. The engine is built with pointers to feedback and statistic
  // and its file system refers to unix, so these come before it: they are constructed earlier and
  // destroyed later.
  testsupport::CTempFolder folder;
  CUnixFileSystem unix;
  testsupport::CRecordingFeedback feedback;
  CStatistic statistic;
  CBackup engine;
  CNameRuleFileSystem* wrapper;
};

TEST(CBackupProbe, AnExt4FolderAcceptsEveryNameAndEveryAbilityAndKeepsNoTestItem) {
  SProbeFixture f;
  EErrorCode status;
  // Starting at 99 shows that the probes write their results: a namespace without limits is 0,
  // which an untouched variable set to 0 could not be told from.
  uint32_t names = 99, abilities = 99;
  f.engine.detectFileSystemNamespace(TString(f.folder.path().c_str()), names, status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  EXPECT_EQ(0u, names);
  f.engine.detectFileSystemAbilities(TString(f.folder.path().c_str()), abilities, status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  // The probed mark alone means tested and nothing missing. It keeps this result apart from a
  // plain 0.
  EXPECT_EQ(abilityProbed, abilities);
  EXPECT_TRUE(folderEntries(f.folder.path()).empty());
  // The wrapper is told when probing begins and when it ends; the two pairs belong to the
  // namespace probe and the abilities probe.
  EXPECT_EQ((std::vector<bool>{true, false, true, false}), f.wrapper->probingCalls());
  std::vector<std::string> texts = f.feedback.texts();
  // One feedback object collects both probes, so the positions 0 to 11 belong to the namespace and
  // those from 12 on to the abilities.
  EXPECT_EQ("filesystem namespace detecting started: Windows", texts.at(0));
  EXPECT_EQ("no Windows filesystem namespace limitation", texts.at(1));
  EXPECT_EQ("long paths allowed", texts.at(11));
  EXPECT_EQ("check filesystem link support", texts.at(12));
  EXPECT_EQ("filesystem supports links", texts.at(13));
  EXPECT_EQ("filesystem supports renaming of files", texts.back());
}

TEST(CBackupProbe, EachNameRuleGivesItsNamespaceBit) {
  // A rule makes the wrapper refuse names, which the probe must discover; a capability is declared
  // by the storage and taken as given. One declaration can stand for several limits:
  // fs_nospacenames yields both ns_nospaceedges and ns_nocrlf.
  struct SCase {
    uint32_t rules;
    uint32_t capabilities;
    uint32_t expected;
    const char* line;
  } cases[] = {
      {CNameRuleFileSystem::rule_windows, 0, ns_windows, "Windows filesystem namespace detected"},
      {CNameRuleFileSystem::rule_trailingDot, 0, ns_notrailingdot, "Dot at the endon file names not allowed"},
      {CNameRuleFileSystem::rule_spaceEdges, 0, ns_nospaceedges, "Whitespaces on file name edges not allowed"},
      {CNameRuleFileSystem::rule_crlf, 0, ns_nocrlf, "Caret symbols (\\r\\n) on file names not allowed"},
      {CNameRuleFileSystem::rule_longPaths, 0, ns_shortpaths, "only short paths allowed"},
      // The capability word decides without a test item.
      {0, fs_nospacenames, ns_nospaceedges | ns_nocrlf, "start filesystem namespace detecting: dot at the end"},
      {0, fs_nocontrolnames, ns_nocrlf, "No whitespace restrictions"},
      {0, fs_dropbox, ns_dropbox, "Dropbox filesystem name limitation"},
      {0, fs_webdav, ns_webdav | ns_nocrlf, "Wevdav filesystem name limitation"},
  };
  for (const SCase& c : cases) {
    // A new fixture per row starts with an empty folder and no recorded lines, so a text found
    // below was said for this row.
    SProbeFixture f(c.rules, c.capabilities);
    EErrorCode status;
    uint32_t names = 0;
    f.engine.detectFileSystemNamespace(TString(f.folder.path().c_str()), names, status);
    ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
    // Compares the whole value, so a rule that set a second, unexpected bit would fail too.
    EXPECT_EQ(c.expected, names) << c.line;
    std::vector<std::string> texts = f.feedback.texts();
    EXPECT_NE(texts.end(), std::find(texts.begin(), texts.end(), std::string(c.line))) << c.line;
    EXPECT_TRUE(folderEntries(f.folder.path()).empty()) << c.line;
  }
}

TEST(CBackupProbe, DeclaredAbilitiesAreTakenWithoutATestItem) {
  SProbeFixture f(0, fs_nolinks | fs_nofolderrename | fs_nofilerename);
  EErrorCode status;
  uint32_t abilities = 0;
  f.engine.detectFileSystemAbilities(TString(f.folder.path().c_str()), abilities, status);
  ASSERT_TRUE(status.isSuccess());
  // Four bits: the probed mark and one for each of the three abilities declared missing.
  EXPECT_EQ(0xFu, abilities);
  EXPECT_TRUE(folderEntries(f.folder.path()).empty());
  // The full list is compared: a question and an answer "by definition" for each ability, with no
  // line about an actual attempt.
  EXPECT_EQ((std::vector<std::string>{"check filesystem link support", "filesystem does not support links by definition",
                                      "check filesystem rename folder support",
                                      "filesystem does not support renaming of folders by definition",
                                      "check filesystem file rename support",
                                      "filesystem does not renaming files by definition"}),
            f.feedback.texts());
}

TEST(CBackupProbe, RefusedRenamesAndALinkReadBackWithoutItsSlashAreFindings) {
  // A storage that refuses renames without declaring so: the probe must find out by itself.
  struct SNoRenames : CNameRuleFileSystem {
    using CNameRuleFileSystem::CNameRuleFileSystem;
    // Fails the call without changing the capability word, so the probe cannot take the answer
    // from there and has to try a rename.
    void renameNode(const TString&, const TString&, EErrorCode& status) override {
      status.setFailure("operation is not supported");
    }
  };
  testsupport::CTempFolder folder;
  CUnixFileSystem unix;
  testsupport::CRecordingFeedback feedback;
  CStatistic statistic;
  CBackup engine(&feedback, &statistic);
  // Under this rule the link can be created, but its target reads back without the slash. The
  // probe counts that as no link support.
  engine.m_pStorageFileSystem = new SNoRenames(&unix, CNameRuleFileSystem::rule_linkSlash);
  EErrorCode status;
  uint32_t abilities = 0;
  engine.detectFileSystemAbilities(TString(folder.path().c_str()), abilities, status);
  // A refused operation is a result of the probe, not an error of it, so the status stays a
  // success.
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  EXPECT_EQ(abilityProbed | abilityNoLinks | abilityNoFolderRename | abilityNoFileRename, abilities);
  EXPECT_TRUE(folderEntries(folder.path()).empty());
  std::vector<std::string> texts = feedback.texts();
  // Each ability gives two lines, the question and then the finding, so the findings stand at 1, 3
  // and 5.
  EXPECT_EQ("filesystem does not support links", texts.at(1));
  EXPECT_EQ("filesystem does not support renaming of folders", texts.at(3));
  EXPECT_EQ("filesystem does not support renaming of files", texts.at(5));
}

TEST(CBackupProbe, ANetworkFailureOnTheTerminalNameEndsTheProbeWithTheWindowsResult) {
  struct SDropping : CNameRuleFileSystem {
    using CNameRuleFileSystem::CNameRuleFileSystem;
    void deleteNode(const TString& path, bool mustExist, EErrorCode& status) override {
      // Just the probe's terminal name contains these characters, so the earlier deletions of the
      // Windows check still go through to the wrapper.
      if (std::string(path.c_str()).find("~!@#") != std::string::npos) {
        status.setFailure("connection dropped");
        // This mark makes the difference: a plain failure would count as a refused name, whereas a
        // lost connection says nothing about names and has to end the probe.
        status.m_bNetwork = true;
        return;
      }
      CNameRuleFileSystem::deleteNode(path, mustExist, status);
    }
  };
  testsupport::CTempFolder folder;
  CUnixFileSystem unix;
  testsupport::CRecordingFeedback feedback;
  CStatistic statistic;
  CBackup engine(&feedback, &statistic);
  auto* wrapper = new SDropping(&unix, CNameRuleFileSystem::rule_windows);
  engine.m_pStorageFileSystem = wrapper;
  EErrorCode status;
  uint32_t names = 0;
  engine.detectFileSystemNamespace(TString(folder.path().c_str()), names, status);
  EXPECT_TRUE(status.isFailure());
  EXPECT_TRUE(status.m_bNetwork);
  EXPECT_STREQ("connection dropped", status.m_message.c_str());
  // What was found before the connection dropped is still handed out along with the failure.
  EXPECT_EQ(ns_windows, names);
  // Probing is switched off again even though the probe ended early; otherwise the wrapper would
  // stay in that mode.
  EXPECT_EQ((std::vector<bool>{true, false}), wrapper->probingCalls());
}

}  // namespace

// A storage that does not delete a name holding a line feed keeps the probe's item: the probe says so
// in the run's lines (the name then counts as refused). A storage that refused to create the name has
// nothing to remove, and nothing is said.
TEST(CBackupProbe, AProbeItemThatCannotBeRemovedIsSaidOnlyWhenItStays) {
  // Both cases give the same namespace bit and differ in whether an item was created: kept creates
  // it and refuses to delete it, refused does not create it at all.
  for (const bool kept : {true, false}) {
    SCOPED_TRACE(kept ? "kept" : "refused");
    SProbeFixture f(kept ? CNameRuleFileSystem::rule_crlfKept : CNameRuleFileSystem::rule_crlf);
    EErrorCode status;
    uint32_t names = 0;
    f.engine.detectFileSystemNamespace(TString(f.folder.path().c_str()), names, status);
    ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
    EXPECT_EQ(static_cast<uint32_t>(ns_nocrlf), names);
    const std::vector<std::string> texts = f.feedback.texts();
    // The probe's name ends in a carriage return and a line feed, which therefore appear twice
    // within the expected message.
    const std::string probe = f.folder.path() + "/icon\r\n";
    const auto said = std::find_if(texts.begin(), texts.end(), [](const std::string& text) {
      return text.rfind("cannot remove the probe folder", 0) == 0;
    });
    if (kept) {
      // ASSERT, because the next line dereferences the iterator, which must not be the end.
      ASSERT_NE(texts.end(), said);
      EXPECT_EQ("cannot remove the probe folder " + probe + ": cannot delete " + probe + ", no such item", *said);
    } else {
      // The streamed text is evaluated when the comparison fails, and in that case the iterator
      // points to a line, so dereferencing it is valid.
      EXPECT_EQ(texts.end(), said) << *said;
    }
  }
}
