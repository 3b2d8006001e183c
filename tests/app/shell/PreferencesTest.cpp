// The preferences window as the application opens it (showPreferences: the layout with the delegate
// as owner, run modally until its close box): start at login against the session's real autostart
// folder, the throttles against the process's real priority, the limits against the process's
// bandwidth throttle and the log level against the interface's log filter.
#include "app/shell/Preferences.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <functional>
#include <limits>
#include <memory>
#include <string>

#include "app/services/sessionservices.h"
#include "app/shell/AppDelegate.h"
#include "app/shell/CUserFeedback.h"
#include "catalogue/catalogue.h"
#include "net/SBandwidthThrottle.h"
#include "tests/app/shell/LoginSessionFixture.h"
#include "tests/app/ui/UiTestSupport.h"
#include "tests/support/TempFolder.h"

namespace {

class PreferencesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fillMessageCatalogue();
    m_oldLevel = interfaceLogLevel.load();
    m_delegate = std::make_shared<AppDelegate>();
    m_ui.m_app.setDelegate(m_delegate.get());
    m_delegate->m_appSettings.m_startHidden = true;
  }
  void TearDown() override {
    m_ui.m_app.setDelegate(nullptr);
    m_delegate.reset();
    interfaceLogLevel = m_oldLevel;
    setBandwidthLimits(0, 0);
    CAppSettings normal;
    applyCpuThrottle(normal, nullptr);
    applyIoThrottle(normal, nullptr);
  }

  // Opens the preferences as the menu does and runs `use` while they are on screen, then closes them
  // with the close box; answers once the command has returned.
  void withPreferences(const std::function<void(Preferences&)>& use) {
    bool ran = false;
    m_ui.m_driver.onModal([&](ui::Window& window) {
      ASSERT_NE(m_delegate->m_preferencesDelegate, nullptr);
      use(*m_delegate->m_preferencesDelegate);
      ran = true;
      EXPECT_TRUE(m_ui.m_driver.close(window));
    });
    m_delegate->showPreferences(nullptr);
    EXPECT_TRUE(ran);
    EXPECT_EQ(m_ui.m_app.modalDepth(), 0);
  }
  ui::View* view(const char* id) { return m_delegate->m_preferencesWindow->findViewWithIdentifier(id); }
  ui::Button* box(const char* id) { return dynamic_cast<ui::Button*>(view(id)); }
  std::string settingsFile() {
    std::string bytes;
    testsupport::readFileBytes(m_system.home() + "/Library/Application Support/tessaly/local.settings", bytes);
    return bytes;
  }
  CAppSettings stored() {
    CAppSettings settings;
    EErrorCode status;
    settings.load(status);
    return settings;
  }

  testsupport::CRedirectedSystem m_system;
  shelltest::CLoginSession m_session;
  uitest::SUiFixture m_ui;
  std::shared_ptr<AppDelegate> m_delegate;
  uint32_t m_oldLevel = 0;
};

TEST_F(PreferencesTest, UncheckingStartAtLoginDisablesAndUnchecksStartHidden) {
  addLoginItem(false);
  ASSERT_NE(findLoginItems(false), -1);
  withPreferences([&](Preferences&) {
    ASSERT_EQ(box("launchOnStart")->state(), 1);
    EXPECT_TRUE(box("launchHidden")->isEnabled());
    EXPECT_EQ(box("launchHidden")->state(), 1);

    ASSERT_TRUE(m_ui.m_driver.click(box("launchOnStart")));
    EXPECT_EQ(findLoginItems(false), -1);
    EXPECT_EQ(box("launchOnStart")->state(), 0);
    EXPECT_FALSE(box("launchHidden")->isEnabled());
    EXPECT_EQ(box("launchHidden")->state(), 0);
    // The stored choice is kept for when the login item comes back.
    EXPECT_TRUE(m_delegate->m_appSettings.m_startHidden);

    ASSERT_TRUE(m_ui.m_driver.click(box("launchOnStart")));
    EXPECT_NE(findLoginItems(false), -1);
    EXPECT_TRUE(box("launchHidden")->isEnabled());
    EXPECT_EQ(box("launchHidden")->state(), 1);
    // Start hidden is saved at once.
    ASSERT_TRUE(m_ui.m_driver.click(box("launchHidden")));
    EXPECT_FALSE(stored().m_startHidden);
  });
}

