// The restore window over a job whose backups the real engine made in temporary folders: the version
// list, the empty-folder rule in the Choose panel and on OK, and the chosen version restored exactly.
#include "app/shell/Restore.h"

#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "app/ui/Layout.h"
#include "app/ui/OpenPanel.h"
#include "catalogue/catalogue.h"
#include "engine/jobs/CUserAction.h"
#include "tests/app/ui/UiTestSupport.h"
#include "tests/engine/jobs/EngineJobFixture.h"
#include "tests/support/TreeSnapshot.h"

namespace {

std::string str(const TString& value) { return std::string(value.c_str(), static_cast<size_t>(value.length())); }

// The row of the panel's list that shows the name, or -1.
int32_t rowNamed(ui::TableView& list, const std::string& name) {
  list.display();
  for (size_t row = 0; row < list.cells().size(); ++row)
    if (list.cells()[row][0].m_text == name) return static_cast<int32_t>(list.firstVisibleRow() + row);
  return -1;
}

// Local time is UTC while a test runs, so dates read the same everywhere.
struct SUtc {
  SUtc() {
    const char* old = std::getenv("TZ");
    m_had = old != nullptr;
    if (old) m_old = old;
    setenv("TZ", "UTC", 1);
    tzset();
  }
  ~SUtc() {
    if (m_had)
      setenv("TZ", m_old.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }
  bool m_had = false;
  std::string m_old;
};

class RestoreTest : public testsupport::EngineJobFixture {
 protected:
  void SetUp() override {
    EngineJobFixture::SetUp();
    fillMessageCatalogue();
  }
  void TearDown() override {
    EXPECT_EQ(f.m_driver.failures(), std::vector<std::string>());
    EngineJobFixture::TearDown();
  }
  void versions(const std::vector<int64_t>& times, const std::vector<int64_t>& generations) {
    array<int64_t> t, g;
    for (int64_t v : times) t.add(v);
    for (int64_t v : generations) g.add(v);
    job().m_runFeedback.backupInfoProvided(true, t, g, TString(), -1, -1);
  }
  SUtc m_utc;
  uitest::SUiFixture f;
};

// The list reads "07 March 2016 09:05:03"; of two equal generations the later is chosen; an unknown
// one leaves the first; with no versions the pop-up is empty and the generation -1.
TEST_F(RestoreTest, VersionsAreListedByDateAndTheLaterOfEqualGenerationsIsChosen) {
  const int64_t march = 1457341503;  // 2016-03-07 09:05:03 UTC
  const struct {
    std::vector<int64_t> generations;
    int64_t asked;
    int32_t selected;
    int64_t generation;
  } cases[] = {{{7, 5, 5}, 5, 2, 5}, {{7, 5, 3}, 7, 0, 7}, {{7, 5, 3}, 9, 0, 7}};
  for (const auto& c : cases) {
    versions({march, march - 86400, march - 2 * 86400}, c.generations);
    auto restore = Restore::load();
    ASSERT_NE(restore, nullptr);
    restore->setBackup(&job(), c.asked);
    EXPECT_EQ(restore->m_timestampsCombobox->itemTitles(),
              (std::vector<std::string>{"07 March 2016 09:05:03", "06 March 2016 09:05:03", "05 March 2016 09:05:03"}));
    EXPECT_EQ(restore->m_timestampsCombobox->indexOfSelectedItem(), c.selected);
    EXPECT_EQ(restore->generation(), c.generation);
  }
  auto empty = Restore::load();
  CBackupOutward fresh;
  empty->setBackup(&fresh, 3);
  EXPECT_EQ(empty->m_timestampsCombobox->numberOfItems(), 0);
  EXPECT_EQ(empty->generation(), -1);
}

// OK checks the folder and the version: a folder with anything but ".DS_Store" is refused and the
// sheet stays open, as it does with no version to restore; an empty or missing folder is taken.
TEST_F(RestoreTest, OkRefusesAFolderThatIsNotEmptyOrAMissingVersion) {
  versions({1457341503}, {1});
  const std::string only = m_scratch.sub("only-ds-store"), full = m_scratch.sub("<b>full<b> & %s");
  ASSERT_EQ(0, mkdir(only.c_str(), 0700));
  ASSERT_EQ(0, mkdir(full.c_str(), 0700));
  ASSERT_TRUE(testsupport::writeFileBytes(only + "/.DS_Store", "x"));
  ASSERT_TRUE(testsupport::writeFileBytes(full + "/keep.txt", "x"));
  const struct {
    std::string folder;
    bool versions;
    std::string refusal;  // empty: accepted
  } cases[] = {{full, true, "You cannot restore to " + full + ", because the folder is not empty. Please select an "
                                "empty folder or create a new folder."},
               {full, false, "There is no version of this backup to restore. Please check the backup storage."},
               {only, true, ""},
               {m_scratch.sub("missing"), true, ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    auto restore = Restore::load();
    CBackupOutward fresh;
    restore->setBackup(c.versions ? &job() : &fresh, 1);
    std::vector<std::string> seen;
    f.m_driver.onModal([&](ui::Window& window) {
      EXPECT_TRUE(f.m_driver.type(ui::TestDriver::find(window, "address"), c.folder));
      if (!c.refusal.empty()) {
        f.m_driver.expectAlert("cannot select restore point", 1, &seen);
      }
      EXPECT_TRUE(f.m_driver.click(ui::TestDriver::find(window, "ok")));
      if (!c.refusal.empty()) {
        EXPECT_EQ(f.m_app.modalWindow(), &window);  // still open
        EXPECT_TRUE(f.m_driver.click(ui::TestDriver::find(window, "cancel")));
      }
    });
    f.m_app.runModalForWindow(*restore->m_window);
    EXPECT_EQ(restore->isOk(), c.refusal.empty());
    if (!c.refusal.empty()) {
      ASSERT_EQ(seen.size(), 2u);
      EXPECT_EQ(seen[1], c.refusal);
    }
  }
}

// In the Choose panel a folder that is not empty is refused with a box on the panel, which stays
// open; an empty one is taken into the address field.
TEST_F(RestoreTest, TheChoosePanelRefusesAFolderThatIsNotEmpty) {
  versions({1457341503}, {1});
  // The panel starts in the home folder.
  const std::string full = m_redirect.home() + "/full", empty = m_redirect.home() + "/empty";
  ASSERT_EQ(0, mkdir(full.c_str(), 0700));
  ASSERT_EQ(0, mkdir(empty.c_str(), 0700));
  ASSERT_TRUE(testsupport::writeFileBytes(full + "/keep.txt", "x"));
  auto restore = Restore::load();
  restore->setBackup(&job(), 1);
  restore->m_window->makeKeyAndOrderFront();
  std::vector<std::string> seen;
  f.m_driver.onModal([&](ui::Window& panelWindow) {
    auto* list = dynamic_cast<ui::TableView*>(ui::TestDriver::find(panelWindow, "list"));
    ASSERT_NE(list, nullptr);
    for (const char* name : {"full", "empty"}) {
      const bool refused = std::string(name) == "full";
      if (refused) f.m_driver.expectAlert("cannot select restore point", 1, &seen);
      EXPECT_TRUE(f.m_driver.select(list, rowNamed(*list, name)));
      EXPECT_TRUE(f.m_driver.click(ui::TestDriver::find(panelWindow, "ok")));
      if (refused) {
        EXPECT_EQ(f.m_app.modalWindow(), &panelWindow);
      }
    }
  });
  EXPECT_TRUE(f.m_driver.click(ui::TestDriver::find(*restore->m_window, "choose")));
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1], "You cannot restore to " + full +
                         ", because the folder is not empty. Please select an empty folder or create a new folder "
                         "with the \"New Folder\" button.");
  EXPECT_EQ(str(restore->restoreLocation()), empty);
}

// Two backups with a change between them; the older version chosen in the sheet is restored exactly
// as the source stood then.
TEST_F(RestoreTest, TheChosenVersionIsRestoredExactly) {
  CLocalFileSystem* local = CLocalFileSystem::instance();
  std::string error;
  testsupport::TTreeSnapshot first, second, restored;
  runToItsEnd(schedule_backup);
  ASSERT_TRUE(testsupport::snapshotTree(local, m_source.path(), first, error)) << error;
  ASSERT_TRUE(testsupport::writeFileBytes(m_source.sub("a.txt"), "alpha, changed"));
  ASSERT_TRUE(testsupport::writeFileBytes(m_source.sub("docs/new.txt"), "new"));
  runToItsEnd(schedule_backup);
  ASSERT_TRUE(testsupport::snapshotTree(local, m_source.path(), second, error)) << error;
  runToItsEnd(schedule_info);
  const std::vector<int64_t> stored = storedGenerations();
  ASSERT_EQ(stored.size(), 2u);
  const int64_t older = std::min(stored[0], stored[1]);

  const std::string target = m_scratch.sub("restored");
  TString location;
  int64_t generation = -2;
  f.m_driver.onModal([&](ui::Window& window) {
    auto* versions = dynamic_cast<ui::PopUpButton*>(ui::TestDriver::find(window, "versions"));
    ASSERT_NE(versions, nullptr);
    EXPECT_EQ(versions->numberOfItems(), 2);
    EXPECT_TRUE(f.m_driver.select(versions, 1));
    EXPECT_TRUE(f.m_driver.type(ui::TestDriver::find(window, "address"), target));
    EXPECT_TRUE(f.m_driver.click(ui::TestDriver::find(window, "ok")));
  });
  ASSERT_TRUE(runRestoreSheet(nullptr, job(), older, location, generation));
  EXPECT_EQ(str(location), target);
  EXPECT_EQ(generation, older);

  struct CCounted : CUserAction {
    void run(const EErrorCode& status) override {
      ++m_runs;
      m_status = status;
    }
    int m_runs = 0;
    EErrorCode m_status;
  } action;
  restoreToItsEnd(generation, str(location), &action);
  EXPECT_EQ(action.m_runs, 1);
  EXPECT_TRUE(action.m_status.isSuccess()) << action.m_status.m_message.c_str();
  // The items come back under their full path inside the folder.
  ASSERT_TRUE(testsupport::snapshotTree(local, target + m_source.path(), restored, error)) << error;
  EXPECT_EQ(testsupport::snapshotDifference(first, restored), "");
  EXPECT_NE(testsupport::snapshotDifference(second, restored), "");
}

}  // namespace
