// The consent sheet of the main window: the engine thread that asks for access waits until the sheet
// ends; the sheet ends without consent when its 60 seconds run out, on Stop during the wait or when its
// window closes; the grant button stops the countdown, opens the consent page and waits for the
// sign-in worker; a failed sign-in keeps the sheet open with the reason and the grant button.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "app/services/storagekinds.h"
#include "app/shell/AppDelegate.h"
#include "app/shell/AskAccess.h"
#include "app/ui/Layout.h"
#include "catalogue/catalogue.h"
#include "filesystem/createFileSystem.h"
#include "platform/clock.h"
#include "tests/app/shell/ShellTestSupport.h"
#include "tests/app/ui/UiTestSupport.h"
#include "tests/support/FakeTool.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/TStringPrinter.h"
#include "tests/support/TempFolder.h"

namespace {

using namespace std::chrono_literals;
using shelltest::text;

// What a scripted sign-in leaves for the test, also after it freed itself.
struct SSignInTrace {
  std::promise<void> gate;  // opened by the test: the run may end
  std::shared_future<void> gateOpen = gate.get_future().share();
  std::promise<void> destroyed;
  std::future<void> destroyedSeen = destroyed.get_future();
  std::atomic<bool> stopConsentSeen{false};
};

// A sign-in whose consent address is the real one of its kind, and whose wait for the browser is the
// test's: it does `during` on its own thread, waits for the gate, then answers `ok` with its outputs.
class CScriptedSignIn : public COAuth2Thread {
 public:
  CScriptedSignIn(std::shared_ptr<SSignInTrace> trace, bool ok, std::function<void()> during)
      : m_trace(std::move(trace)), m_answer(ok), m_during(std::move(during)) {}
  ~CScriptedSignIn() override { m_trace->destroyed.set_value(); }
  void run() override {
    if (m_during) m_during();
    m_trace->gateOpen.wait_for(60s);
    m_trace->stopConsentSeen = m_stopConsent.load();
    m_ok = m_answer;
    if (m_ok) {
      m_user = "ann@example.org";
      m_password = "refresh-token";
    } else {
      m_error = "the provider refused the consent";
    }
  }

 private:
  std::shared_ptr<SSignInTrace> m_trace;
  bool m_answer;
  std::function<void()> m_during;
};

class AskAccessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fillMessageCatalogue();
    EErrorCode status;
    registerStorageKinds(status);
    ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
    setenv("TESSALY_PORT_3534", std::to_string(testsupport::unusedLoopbackPort()).c_str(), 1);
    // The opener's end is waited for on the process's clock; the sheet counts on the loop's virtual one.
    m_virtualClock = platform::setProcessTime(nullptr);
    m_delegate = std::make_shared<AppDelegate>();
  }
  void TearDown() override {
    m_delegate.reset();
    platform::setProcessTime(m_virtualClock);
    unsetenv("TESSALY_PORT_3534");
    for (const char* scheme : {"smb://", "zvf://", "sftp://", "ftp://", "http://", "swt://", "gdr://", "gcl://", "drp://"})
      registerFileSystemFactory(scheme, nullptr);
  }

  // Asks for access from an engine thread, as a job's feedback does, while the sheet is answered by
  // `answer`; the engine thread must still wait when the sheet comes up. Answers what it got.
  struct SAnswer {
    bool granted = false;
    std::string user, password;
  };
  SAnswer askFromEngine(const std::function<void(ui::Window& sheet, AskAccess& controller)>& answer) {
    std::atomic<bool> returned{false};
    f.m_driver.onModal([&](ui::Window& sheet) {
      EXPECT_FALSE(returned.load()) << "the engine thread went on before the sheet ended";
      ASSERT_NE(m_delegate->m_askAccessDelegate, nullptr);
      AskAccess& controller = *m_delegate->m_askAccessDelegate;
      EXPECT_EQ(text(controller.m_delegate.m_askText.text()), "Dropbox needs your consent again");
      answer(sheet, controller);
    });
    SAnswer got;
    TString user("old user"), password("old password");
    std::thread engine([&] {
      got.granted = m_delegate->m_userFeedback.askAccess(TString("drp://dropbox/Backups"),
                                                         TString("Dropbox needs your consent again"), user, password);
      returned = true;
    });
    const bool ended = shelltest::runUntil(f.m_app, [&] { return returned.load(); }, 60);
    engine.join();
    EXPECT_TRUE(ended);
    EXPECT_TRUE(f.m_driver.failures().empty()) << f.m_driver.failures().front();
    got.user = text(user);
    got.password = text(password);
    return got;
  }
  // Makes the next sign-in a scripted one.
  void scriptSignIn(AskAccess& controller, const std::shared_ptr<SSignInTrace>& trace, bool ok,
                    std::function<void()> during = nullptr) {
    controller.m_delegate.m_makeWorker = [trace, ok, during] {
      return std::make_unique<CScriptedSignIn>(trace, ok, during);
    };
  }
  bool click(ui::Window& sheet, const char* id) { return f.m_driver.click(sheet.findViewWithIdentifier(id)); }

  testsupport::CRedirectedSystem m_system;
  uitest::SUiFixture f;
  platform::CTimeSource* m_virtualClock = nullptr;
  std::shared_ptr<AppDelegate> m_delegate;
};

