// The menu-bar item's menus by job state and window visibility, its actions, and its refresh from the
// running job through the menu-bar feedback's hand-backs.
#include "app/shell/Tray.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "app/shell/CGuiCommand.h"
#include "app/shell/CTrayFeedback.h"
#include "app/shell/IAppHandBacks.h"
#include "app/ui/Application.h"
#include "tests/app/shell/ShellTestSupport.h"
#include "tests/engine/controller/BackupListControllerFixture.h"

namespace {

using TLines = std::vector<std::string>;

// The menu as lines: titles, "-" for a separator, and " [action]" after items with an action.
TLines lines(ui::Menu& menu) {
  TLines found;
  for (const auto& item : menu.m_items) {
    if (item->m_separator)
      found.push_back("-");
    else
      found.push_back(item->m_title + (item->m_action.empty() ? "" : " [" + item->m_action + "]"));
  }
  return found;
}

const TLines kIdle = {"Start backups [backupAll:]", "-", "Close Configure Window [hideApp:]"};

TLines working(const std::string& activity) {
  return {"Stop backups [stopAll:]",
          "-",
          activity,
          "\tProgress: estimating",
          "\tTime to completion: estimating",
          "-",
          "Close Configure Window [hideApp:]"};
}

TEST(Tray, TheMenuFollowsTheJobState) {
  ui::Application app;
  Tray tray;
  EXPECT_EQ(lines(tray.menu()), kIdle);
  EXPECT_EQ(tray.image(), "tray.icns");

  struct SCase {
    int32_t jobState;
    TLines menu;
  };
  // In order: each state starts from the one before it (the activity text carries over where a
  // state keeps it).
  const SCase cases[] = {
      {2, working("\tBacking up: Docs")},
      {1, working("\tPreparing to back up: Docs")},
      {3, working("\tPreparing for restore: Docs")},
      {4, working("\tDeleting: Docs")},
      {5, working("\tPreparing to delete: Docs")},
      {6, working("\tRestoring : Docs")},
      {9, working("\tVerifing: Docs")},
      {8, {"Close Configure Window [hideApp:]"}},
      {10, {"Close Configure Window [hideApp:]"}},   // nothing happens
      {-1, {"Close Configure Window [hideApp:]"}},
      {7, kIdle},
      {0, kIdle},
  };
  for (const SCase& c : cases) {
    tray.updateInterface(TString("Docs"), c.jobState);
    EXPECT_EQ(lines(tray.menu()), c.menu) << "job state " << c.jobState;
  }
  EXPECT_EQ(tray.backupState(), 0);
  // Idle keeps the activity text for the next working state that has none of its own.
  EXPECT_STREQ(tray.backupName().c_str(), "\tVerifing: Docs");
  // The icon stays on its first frame while work runs.
  tray.updateInterface(TString("Docs"), 2);
  EXPECT_EQ(tray.animationIndex(), 0);
}

TEST(Tray, ProgressWindowVisibilityAndNamesAreShownAsGiven) {
  ui::Application app;
  Tray tray;
  // Idle: there are no progress lines to change.
  tray.showProgress(TString("Speed: 1 MB/s"), TString("Remaining time: 00:01:00"));
  EXPECT_EQ(lines(tray.menu()), kIdle);

  tray.updateInterface(TString("<script>alert(1)</script> 100%s"), 2);
  tray.showProgress(TString("Speed: 1 MB/s"), TString("Remaining time: 00:01:00"));
  TLines expected = working("\tBacking up: <script>alert(1)</script> 100%s");
  expected[3] = "\tSpeed: 1 MB/s";
  expected[4] = "\tRemaining time: 00:01:00";
  EXPECT_EQ(lines(tray.menu()), expected);

  // Hiding the window rebuilds the menu: same state, fresh lines, the other window item.
  const int64_t before = tray.menu().m_items.front()->objectId();
  tray.updateHideStatus(true);
  expected = working("\tBacking up: <script>alert(1)</script> 100%s");
  expected.back() = "Open Configure Window… [showApp:]";
  EXPECT_EQ(lines(tray.menu()), expected);
  EXPECT_NE(tray.menu().m_items.front()->objectId(), before);
  EXPECT_TRUE(tray.windowHidden());
  tray.updateInterface(TString("x"), 8);
  EXPECT_EQ(lines(tray.menu()), TLines{"Open Configure Window… [showApp:]"});
  tray.updateHideStatus(false);
  EXPECT_EQ(lines(tray.menu()), TLines{"Close Configure Window [hideApp:]"});
}

// The application's side: records the actions the menu sends.
class CRecordingDelegate : public ui::Object {
 public:
  static const ui::ClassInfo& staticClassInfo() {
    static const ui::ClassInfo info = ui::ClassBuilder<CRecordingDelegate>("CTrayTestDelegate", &ui::Object::staticClassInfo())
                                          .action("backupAll:", &CRecordingDelegate::backupAll)
                                          .action("stopAll:", &CRecordingDelegate::stopAll)
                                          .action("showApp:", &CRecordingDelegate::showApp)
                                          .action("hideApp:", &CRecordingDelegate::hideApp)
                                          .build();
    return info;
  }
  const ui::ClassInfo& classInfo() const override { return staticClassInfo(); }
  void backupAll(ui::Object*) { m_actions.push_back("backupAll:"); }
  void stopAll(ui::Object*) { m_actions.push_back("stopAll:"); }
  void showApp(ui::Object*) { m_actions.push_back("showApp:"); }
  void hideApp(ui::Object*) { m_actions.push_back("hideApp:"); }
  std::vector<std::string> m_actions;
};

TEST(Tray, TheStatusItemBesideTheMainMenuShowsTheMenuAndTheIcon) {
  ui::Application app;
  {
    Tray tray;
    ASSERT_EQ(app.statusItem(), &tray.statusItem());
    EXPECT_EQ(tray.statusItem().menu(), &tray.menu());
    EXPECT_EQ(tray.statusItem().imageName(), "tray.icns");
    EXPECT_EQ(tray.statusItem().length(), ui::kStatusBarThickness);
    tray.updateInterface(TString("Docs"), 2);
    EXPECT_EQ(app.statusItem()->menu()->m_items.size(), 7u);
    // One frame: the icon does not turn.
    tray.animateNow();
    EXPECT_EQ(tray.animationIndex(), 0);
    EXPECT_EQ(tray.statusItem().imageName(), "tray.icns");
  }
  EXPECT_EQ(app.statusItem(), nullptr);
}

TEST(Tray, ItemsSendTheirActionsToTheApplicationDelegate) {
  ui::Application app;
  CRecordingDelegate delegate;
  app.setDelegate(&delegate);
  Tray tray;
  auto click = [&](size_t index) { return tray.menu().m_items.at(index)->userClick(); };
  EXPECT_TRUE(click(0));  // Start backups
  EXPECT_TRUE(click(2));  // Close Configure Window
  tray.updateInterface(TString("Docs"), 2);
  EXPECT_TRUE(click(0));   // Stop backups
  EXPECT_FALSE(click(2));  // the activity line has no action
  tray.updateHideStatus(true);
  EXPECT_TRUE(click(6));  // Open Configure Window…
  EXPECT_EQ(delegate.m_actions, (std::vector<std::string>{"backupAll:", "hideApp:", "stopAll:", "showApp:"}));
  app.setDelegate(nullptr);
}

// The application's hand-backs as the application wires them: the running job of the list drives
// the item.
class CTrayHandBacks : public IAppHandBacks {
 public:
  CTrayHandBacks(Tray& tray, CDPBackupList& list, CBackupList& jobs) : m_tray(tray), m_list(list), m_jobs(jobs) {}
  void updateTrayInterface(const TString& text) override {
    m_tray.showJob(m_list, Tray::runningJob(m_jobs));
    ++m_interfaces;
    IAppHandBacks::updateTrayInterface(text);
  }
  void updateTrayProgress() override {
    m_tray.showJob(m_list, Tray::runningJob(m_jobs));
    ++m_progresses;
    IAppHandBacks::updateTrayProgress();
  }
  Tray& m_tray;
  CDPBackupList& m_list;
  CBackupList& m_jobs;
  int m_interfaces = 0, m_progresses = 0;
};

class TrayFeedback : public testsupport::BackupListControllerTest {};

TEST_F(TrayFeedback, TheRunningJobReachesTheMenuThroughTheFeedbacksHandBacks) {
  ui::Application app;
  Tray tray;
  addJob(m_local, "Idle job");
  CBackupOutward& job = addJob(m_local, "<script>alert(1)</script>");
  CTrayHandBacks handBacks(tray, m_controller, m_local);
  CTrayFeedback feedback;
  handBacks.m_pTrayFeedback = &feedback;
  CGuiCommand command;
  command.app = &handBacks;
  feedback.m_pCommand = &command;

  // The job's operation thread reports; the item changes on the main thread.
  job.m_runningOperation = schedule_backup;
  job.m_phase = jobPhase_backup;
  std::thread([&] { feedback.updateInterface(TString("phase")); }).join();
  ASSERT_TRUE(shelltest::runUntil(app, [&] { return handBacks.m_interfaces == 1; }, 30));
  TLines menu = lines(tray.menu());
  ASSERT_EQ(menu.size(), 7u);
  EXPECT_EQ(menu[2], "\tBacking up: <script>alert(1)</script>");
  EXPECT_EQ(menu[3], "\tSpeed: calculating");
  EXPECT_EQ(menu[4], "\tRemaining time: calculating");

  // Progress is handed over once until the item was refreshed.
  std::thread([&] {
    int flags = 0;
    feedback.progress(TString("item"), 10, flags);
    feedback.progress(TString("item"), 20, flags);
  }).join();
  ASSERT_TRUE(shelltest::runUntil(app, [&] { return handBacks.m_progresses == 1; }, 30));
  EXPECT_TRUE(feedback.mayPost());

  // The run ends: idle again.
  job.m_runningOperation = schedule_nothing;
  job.m_phase = jobPhase_idle;
  std::thread([&] { feedback.updateInterface(TString("done")); }).join();
  ASSERT_TRUE(shelltest::runUntil(app, [&] { return handBacks.m_interfaces == 2; }, 30));
  EXPECT_EQ(lines(tray.menu()), kIdle);
  EXPECT_EQ(handBacks.m_progresses, 1);
}

}  // namespace
