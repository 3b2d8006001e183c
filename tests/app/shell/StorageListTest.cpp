// The storage list window on real job lists in a redirected home: statuses from the availability pass
// on the fake clock (also under the set-up sheet), the used-in column, the buttons, copying, adding
// through the set-up dialog and removing with its question.
#include "app/shell/StorageList.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

#include "app/ui/Pasteboard.h"
#include "platform/clock.h"
#include "storage/servers/sftp/CSshFileSystem.h"
#include "tests/app/shell/StorageWindowsFixture.h"
#include "tests/support/SshServer.h"
#include "tests/support/SystemAccount.h"
#include "tests/support/TmpfsMount.h"

namespace {

using namespace shelltest;

class StorageListTest : public StorageWindowsFixture {
 protected:
  std::shared_ptr<StorageList> open(const TString& select = TString()) {
    auto list = std::make_shared<StorageList>();
    list->m_pdpbackupList = &m_controller;
    list->m_holder->m_layoutName = "testsetup";
    EXPECT_TRUE(list->loadWindow());
    list->setBackupList(&m_list, select);
    list->m_window->makeKeyAndOrderFront();
    return list;
  }
  // The cell texts of a column, row by row, as the table shows them.
  static std::vector<std::string> column(StorageList& list, const char* identifier) {
    ui::TableView& table = *list.m_storageTableView;
    table.display();
    size_t index = 0;
    for (; index < table.tableColumns().size(); ++index)
      if (table.tableColumns()[index]->m_identifier == identifier) break;
    std::vector<std::string> texts;
    for (const auto& row : table.cells()) texts.push_back(row[index].m_text);
    return texts;
  }
};

// Every row checks until the first pass; each later pass comes 5.0 seconds on; a missing folder and
// a URL no file system serves are unavailable (the list stays usable); a network change starts over.
TEST_F(StorageListTest, StatusesComeFromThePassEveryFiveSecondsAndANetworkChangeResetsThem) {
  auto list = open();
  const std::vector<std::string> checking(4, "Status: checking");
  const std::vector<std::string> answered{"Status: available", "Status: available", "Status: unavailable",
                                          "Status: unavailable"};
  const struct {
    double advance;
    bool networkChange;
    std::vector<std::string> statuses;
  } steps[] = {{0, false, checking}, {4.9, false, checking}, {0.1, false, answered},
               {0, true, checking},  {5.0, false, answered}};
  for (const auto& step : steps) {
    if (step.networkChange) list->networkChanged();
    f.m_driver.advance(step.advance);
    EXPECT_EQ(column(*list, "status"), step.statuses);
  }
  ui::TableView& table = *list->m_storageTableView;
  table.display();
  EXPECT_EQ(table.cells()[0][1].m_image, "NSStatusAvailable");
  EXPECT_EQ(table.cells()[3][1].m_image, "NSStatusUnavailable");
  EXPECT_EQ(f.m_driver.terminations(), 0);
  // Once the window closed no pass asks any more: forgotten answers stay forgotten.
  list->networkChanged();
  EXPECT_TRUE(f.m_driver.close(*list->m_window));
  f.m_driver.advance(10);
  EXPECT_EQ(list->state().m_storageInformation.count(), 0u);
}

// A storage on a volume that goes away turns unavailable: the unmount resets the statuses and the
// next pass answers.
TEST_F(StorageListTest, AStorageOnAnUnmountedVolumeTurnsUnavailable) {
  auto volume = std::make_unique<testsupport::CTmpfsMount>();
  if (!volume->mounted()) GTEST_SKIP() << volume->reason();
  const std::string folder = volume->sub("store");
  ASSERT_EQ(0, mkdir(folder.c_str(), 0700));
  addStorage(folder, "");
  auto list = open();
  f.m_driver.advance(5);
  EXPECT_EQ(column(*list, "status").back(), "Status: available");
  // The unmount reaches the list through its environment observer: every row checks again.
  volume.reset();
  const int64_t deadline = platform::monotonicNanoseconds() + 20 * 1000000000LL;
  while (column(*list, "status").back() != "Status: checking" && platform::monotonicNanoseconds() < deadline)
    f.m_app.runLoop().runOnce(ui::kDefaultRunLoopMode, 0.05, nullptr);
  EXPECT_EQ(column(*list, "status").back(), "Status: checking");
  f.m_driver.advance(5);
  EXPECT_EQ(column(*list, "status").back(), "Status: unavailable");
}

// A storage on an SSH server follows the server: available while it runs, unavailable once it stopped,
// available again once it runs again, without a network change in between. Each answer comes from a
// background check that one pass starts and a later one collects, so the clock goes on in 5.0 s passes
// until the row shows it; meanwhile the row keeps its last answer instead of falling back to checking.
TEST_F(StorageListTest, AServerStorageFollowsItsServerStoppedAndStartedAgain) {
  EErrorCode status;
  CSshFileSystem::initilization(status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  registerSshFileSystem();
  testsupport::CSystemAccount& account = testsupport::serverLoginAccount();
  if (!account.ok()) GTEST_SKIP() << account.why();
  if (testsupport::CSshServer::program().empty()) GTEST_SKIP() << "sshd is not installed";
  testsupport::CSshServer server;
  std::string reason;
  if (!server.start(reason)) GTEST_SKIP() << reason;
  const std::string folder = testsupport::newServerLoginFolder("storagelist");
  ASSERT_FALSE(folder.empty());
  addStorage("sftp://" + server.address() + folder, account.name().c_str());
  m_list.m_storages.m_storages.tail()->m_element.m_password = TString(account.password().c_str());
  auto list = open();
  std::vector<std::string> shown{column(*list, "status").back()};
  // Passes until the row shows `wanted` (bounded by the real time the server needs to answer).
  auto passUntil = [&](const std::string& wanted) {
    const int64_t deadline = platform::monotonicNanoseconds() + 60 * 1000000000LL;
    while (shown.back() != wanted && platform::monotonicNanoseconds() < deadline) {
      f.m_driver.advance(5.0);
      // A mount elsewhere on the machine resets the rows to checking (the environment observer): only
      // the answers count here.
      const std::string now = column(*list, "status").back();
      if (now != shown.back() && now != "Status: checking") shown.push_back(now);
      if (now != wanted) f.m_app.runLoop().runOnce(ui::kDefaultRunLoopMode, 0.05, nullptr);
    }
  };
  passUntil("Status: available");
  server.stop();
  passUntil("Status: unavailable");
  ASSERT_TRUE(server.start(reason)) << reason;
  passUntil("Status: available");
  EXPECT_EQ(shown, (std::vector<std::string>{"Status: checking", "Status: available", "Status: unavailable",
                                             "Status: available"}));
  EXPECT_EQ(f.m_driver.terminations(), 0);
}

// Used in: four names and "...", one name, another computer's job with markup as it stands, "not
// used"; the storage column names the server ("localhost" for folders), the path column the URL.
TEST_F(StorageListTest, ColumnsShowWhereEachStorageIsUsedAndItsPathLiterally) {
  auto list = open();
  EXPECT_EQ(column(*list, "usedIn"), (std::vector<std::string>{"Documents, Photos, Music, Mail...", "Videos",
                                                                "<b>Laptop</b> & home", "not used"}));
  EXPECT_EQ(column(*list, "storage")[0], "localhost");
  EXPECT_EQ(column(*list, "path")[2], "Storage path: " + m_markupUrl);
}

// Remove and edit need a second storage; copy puts URL and user, or a lone line feed; a URL to select
// that no row has selects nothing.
TEST_F(StorageListTest, ButtonsCopyAndSelection) {
  const struct {
    std::string select;
    int32_t selected;
    std::string copied;
  } cases[] = {{m_markupUrl, 2, m_markupUrl + "\n<i>me</i>"}, {m_a.path(), 0, m_a.path() + "\nanna"},
               {"/no/such/storage", -1, "\n"}, {"", -1, "\n"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.select);
    auto list = open(TString(c.select.c_str()));
    EXPECT_EQ(list->m_storageTableView->selectedRow(), c.selected);
    EXPECT_TRUE(f.m_driver.click(list->m_copyButton));
    EXPECT_EQ(ui::Pasteboard::generalPasteboard().stringValue(), c.copied);
    list->updateInterface();
    EXPECT_TRUE(list->m_deleteButton->isEnabled());
    EXPECT_TRUE(f.m_driver.close(*list->m_window));
  }
  while (m_list.m_storages.m_storages.count() > 1) m_list.m_storages.m_storages.removeTail();
  auto single = open();
  single->updateInterface();
  EXPECT_FALSE(single->m_deleteButton->isEnabled());
  EXPECT_FALSE(single->m_editStorage->isEnabled());
}

// Adding runs the set-up dialog as a sheet on the list (passes go on under it); a new storage is
// saved and scrolled to; one registered already is selected instead.
TEST_F(StorageListTest, AddingScrollsToTheNewRowOrSelectsTheOneAddedBefore) {
  auto list = open();
  const std::string fresh = m_b.sub("fresh");
  ASSERT_EQ(0, mkdir(fresh.c_str(), 0700));
  const struct {
    std::string typed;
    int32_t rows, scrolled, selected;
  } cases[] = {{fresh, 5, 4, -1}, {m_b.path(), 5, 1, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    std::vector<std::string> underSheet;
    f.m_driver.onModal([&](ui::Window&) {  // the list, run modally as its opener runs it
      EXPECT_TRUE(f.m_driver.click(list->m_addStorageButton));
      f.m_app.stopModal();
    });
    f.m_driver.onModal([&](ui::Window& sheet) {
      EXPECT_EQ(sheet.sheetParent(), list->m_window);
      f.m_driver.advance(5);
      underSheet = column(*list, "status");
      EXPECT_TRUE(f.m_driver.type(ui::TestDriver::find(sheet, "address"), c.typed));
      EXPECT_TRUE(f.m_driver.click(ui::TestDriver::find(sheet, "ok")));
    });
    f.m_app.runModalForWindow(*list->m_window);
    EXPECT_EQ(underSheet[0], "Status: available");
    EXPECT_EQ(list->m_storageTableView->numberOfRows(), c.rows);
    EXPECT_EQ(list->m_storageTableView->scrolledToRow(), c.scrolled);
    EXPECT_EQ(list->m_storageTableView->selectedRow(), c.selected);
  }
  EXPECT_EQ(storedUrls().back(), fresh);
  EXPECT_EQ(TestSetupDialog::calls(), (std::vector<std::string>{"select 11", "closed", "select 11", "closed"}));
}

// Removing asks with the storage's URL; Cancel keeps everything; Delete drops the entry and its
// availability row (the rows below keep theirs) and saves jobs.settings; the jobs keep their URL.
TEST_F(StorageListTest, RemovingAsksThenDropsTheEntryWithItsAvailabilityAndSaves) {
  auto list = open(TString(m_b.path().c_str()));
  f.m_driver.advance(5);
  const struct {
    int32_t answer;
    std::vector<std::string> statuses;
  } cases[] = {{0, {"Status: available", "Status: available", "Status: unavailable", "Status: unavailable"}},
               {1, {"Status: available", "Status: unavailable", "Status: unavailable"}}};
  for (const auto& c : cases) {
    std::vector<std::string> seen;
    f.m_driver.expectAlert("Would you like to delete backup storage?", c.answer, &seen);
    EXPECT_TRUE(f.m_driver.click(list->m_deleteButton));
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1], "Would you like to delete storage \"" + m_b.path() + "\"?");
    EXPECT_EQ(column(*list, "status"), c.statuses);
  }
  EXPECT_EQ(storedUrls(), (std::vector<std::string>{m_a.path(), m_markupUrl, kBrokenUrl}));
  EXPECT_EQ(str(job("Videos")->m_storageUrl), m_b.path());
}

// A job list that cannot be saved ends the application through the fatal box.
TEST_F(StorageListTest, AListThatCannotBeSavedGivesTheFatalBox) {
  auto list = open(TString(m_a.path().c_str()));
  ASSERT_EQ(0, unlink(settingsPath().c_str()));
  ASSERT_EQ(0, mkdir(settingsPath().c_str(), 0700));
  f.m_driver.expectAlert("Would you like to delete backup storage?", 1);
  std::vector<std::string> seen;
  f.m_driver.expectAlert("cannot save backup list", 1, &seen);
  EXPECT_TRUE(f.m_driver.click(list->m_deleteButton));
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].rfind("cannot save backup list, error: ", 0), 0u) << seen[1];
  EXPECT_EQ(f.m_driver.terminations(), 1);
}