TEST_F(AskAccessTest, SixtySecondsWithoutTheGrantEndTheSheetAndTheEngineGetsNoConsent) {
  const SAnswer got = askFromEngine([&](ui::Window& sheet, AskAccess& controller) {
    f.m_driver.advance(59.9);
    EXPECT_EQ(f.m_app.modalWindow(), &sheet);
    EXPECT_NEAR(controller.m_delegate.m_progress.value(), 59.9, 0.06);
    EXPECT_EQ(controller.m_delegate.m_progress.control()->maxValue(), 60);
    f.m_driver.advance(0.1);
    EXPECT_NE(f.m_app.modalWindow(), &sheet);
    EXPECT_FALSE(controller.m_delegate.countdownRunning());
  });
  EXPECT_FALSE(got.granted);
  EXPECT_EQ(got.user, "old user");
  EXPECT_EQ(got.password, "old password");
}

// The grant button pressed after 30 seconds: the countdown stops (40 more seconds end nothing), the
// consent page of the storage's kind is opened, and the sign-in's account and credential reach the
// engine thread.
TEST_F(AskAccessTest, AGrantAfterThirtySecondsStopsTheCountdownAndHandsTheCredentialToTheEngine) {
  testsupport::CFakeTool opener(platform::ESystemTool::urlOpener, testsupport::CFakeTool::record() + "exit 0\n");
  auto trace = std::make_shared<SSignInTrace>();
  std::atomic<bool> sheetStillUp{false};
  const SAnswer got = askFromEngine([&](ui::Window& sheet, AskAccess& controller) {
    f.m_driver.advance(30);
    scriptSignIn(controller, trace, true, [&] {
      f.m_app.performOnMain(
          [&] {
            EXPECT_FALSE(controller.m_delegate.countdownRunning());
            EXPECT_TRUE(controller.m_delegate.m_grantAccess.isHidden());
            EXPECT_FALSE(controller.m_delegate.m_stop.isHidden());
            f.m_clock.advanceMicroseconds(40'000'000);
          },
          true);
      f.m_app.performOnMain([&] { sheetStillUp = f.m_app.modalWindow() == &sheet; }, true);
      trace->gate.set_value();
    });
    EXPECT_TRUE(click(sheet, "grantAccess"));
    EXPECT_NE(f.m_app.modalWindow(), &sheet);
  });
  EXPECT_TRUE(sheetStillUp);
  EXPECT_TRUE(got.granted);
  EXPECT_EQ(got.user, "ann@example.org");
  EXPECT_EQ(got.password, "refresh-token");
  const std::vector<std::string> args = opener.recordedArguments();
  ASSERT_EQ(args.size(), 2u);
  EXPECT_EQ(args[1].rfind("https://", 0), 0u) << args[1];
  EXPECT_NE(args[1].find("response_type=code"), std::string::npos) << args[1];
  EXPECT_EQ(trace->destroyedSeen.wait_for(60s), std::future_status::ready);
}

