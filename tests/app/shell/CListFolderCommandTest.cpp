// The top level of this computer, from a fixture mount table, sysfs tree and bookmarks file, a
// redirected home and root, and the application presets.
#include "app/shell/CListFolderCommand.h"

#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "filesystem/CUnixFileSystem.h"
#include "tests/app/shell/ShellTestSupport.h"
#include "tests/engine/jobs/EngineJobFixture.h"
#include "tests/support/TempFolder.h"

namespace {

using shelltest::SModelFixture;
using shelltest::text;
using testsupport::CRedirectedSystem;
using testsupport::CTempFolder;
using testsupport::writeFileBytes;

// Goes through the shell to create missing parents too. The path stands in single quotes, so
// spaces are fine but a single quote in it would break the command.
void makeFolders(const std::string& path) { ASSERT_EQ(0, system(("mkdir -p '" + path + "'").c_str())) << path; }

// Resolves links in the path, as a temporary folder may itself lie behind one and the expected
// rows would then not match. A path that cannot be resolved is returned unchanged.
std::string real(const std::string& path) {
  char resolved[PATH_MAX];
  return realpath(path.c_str(), resolved) ? std::string(resolved) : path;
}

struct SRow {
  std::string path;
  std::string title;
  bool operator==(const SRow& other) const { return path == other.path && title == other.title; }
};

// GoogleTest finds this by its name and argument type and uses it to print the rows when a
// comparison fails.
void PrintTo(const SRow& row, std::ostream* out) { *out << "{" << row.path << ", " << row.title << "}"; }

TEST(CListFolderCommandTest, TheComputersTopLevelListsEachPlaceOnceInItsGroupsOrder) {
  CRedirectedSystem redirect;
  CTempFolder places;
  const std::string home = real(redirect.home());
  const std::string volume = places.sub("Data");
  const std::string stick = places.sub("STICK");
  const std::string favourite = places.sub("Projects");
  // Of the applications only Mail gets both its program and its data folder here. iTunes has a
  // folder without a program and Photos a program without a folder, so a single preset row is
  // expected.
  for (const std::string& folder : {volume, stick, favourite, home + "/Documents", home + "/Library/Mail",
                                    home + "/Music/iTunes", redirect.root() + "/Applications/Mail.app",
                                    redirect.root() + "/Applications/Photos.app"})
    makeFolders(folder);

  // The root, a volume, a removable stick, and system places the top level never shows (the device
  // and home roots, the kernel's pseudo and volatile file systems).
  const std::string table = "20 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
                            "21 20 0:5 / /dev rw - devtmpfs udev rw\n"
                            "22 20 8:3 / /home rw - ext4 /dev/sda3 rw\n"
                            "25 20 0:22 / /proc rw - proc proc rw\n"
                            "26 20 0:23 / /run rw - tmpfs tmpfs rw\n"
                            "23 20 8:17 / " + volume + " rw - ext4 /dev/sdb1 rw\n"
                            "24 20 8:32 / " + stick + " rw - vfat /dev/sdc rw\n";
  CTempFolder fixtures;
  ASSERT_TRUE(writeFileBytes(fixtures.sub("mountinfo"), table));
  makeFolders(fixtures.sub("sys/class/block/sdc"));
  // The mount table names /dev/sdc as the device of STICK, and this entry for the same device name
  // marks it as removable.
  ASSERT_TRUE(writeFileBytes(fixtures.sub("sys/class/block/sdc/removable"), "1\n"));
  // A favourite that is also a home folder is listed once, as the home folder.
  ASSERT_TRUE(writeFileBytes(fixtures.sub("bookmarks"),
                             "file://" + favourite + " My projects\nfile://" + home + "/Documents Docs\n"));

  CUnixFileSystem unix;
  // The file system and the model's sources each read a mount table, so both are pointed at the
  // fixture. Otherwise one of them would see the mounts of the real machine.
  unix.setMountTablePath(fixtures.sub("mountinfo"));
  SModelFixture f;
  f.m_model.m_rootTitle = TString("This computer");
  f.m_model.m_sources.m_mountTable = fixtures.sub("mountinfo");
  f.m_model.m_sources.m_sysfsRoot = fixtures.sub("sys");
  f.m_model.m_sources.m_bookmarks = fixtures.sub("bookmarks");

  // The order is part of the check: the root, the volume, the stick, the home folder and then the
  // folders in it. The bookmark for Documents must neither add a second row nor replace the title
  // with "Docs".
  const std::vector<SRow> always = {{"/", "This computer"},
                                    {volume, "Data"},
                                    {stick, "STICK"},
                                    {home, home.substr(home.rfind('/') + 1)},
                                    {home + "/Documents", "Documents"}};
  const SRow mail = {home + "/Library/Mail", "Backup emails from Mail"};
  for (bool favourites : {false, true}) {
    // A reset drops the model's file system, so each round hands it a new clone before asking for
    // the rows. The title and the sources are set once, outside the loop, and hold for both
    // rounds.
    f.m_model.reset();
    f.m_model.m_fileSystem = CAutoRefPtr<CBaseFileSystem>(unix.clone());
    f.m_model.setFilter(TString(), false, favourites);
    f.m_model.children(nullptr);
    ASSERT_TRUE(f.settle());
    std::vector<SRow> rows;
    for (CDPFileSystemNode* node : f.m_model.m_rootView) rows.push_back({text(node->path()), text(node->m_title)});
    std::vector<SRow> expected = always;
    // Favourites come after the home folders and before the application presets, so this row goes
    // in ahead of the one for Mail.
    if (favourites) expected.push_back({favourite, "My projects"});
    expected.push_back(mail);
    EXPECT_EQ(expected, rows) << (favourites ? "with favourites" : "without favourites");
    ASSERT_FALSE(f.m_model.m_rootView.empty());
    // The root row has an empty name and is shown by its title, so code that builds paths or
    // matches names cannot rely on the title.
    EXPECT_EQ("", text(f.m_model.m_rootView.front()->m_name));
    // The program lies below the redirected root on disk, but the node gives its path as seen from
    // that root.
    EXPECT_EQ("/Applications/Mail.app", text(f.m_model.m_rootView.back()->m_applicationPath));
  }
}

class CListFolderCommandHistoryTest : public testsupport::EngineJobFixture {};

TEST_F(CListFolderCommandHistoryTest, AJobsVersionIsListedFromItsStorage) {
  runToItsEnd(schedule_backup);
  const std::vector<int64_t> generations = storedGenerations();
  ASSERT_FALSE(generations.empty());
  // The version keeps what the backup saw, whatever changes in the source later.
  ASSERT_TRUE(writeFileBytes(m_source.sub("later.txt"), "later"));
  SModelFixture f;
  // No file system is set here. The list, the job name and the generation are enough for the
  // listing to open the version, and the model then keeps what was opened.
  f.m_model.m_backupList = &m_list;
  f.m_model.m_backupName = TString("Documents");
  f.m_model.m_generation = generations.front();
  // A version is browsed under the original paths of its source, so the root and the later lookup
  // of docs use the source folder, although the entries come from the storage.
  f.m_model.m_rootPath = TString(m_source.path().c_str());
  f.m_model.m_rootTitle = TString("Documents");
  CDPFileSystemNode* top = f.listTop();
  ASSERT_NE(nullptr, top);
  EXPECT_EQ(std::vector<std::string>{"Documents"}, f.titles(nullptr));
  EXPECT_FALSE(f.m_model.m_fileSystem.isEmpty()) << "the model keeps the version's file system";
  EXPECT_EQ((std::vector<std::string>{"a.txt", "docs"}), f.list(top));
  CDPFileSystemNode* docs = f.m_model.findListedNode(TString(m_source.sub("docs").c_str()));
  ASSERT_NE(nullptr, docs);
  EXPECT_EQ((std::vector<std::string>{"b.txt", "c.txt"}), f.list(docs));
}

}  // namespace