// The stored CPU level again neither saves nor applies anything; another one does both at once.
TEST_F(PreferencesTest, OnlyANewThrottleLevelIsSavedAndApplied) {
  m_delegate->m_appSettings.m_throttleCpuUsage = 1;
  withPreferences([&](Preferences&) {
    auto* cpu = dynamic_cast<ui::PopUpButton*>(view("throttleCpuUsage"));
    ASSERT_NE(cpu, nullptr);
    ASSERT_EQ(cpu->indexOfSelectedItem(), 1);
    const int before = getpriority(PRIO_PROCESS, 0);
    ASSERT_TRUE(m_ui.m_driver.select(cpu, 1));
    EXPECT_EQ(settingsFile(), "");
    EXPECT_EQ(getpriority(PRIO_PROCESS, 0), before);

    ASSERT_TRUE(m_ui.m_driver.select(cpu, 2));
    EXPECT_EQ(stored().m_throttleCpuUsage, 2);
    EXPECT_EQ(getpriority(PRIO_PROCESS, 0), 14);
    // Root may raise the priority again: no restart is asked for.
    EXPECT_TRUE(view("requestRestart")->isHidden());

    auto* disk = dynamic_cast<ui::PopUpButton*>(view("throttleIoUsage"));
    ASSERT_TRUE(m_ui.m_driver.select(disk, 1));
    EXPECT_EQ(stored().m_throttleIOUsage, 1);
  });
}

// A limit takes effect at once and stays in memory until the settings are next saved.
TEST_F(PreferencesTest, TypedLimitsTakeEffectAtOnceWithoutSaving) {
  const struct {
    const char* text;
    int32_t limit;
  } cases[] = {{"500", 500}, {"", 0}, {"fast", 0}, {"-20", 0}, {"64k", 64}, {"99999999999", std::numeric_limits<int32_t>::max()}};
  withPreferences([&](Preferences&) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.text);
      ASSERT_TRUE(m_ui.m_driver.type(view("limitUpload"), c.text));
      EXPECT_EQ(m_delegate->m_appSettings.m_limitUpload, c.limit);
      EXPECT_EQ(bandwidthThrottle().m_limit[SBandwidthThrottle::directionSend].load(), c.limit);
    }
    ASSERT_TRUE(m_ui.m_driver.type(view("limitUpload"), "500"));
    ASSERT_TRUE(m_ui.m_driver.type(view("limitDownload"), "1200"));
    EXPECT_EQ(bandwidthThrottle().m_limit[SBandwidthThrottle::directionSend].load(), 500);
    EXPECT_EQ(bandwidthThrottle().m_limit[SBandwidthThrottle::directionReceive].load(), 1200);
  });
  EXPECT_EQ(settingsFile(), "");
  EXPECT_EQ(m_delegate->m_appSettings.m_limitDownload, 1200);
}

TEST_F(PreferencesTest, TheLogLevelChangesTheInterfacesFilterAtOnce) {
  interfaceLogLevel = 0;
  CUserFeedback feedback;
  withPreferences([&](Preferences&) {
    ASSERT_TRUE(m_ui.m_driver.select(view("logLevel"), 3));
    EXPECT_EQ(interfaceLogLevel.load(), 3u);
    EXPECT_EQ(m_delegate->m_appSettings.m_gui.m_logLevel, 3u);
    feedback.message(3, false, TString("three"));
    feedback.message(4, false, TString("four"));
    TString shown;
    feedback.refreshed(shown);
    EXPECT_STREQ(shown.c_str(), "three\n");
  });
  EXPECT_EQ(settingsFile(), "");
}

}  // namespace
