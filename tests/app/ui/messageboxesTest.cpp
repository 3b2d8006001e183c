// The message boxes: answers, sheet or application-modal, the fatal box, boxes from other threads,
// and texts shown as they stand.
#include "app/ui/messageboxes.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "app/ui/AlertUiPort.h"
#include "app/ui/ShowAlert.h"
#include "engine/jobs/CBackupList.h"
#include "filesystem/CLocalFileSystem.h"
#include "tests/support/TempFolder.h"
#include "tests/app/ui/SampleWindow.h"
#include "tests/app/ui/UiTestSupport.h"

namespace {

using namespace ui;

// The window a box shows in, recorded by the handler that answers it.
struct SSeen {
  bool m_sheet = false;
  Window* m_parent = nullptr;
  std::vector<std::string> m_buttons;
};

std::function<void(Window&)> answer(uitest::SUiFixture& f, int32_t code, SSeen& seen) {
  return [&f, code, &seen](Window& box) {
    seen.m_sheet = box.sheetParent() != nullptr;
    seen.m_parent = box.sheetParent();
    for (const char* id : {"default", "alternate", "other"}) {
      auto* button = dynamic_cast<Button*>(box.findViewWithIdentifier(id));
      if (button && !button->isHidden()) seen.m_buttons.push_back(button->title());
    }
    EXPECT_TRUE(f.m_driver.pressAlertButton(box, code));
  };
}

TEST(messageboxesTest, RunAlertAnswersTheButtonAsASheetOrApplicationModal) {
  struct SCase {
    int32_t pressed;
    bool withMainWindow;
  } cases[] = {{1, false}, {0, false}, {-1, false}, {1, true}, {0, true}, {-1, true}};
  for (const SCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.pressed) + (c.withMainWindow ? " sheet" : " modal"));
    uitest::SUiFixture f;
    std::shared_ptr<Window> main;
    if (c.withMainWindow) main = f.window("main");
    SSeen seen;
    f.m_driver.onModal(answer(f, c.pressed, seen));
    int32_t result = runAlert(nullptr, "cannot remove backup", TString("text"), true, TString("Remove"), true,
                              TString("Later"));
    EXPECT_EQ(result, c.pressed);
    EXPECT_EQ(seen.m_sheet, c.withMainWindow);
    EXPECT_EQ(seen.m_parent, main.get());
    EXPECT_EQ(seen.m_buttons, (std::vector<std::string>{"Remove", "Cancel", "Later"}));
    EXPECT_EQ(f.m_app.windows().size(), c.withMainWindow ? 1u : 0u);  // the box is gone
    EXPECT_TRUE(f.m_driver.failures().empty());
  }
}

TEST(messageboxesTest, TheThreeBoxesAskWithTheirButtons) {
  uitest::SUiFixture f;
  SSeen message, yes, no;
  f.m_driver.onModal(answer(f, 1, message));
  showMessage(TString("cannot load settings"), TString("cannot load settings, error: broken (2)"));
  EXPECT_EQ(message.m_buttons, (std::vector<std::string>{"OK"}));

  f.m_driver.onModal(answer(f, 1, yes));
  EXPECT_EQ(askQuestion(TString("delete?"), TString("t"), TString("Delete")), 1);
  f.m_driver.onModal(answer(f, 0, no));
  EXPECT_EQ(askQuestion(TString("delete?"), TString("t"), TString("Delete")), 0);
  EXPECT_EQ(no.m_buttons, (std::vector<std::string>{"Delete", "Cancel"}));

  // The same through the port the job layer holds.
  AlertUiPort port;
  SSeen unused;
  f.m_driver.onModal(answer(f, 1, unused));
  EXPECT_EQ(port.askQuestion(TString("delete?"), TString("t"), TString("Delete")), TString("Delete"));
  f.m_driver.onModal(answer(f, 0, unused));
  EXPECT_EQ(port.askQuestion(TString("delete?"), TString("t"), TString("Delete")), TString("Cancel"));
  EXPECT_TRUE(f.m_driver.failures().empty());
}