// This computer's job list that cannot be loaded ends the application through the fatal box when the
// used-in column asks for it. The list is loaded once per process and kept, so the test runs in a
// process of its own (re-executed for this test alone), where no other test has loaded it yet.
TEST_F(StorageListTest, AJobListThatCannotBeLoadedGivesTheFatalBox) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child's fixture folders go with this one: the child ends without removing them.
  testsupport::CRedirectedTemporary childTemporary;
  EXPECT_EXIT(
      {
        unlink(settingsPath().c_str());
        mkdir(settingsPath().c_str(), 0700);
        while (m_list.m_storages.m_storages.count() > 1) m_list.m_storages.m_storages.removeTail();
        m_controller.m_pLocalList = nullptr;  // the controller asks for the process's list
        std::vector<std::string> seen;
        f.m_driver.expectAlert("cannot load backup list", 1, &seen);
        auto list = open();
        const std::vector<std::string> usedIn = column(*list, "usedIn");
        for (const std::string& line : seen) fprintf(stderr, "alert: %s\n", line.c_str());
        fprintf(stderr, "used in: %s\n", usedIn.empty() ? "-" : usedIn[0].c_str());
        const bool once = f.m_driver.terminations() == 1 && seen.size() == 2 && f.m_driver.failures().empty();
        fflush(stderr);
        _exit(once ? 0 : 3);
      },
      ::testing::ExitedWithCode(0),
      "alert: cannot load backup list\nalert: cannot load backup list, error: the backup list [^\n]*jobs.settings "
      "is a folder[^\n]*\nused in: \n");
}

// Edit opens the set-up dialog on the selected storage's address and user; with no row selected it
// opens nothing.
TEST_F(StorageListTest, EditOpensTheSetUpDialogOnTheSelectedStorage) {
  auto list = open();
  EXPECT_TRUE(f.m_driver.click(list->m_editStorage));
  EXPECT_TRUE(TestSetupDialog::calls().empty());
  EXPECT_TRUE(f.m_driver.select(list->m_storageTableView, 2));
  f.m_driver.onModal([&](ui::Window& sheet) {
    EXPECT_EQ(static_cast<ui::TextField*>(ui::TestDriver::find(sheet, "address"))->stringValue(), m_markupUrl);
    EXPECT_TRUE(f.m_driver.click(ui::TestDriver::find(sheet, "cancel")));
  });
  EXPECT_TRUE(f.m_driver.click(list->m_editStorage));
  EXPECT_EQ(TestSetupDialog::calls(), (std::vector<std::string>{"edit " + m_markupUrl + " <i>me</i>", "closed"}));
}

}  // namespace
