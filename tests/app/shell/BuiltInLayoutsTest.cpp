// The built-in layouts against the code that owns them: this suite links every window's owner, so each
// layout loads with its real owner and holds the outlets, actions and tags that owner relies on.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/shell/AppDelegate.h"
#include "app/shell/FilePreview.h"
#include "app/shell/FilePreviewOwner.h"
#include "app/shell/FileSystem.h"
#include "app/shell/Options.h"
#include "app/shell/Restore.h"
#include "app/shell/StorageList.h"
#include "app/shell/BackupList.h"
#include "app/shell/ShowProgressDelegate.h"
#include "app/shell/SetBackupFolderDelegate.h"
#include "app/ui/AboutPanel.h"
#include "app/ui/Alert.h"
#include "app/ui/Layout.h"
#include "app/ui/OpenPanel.h"
#include "catalogue/catalogue.h"
#include "tests/app/ui/UiTestSupport.h"

namespace {

using namespace ui;

struct LayoutTest : ::testing::Test {
  void SetUp() override { fillMessageCatalogue(); }
  uitest::SUiFixture f;
};

// Every built-in layout loads, and holds the outlets, actions and tags the code relies on. Each
// window that adds a layout adds its rows here.
TEST_F(LayoutTest, EveryBuiltInLayoutHasTheOutletsActionsAndTagsTheCodeUses) {
  struct SRow {
    const char* layout;
    std::function<std::shared_ptr<Object>()> owner;
    std::vector<std::pair<const char*, int32_t>> tags;  // view id, tag
    std::vector<std::pair<const char*, const char*>> actions;  // view id, action
  } rows[] = {
      {"alert", [] { return std::make_shared<Alert>(); },
       {{"default", 1}, {"alternate", 0}, {"other", -1}},
       {{"default", "buttonPressed:"}, {"alternate", "buttonPressed:"}, {"other", "buttonPressed:"}}},
      {"openpanel", [] { return std::make_shared<OpenPanel>(); }, {}, {{"ok", "ok:"}, {"cancel", "cancel:"}}},
      // The About panel: texts and a sign only, filled in by its own code.
      {"about", [] { return std::make_shared<AboutPanel>(); }, {}, {}},
      {"storagelist", [] { return std::make_shared<StorageList>(); }, {},
       {{"add", "addStorage:"}, {"remove", "removeStorage:"}, {"edit", "editStorage:"}, {"copy", "copy:"}}},
      {"restore", [] { return std::make_shared<Restore>(); }, {},
       {{"choose", "chooseStorage:"}, {"ok", "ok:"}, {"cancel", "cancel:"}}},
      // The options open on their storages tab; the toolbar items' tags are the tab indices.
      {"options", [] { return std::make_shared<Options>(); }, {},
       {{"ok", "ok:"}, {"cancel", "cancel:"}, {"add", "addStorage:"}, {"remove", "removeStorage:"}, {"copy", "copy:"}}},
      // The progress sheet: a text and a bar, no buttons.
      {"progress",
       [] {
         registerBackupListClasses();
         return std::make_shared<ShowProgressDelegate>();
       },
       {},
       {}},
      // The set-up dialog starts on its kinds page: the views of the other pages are not in the window.
      {"backup", [] { return std::make_shared<SetBackupFolderDelegate>(); }, {},
       {{"cancel", "cancel:"}, {"ok", "ok:"}, {"browseManually", "selectManually:"}}},
      // The set-up dialog's small sheets: their buttons go to their own controllers.
      {"newfolder",
       [] {
         SetBackupFolderDelegate::registerClasses();
         return std::make_shared<SetBackupFolderDelegate>();
       },
       {},
       {}},
      {"selectregion",
       [] {
         SetBackupFolderDelegate::registerClasses();
         return std::make_shared<SetBackupFolderDelegate>();
       },
       {},
       {}},
      // The activity view's helper button goes to the delegate's command.
      {"main",
       [] {
         registerMainWindowClasses();
         return std::make_shared<AppDelegate>();
       },
       {},
       {{"installServer", "installServer:"}}},
      // The preferences' controls go to their own controller (Preferences), not to the owner.
      {"preferences",
       [] {
         registerMainWindowClasses();
         return std::make_shared<AppDelegate>();
       },
       {},
       {}},
      // The sheet's buttons go to its own controller (RequestPassword), not to the owner.
      {"requestPassword",
       [] {
         registerMainWindowClasses();
         return std::make_shared<AppDelegate>();
       },
       {},
       {}},
      // The consent sheet's buttons go to its own controller (AskAccess), not to the owner.
      {"askaccess",
       [] {
         registerMainWindowClasses();
         return std::make_shared<AppDelegate>();
       },
       {},
       {}},
      // The exclude-files sheet of the file browser: its OK goes to its controller (ExcludeFiles).
      {"excludefiles",
       [] {
         FileSystem::registerClasses();
         return std::make_shared<FileSystem>();
       },
       {},
       {}},
      // The report of the file browser: its controls go to its own controller (Inspect).
      {"inspect",
       [] {
         FileSystem::registerClasses();
         return std::make_shared<FileSystem>();
       },
       {},
       {}},
      // The version preview: its owner only carries the window and the controller.
      {"filepreview",
       [] {
         FilePreview::registerClasses();
         return std::make_shared<FilePreviewOwner>();
       },
       {},
       {}},
  };
  std::vector<std::string> checked;
  for (const SRow& row : rows) {
    SCOPED_TRACE(row.layout);
    checked.push_back(row.layout);
    std::shared_ptr<Object> owner = row.owner();
    NibInstance instance;
    EErrorCode status;
    loadLayoutText(layoutTextNamed(row.layout), std::string(row.layout) + ".json", owner.get(), instance, status);
    ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
    Window* window = nullptr;
    for (auto& object : instance.m_topLevelObjects)
      if (auto* w = dynamic_cast<Window*>(object.get())) window = w;
    ASSERT_NE(window, nullptr);
    for (auto& [id, tag] : row.tags) {
      View* view = window->findViewWithIdentifier(id);
      ASSERT_NE(view, nullptr) << id;
      EXPECT_EQ(view->tag(), tag) << id;
    }
    for (auto& [id, action] : row.actions) {
      auto* control = dynamic_cast<Control*>(window->findViewWithIdentifier(id));
      ASSERT_NE(control, nullptr) << id;
      EXPECT_EQ(control->action(), action) << id;
      EXPECT_EQ(control->target(), owner.get()) << id;
    }
  }
  std::vector<std::string> builtIn = builtInLayoutNames();
  std::sort(builtIn.begin(), builtIn.end());
  std::sort(checked.begin(), checked.end());
  EXPECT_EQ(builtIn, checked) << "a built-in layout has no row here";
}

}  // namespace