TEST(messageboxesTest, ShowErrorAndExitEndsTheApplicationOnEitherButton) {
  for (int32_t pressed : {1, 0}) {
    uitest::SUiFixture f;
    SSeen seen;
    f.m_driver.onModal(answer(f, pressed, seen));
    showErrorAndExit(TString("cannot load backup list"), TString("cannot load backup list, error: gone (2)"));
    EXPECT_EQ(seen.m_buttons, (std::vector<std::string>{"Exit", "Cancel"}));
    EXPECT_EQ(f.m_driver.terminations(), 1) << pressed;
    EXPECT_TRUE(f.m_app.isTerminating());
  }
}

// A box ended without a button answers 0 ("Cancel"), never a yes; its sheet's parent closed ends it.
TEST(messageboxesTest, ABoxEndedWithoutAButtonAnswersCancel) {
  uitest::SUiFixture f;
  auto main = f.window("main");
  f.m_driver.onModal([&](Window& box) {
    EXPECT_EQ(box.sheetParent(), main.get());
    main->close();
  });
  EXPECT_EQ(askQuestion(TString("delete?"), TString("t"), TString("Delete")), 0);
  EXPECT_FALSE(main->isVisible());

  f.m_driver.onModal([&](Window&) { f.m_app.abortModal(); });
  EXPECT_EQ(askQuestion(TString("delete?"), TString("t"), TString("Delete")), 0);
  EXPECT_TRUE(f.m_app.windows().empty());
}

TEST(messageboxesTest, ABoxFromAnotherThreadReturnsAtOnceAndShowsInsideAnotherModalRun) {
  uitest::registerSampleClasses();
  uitest::SUiFixture f;
  auto owner = std::make_shared<uitest::SampleOwner>();
  f.m_app.setDelegate(owner.get());
  auto dialog = f.window("options");
  std::vector<std::string> seen;
  std::atomic<bool> returned{false};
  std::thread worker;
  f.m_driver.onModal([&](Window&) {
    worker = std::thread([&] {
      showAlertOnMainThread(owner.get(), TString("cannot restore"), TString("cannot restore /a, error gone"));
      returned = true;  // before any box was shown: the main thread is still in this handler
    });
    worker.join();
    EXPECT_TRUE(returned);
    EXPECT_EQ(f.m_app.modalDepth(), 1);
    f.m_driver.expectAlert("cannot restore", 1, &seen);
    // The hand-back runs in a turn of this modal run (common modes).
    while (seen.empty()) f.m_app.runLoop().runOnce(kModalPanelRunLoopMode, 5.0, nullptr);
    f.m_app.stopModal();
  });
  f.m_app.runModalForWindow(*dialog);
  EXPECT_EQ(seen, (std::vector<std::string>{"cannot restore", "cannot restore /a, error gone"}));
  EXPECT_TRUE(f.m_driver.failures().empty());

  // A question's carrier: the worker waits and reads the answer.
  auto carrier = std::make_shared<ShowAlert>();
  EXPECT_TRUE(carrier->m_caption.isEmpty());
  EXPECT_FALSE(carrier->m_ok);
}

TEST(messageboxesTest, TextsAreShownAsTheyStand) {
  uitest::SUiFixture f;
  std::vector<std::string> seen;
  f.m_driver.expectAlert("100% %s <b>", 1, &seen);
  showMessage(TString("100% %s <b>"), TString(uitest::kHostileText));
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1], uitest::kHostileText);
}

// The job layer gets the boxes through its port, unchanged: a damaged job list is reported in a box.
TEST(messageboxesTest, TheBackupListAsksThroughTheInterfacesPort) {
  testsupport::CRedirectedSystem redirect;
  const std::string folder = redirect.home() + "/Library/Application Support/tessaly";
  ASSERT_EQ(system(("mkdir -p '" + folder + "'").c_str()), 0);
  ASSERT_TRUE(testsupport::writeFileBytes(folder + "/jobs.settings", "not a job list"));
  uitest::SUiFixture f;
  AlertUiPort port;
  CBackupList list;
  list.m_fileSystem = CLocalFileSystem::instance();
  list.m_location = TString("~/Library/Application Support/tessaly/jobs.settings");
  list.m_pUiPort = &port;
  std::vector<std::string> seen;
  f.m_driver.expectAlert("cannot load backup list", 1, &seen);
  EErrorCode status;
  list.loadOrStart(status);
  EXPECT_TRUE(status.isSuccess());
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_NE(seen[1].find("jobs.settings.broken"), std::string::npos);
  EXPECT_TRUE(f.m_driver.failures().empty());
}

}  // namespace