// A sign-in that fails, and one that cannot begin (the page cannot be opened): the sheet stays open
// with the reason and the grant button; closing it then ends it without consent.
TEST_F(AskAccessTest, AFailedSignInKeepsTheSheetOpenWithTheReasonAndTheGrantButton) {
  const struct {
    const char* what;
    const char* opener;
    bool signInRuns;
    const char* reason;  // the start of the text shown
  } rows[] = {
      {"the provider refuses", "exit 0\n", true, "the provider refused the consent"},
      {"the browser cannot be started", "exit 3\n", false, "cannot open https://"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    testsupport::CFakeTool opener(platform::ESystemTool::urlOpener, row.opener);
    auto trace = std::make_shared<SSignInTrace>();
    trace->gate.set_value();
    const SAnswer got = askFromEngine([&](ui::Window& sheet, AskAccess& controller) {
      scriptSignIn(controller, trace, false);
      EXPECT_TRUE(click(sheet, "grantAccess"));
      EXPECT_EQ(f.m_app.modalWindow(), &sheet);
      const std::string shown = text(controller.m_delegate.m_askText.text());
      EXPECT_EQ(shown.rfind(row.reason, 0), 0u) << shown;
      EXPECT_FALSE(controller.m_delegate.m_grantAccess.isHidden());
      EXPECT_TRUE(controller.m_delegate.m_stop.isHidden());
      EXPECT_TRUE(controller.m_delegate.m_grantAccess.isEnabled());
      // No countdown either: the user reads the reason for as long as it takes.
      f.m_driver.advance(120);
      EXPECT_EQ(f.m_app.modalWindow(), &sheet);
      EXPECT_TRUE(f.m_driver.close(sheet));
    });
    EXPECT_FALSE(got.granted);
    EXPECT_EQ(got.user, "old user");
    // The worker whose page could not be opened never ran; each is freed either way.
    EXPECT_EQ(trace->destroyedSeen.wait_for(60s), std::future_status::ready);
  }
}

// Stop during the wait, or the sheet's window closed during it, ends the sheet at the next poll without
// consent; the abandoned sign-in is told to stop and frees itself when its run returns.
TEST_F(AskAccessTest, StopOrTheClosedWindowDuringTheWaitEndTheSheetAndTheSignInFreesItself) {
  testsupport::CFakeTool opener(platform::ESystemTool::urlOpener, "exit 0\n");
  const struct {
    const char* what;
    bool close;
  } rows[] = {{"Stop pressed", false}, {"window closed", true}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    auto trace = std::make_shared<SSignInTrace>();
    const SAnswer got = askFromEngine([&](ui::Window& sheet, AskAccess& controller) {
      const int64_t sheetId = sheet.objectId();
      const int64_t stopId = controller.m_stop->objectId();
      scriptSignIn(controller, trace, true, [&, sheetId, stopId] {
        if (row.close)
          f.m_app.performOnMain([&] { sheet.close(); }, false);
        else
          f.m_app.postEvent(ui::Event{ui::EEventType::leftMouseDown, sheetId, stopId, std::string(), -1, 0});
      });
      EXPECT_TRUE(click(sheet, "grantAccess"));
      EXPECT_NE(f.m_app.modalWindow(), &sheet);
      EXPECT_FALSE(controller.m_delegate.m_grantAccess.isHidden());
    });
    EXPECT_FALSE(got.granted);
    EXPECT_EQ(got.password, "old password");
    trace->gate.set_value();
    EXPECT_EQ(trace->destroyedSeen.wait_for(60s), std::future_status::ready);
    EXPECT_TRUE(trace->stopConsentSeen);
  }
}

// The real sign-in worker: it listens for the browser on the loopback port until Stop, then ends its
// wait by itself ("stopped by user") and frees itself; the sheet ends without consent.
TEST_F(AskAccessTest, TheRealSignInWaitingForTheBrowserIsAbandonedByStop) {
  testsupport::CFakeTool opener(platform::ESystemTool::urlOpener, testsupport::CFakeTool::record() + "exit 0\n");
  const SAnswer got = askFromEngine([&](ui::Window& sheet, AskAccess& controller) {
    // Stop once the wait shows it, a few turns in.
    int turns = 0;
    const int observer = f.m_app.addTurnObserver([&] {
      if (controller.m_delegate.m_stop.isHidden() || !controller.m_delegate.m_stop.isEnabled() || ++turns != 5) return;
      f.m_app.postEvent(ui::Event{ui::EEventType::leftMouseDown, sheet.objectId(), controller.m_stop->objectId(),
                                  std::string(), -1, 0});
    });
    EXPECT_TRUE(click(sheet, "grantAccess"));
    f.m_app.removeTurnObserver(observer);
    EXPECT_GE(turns, 5);
    EXPECT_NE(f.m_app.modalWindow(), &sheet);
  });
  EXPECT_FALSE(got.granted);
  EXPECT_EQ(opener.recordedArguments().size(), 2u);
}

}  // namespace
