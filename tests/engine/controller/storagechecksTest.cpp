#include "engine/controller/storagechecks.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "tests/engine/controller/BackupListControllerFixture.h"
#include "tests/support/NobodyThread.h"
#include "tests/support/RecordingApplicationFeedback.h"
#include "tests/support/TmpfsMount.h"

namespace {

using testsupport::BackupListControllerTest;

class StorageChecks : public BackupListControllerTest {
 protected:
  // Runs the check with probes that answer the given words.
  bool check(const std::string& location, uint32_t namespaceFlags = 0, uint32_t abilityFlags = 0) {
    TStorageProbes probes = [=](CBaseFileSystem&, const TString&, COperationFeedback*, uint32_t& ns, uint32_t& ab,
                                EErrorCode& status) {
      ns = namespaceFlags;
      ab = abilityFlags;
      status.clear();
    };
    return checkStorageProblems(m_controller, {TString(location.c_str()), TString(), TString(), probes,
                                TString("https://help.example")}, m_problems, m_error);
  }
  std::vector<std::string> titles() {
    std::vector<std::string> out;
    for (const SLocationProblem& problem : m_problems) out.push_back(problem.m_title.c_str());
    return out;
  }
  std::string place(const char* name) {
    const std::string path = m_redirect.root() + "/" + name;
    ::mkdir(path.c_str(), 0755);
    return path;
  }

  array<SLocationProblem> m_problems;
  TString m_error;
};

TEST_F(StorageChecks, AnEmptyFolderOfALocalDiskHasNoProblems) {
  const std::string location = place("store");
  // Items the system makes and names of the storage layout are not foreign.
  for (const char* name : {".DS_Store", ".Trashes", "nodes.nds", "_files", "rnodes.journal.atom"})
    ASSERT_TRUE(testsupport::writeFileBytes(location + "/" + name, ""));
  ASSERT_TRUE(check(location)) << m_error.c_str();
  EXPECT_TRUE(titles().empty());
  struct stat st;
  EXPECT_EQ(::stat((location + "/.computer").c_str(), &st), 0);
  EXPECT_NE(::stat((location + "/testFolder").c_str(), &st), 0);
}

TEST_F(StorageChecks, ForeignItemsAreNamed) {
  const std::string location = place("store");
  ASSERT_TRUE(testsupport::writeFileBytes(location + "/only", ""));
  ASSERT_TRUE(check(location));
  ASSERT_EQ(titles(), (std::vector<std::string>{"Backup storage is not empty"}));
  EXPECT_STREQ(m_problems[0].m_summary.c_str(), "Backup storage contains items only, and others. Double-click for details.");
  EXPECT_EQ(m_problems[0].m_severity, 1);
  EXPECT_STREQ(m_problems[0].m_helpUrl.c_str(),
               "https://help.example/"
               "does-tessaly-overwrite-files-and-folders-that-are-already-on-the-destination-disk-or-network-server.html");

  for (const char* name : {"two", "three"}) ASSERT_TRUE(testsupport::writeFileBytes(location + "/" + name, ""));
  ASSERT_TRUE(check(location));
  // The first two names in listing order.
  const std::string summary = m_problems[0].m_summary.c_str();
  const std::string prefix = "Backup storage contains items ";
  const std::string suffix = ", and others. Double-click for details.";
  ASSERT_EQ(summary.rfind(prefix, 0), 0u);
  ASSERT_GT(summary.size(), prefix.size() + suffix.size());
  const std::string named = summary.substr(prefix.size(), summary.size() - prefix.size() - suffix.size());
  const size_t comma = named.find(", ");
  ASSERT_NE(comma, std::string::npos);
  const std::string first = named.substr(0, comma), second = named.substr(comma + 2);
  for (const std::string& name : {first, second})
    EXPECT_TRUE(name == "only" || name == "two" || name == "three") << name;
  EXPECT_NE(first, second);
}

TEST_F(StorageChecks, ProbedLimitationsBecomeFindingsInOrder) {
  const std::string location = place("store");
  ASSERT_TRUE(check(location, ns_shortpaths | ns_windows | ns_terminal | ns_nospaceedges | ns_nocrlf | ns_notrailingdot,
                    abilityNoLinks | abilityNoFolderRename | abilityNoFileRename));
  EXPECT_EQ(titles(), (std::vector<std::string>{"Short filesystem namespace", "Links not available",
                                                "Cannot move folders", "Cannot move files",
                                                "Windows filesystem namespace", "Terminal filesystem namespace",
                                                "Filenames may not begin or end with spaces",
                                                "Filenames may not have caret control symbols",
                                                "Filenames may not have dots at the end of their names"}));
  EXPECT_EQ(m_problems[4].m_severity, 0);

  array<SLocationProblem> none;
  TString error;
  EXPECT_FALSE(checkStorageProblems(m_controller, {TString(location.c_str()), TString(), TString(), TStorageProbes(),
                                    TString()}, none, error));
  EXPECT_STREQ(error.c_str(), "cannot check storage problems, the storage probes are not available");
}

TEST_F(StorageChecks, ANotWritableLocationIsTheOnlyFinding) {
  const std::string location = place("locked");
  bool result = false;
  const bool ran = testsupport::runAsNobody([&] { result = check(location); });
  if (!ran) GTEST_SKIP() << "needs root to act as nobody";
  EXPECT_TRUE(result) << m_error.c_str();
  ASSERT_EQ(titles(), (std::vector<std::string>{"Location " + location + " is not writable"}));
  EXPECT_EQ(m_problems[0].m_severity, 2);
  EXPECT_EQ(std::string(m_problems[0].m_details.c_str()).rfind("Error: ", 0), 0u);
}

TEST_F(StorageChecks, StartUpVolumeFindingsOnlyAtAVolumeRoot) {
  testsupport::CTmpfsMount volume;
  if (!volume.mounted()) GTEST_SKIP() << volume.reason();
  ASSERT_TRUE(check(volume.path())) << m_error.c_str();
  const std::vector<std::string> atRoot = titles();
  ASSERT_FALSE(atRoot.empty());
  EXPECT_EQ(atRoot[0], "Filesystem is tmpfs formatted");
  ::mkdir(volume.sub("inner").c_str(), 0755);
  ASSERT_TRUE(check(volume.sub("inner")));
  EXPECT_TRUE(titles().empty());
}

TEST_F(StorageChecks, AFailedCheckHandsItsOwnLogOn) {
  testsupport::CRecordingApplicationFeedback application;
  m_controller.m_applicationFeedback = &application;
  const std::string location = place("store");
  array<SLocationProblem> none;
  TString error;
  EXPECT_FALSE(checkStorageProblems(m_controller, {TString(location.c_str()), TString(), TString(), TStorageProbes(),
                                    TString()}, none, error));
  ASSERT_EQ(application.calls(), (std::vector<std::string>{"addLog 2"}));
  const std::string path = application.logPaths()[0];
  const std::string folder = m_redirect.home() + "/Library/Logs/Quorvel/";
  EXPECT_EQ(path.rfind(folder, 0), 0u) << path;
  EXPECT_EQ(path.substr(path.size() - std::string("-storageproblems.log").size()), "-storageproblems.log");
  std::string bytes;
  ASSERT_TRUE(testsupport::readFileBytes(path, bytes));
  EXPECT_EQ(bytes.rfind("version: 2.5.104242\n", 0), 0u) << bytes;
  m_controller.m_applicationFeedback = nullptr;
}

}  // namespace
