// The storage set-up dialog's lists, cells, choosers and small sheets on its real layout under the
// test driver: the rows and images of the kinds, found-storages, drives and problems lists, the list
// cells' geometry, the share chooser over a fixture mount table and keychain, the help page's address,
// the sign-up page and the region sheet.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "app/services/CKeychainFile.h"
#include "app/shell/ProblemsListCell.h"
#include "app/shell/ProtocolListCell.h"
#include "app/shell/SetBackupFolderDelegate.h"
#include "app/shell/StorageListCell.h"
#include "app/shell/storagekindlist.h"
#include "app/ui/Layout.h"
#include "platform/timesource.h"
#include "tests/app/ui/UiTestSupport.h"
#include "tests/support/FakeTool.h"
#include "tests/support/TStringPrinter.h"
#include "tests/support/TempFolder.h"

namespace {

// Built from the pointer and the stored length, so a comparison covers the whole value even if it
// holds a zero byte; stopping at the first zero would hide such a difference.
std::string text(const TString& value) { return std::string(value.c_str(), static_cast<size_t>(value.length())); }

// ---- cells ----------------------------------------------------------------------------------------

// The texts and the image a cell drew, in the drawing's order, with their rectangles.
struct SDrawn {
  // Receives each operation that is not an image, so an unexpected kind of drawing would show up
  // as a wrong text count in the tests.
  std::vector<ui::DrawOperation> texts;
  std::vector<ui::DrawOperation> images;
};
// The cell must have been drawn before. The order within each list is the order of drawing, which
// is why the tests can read index 0 as the title, 1 as the second line and 2 as the third.
SDrawn drawn(const ui::Cell& cell) {
  SDrawn result;
  for (const ui::DrawOperation& op : cell.m_drawing.operations())
    (op.m_kind == ui::DrawOperation::EKind::image ? result.images : result.texts).push_back(op);
  return result;
}

// Each kind of cell is drawn into the same frame and its recorded operations are compared with
// places worked out from the row height. The table below holds the expected geometry, so a
// deliberate change to a cell's layout has to be made there too.
TEST(ListCellsTest, EachCellPlacesItsLinesAndImageAsItsRowGeometrySays) {
  // Serves both as the frame's height and for turning the recorded rectangles upside down. 48
  // divides evenly by 2, 3 and 4, so the expected places come out as whole numbers.
  const double h = 48;
  // Starts at x = 10 rather than 0, so the expected x values include the frame's origin: a title
  // at 52 lies 42 into the row. The y origin is 0, which lets the flip below use the height alone.
  const ui::Rect frame{10, 0, 300, h};
  // One cell and what it should draw. `second` and `third` say which lines exist; the points and
  // the rectangle's y are measured from the top of the row.
  struct SRow {
    const char* name;
    std::shared_ptr<CListCellBase> cell;
    bool second, third;
    ui::Point title, secondAt, thirdAt;
    ui::Rect image;
  };
  // Without a secondary text the cell uses another layout: the title is expected at (42, 12)
  // instead of (52, 8).
  auto protocol = [](bool second) {
    auto c = std::make_shared<ProtocolListCell>();
    if (second) c->setSecondaryText("second");
    return c;
  };
  auto problems = [] {
    auto c = std::make_shared<ProblemsListCell>();
    c->setSecondaryText("second");
    c->setThirdText("third");
    return c;
  };
  auto storage = [](bool third) {
    auto c = std::make_shared<StorageListCell>();
    c->setSecondaryText("second");
    if (third) c->setThirdText("third");
    return c;
  };
  // With h = 48 the second line of a protocol cell starts at 48 / 3 + 8 = 24, a third line at 2 *
  // 48 / 3 - 2 = 30. Images are centred: a 32 high one starts at 24 - 16 = 8, a 20 high one at 24
  // - 10 = 14.
  const SRow rows[] = {
      {"protocol", protocol(true), true, false, {52, 8}, {52, h / 3 + 8}, {}, {15, h / 2 - 16, 32, 32}},
      {"protocol alone", protocol(false), false, false, {42, h / 4}, {}, {}, {15, h / 2 - 16, 32, 32}},
      {"problems", problems(), true, true, {52, 3}, {52, h / 3 + 3}, {52, 2 * h / 3 - 2}, {15, h / 2 - 16, 32, 32}},
      {"storage, two lines", storage(false), true, false, {30, 3}, {30, h / 3 + 3}, {}, {10, h / 2 - 10, 20, 20}},
      {"storage, three lines", storage(true), true, true, {30, 3}, {30, h / 3 + 3}, {30, 2 * h / 3 - 2}, {10, h / 2 - 10, 20, 20}},
  };
  for (const SRow& row : rows) {
    SCOPED_TRACE(row.name);
    // All rows use the same image name, so only the position and the size of the image differ
    // between the kinds of cell.
    row.cell->setCellImage("icon_info.png");
    ui::Cell cell;
    row.cell->drawWithFrame(cell, "Title", frame);
    const SDrawn d = drawn(cell);
    // The flags count as 0 or 1: "storage, two lines" gives 1 + 1 + 0 = 2 texts. It has to be an
    // ASSERT, because the checks below index the list by the same flags.
    ASSERT_EQ(d.texts.size(), 1u + row.second + row.third);
    // Top-down places turned into the drawing's bottom-left coordinates.
    const auto top = [&](const ui::DrawOperation& op) { return h - op.m_rect.y - op.m_rect.height; };
    EXPECT_EQ(d.texts[0].m_text, "Title");
    EXPECT_DOUBLE_EQ(d.texts[0].m_rect.x, row.title.x);
    EXPECT_DOUBLE_EQ(top(d.texts[0]), row.title.y);
    EXPECT_EQ(d.texts[0].m_size, 13);
    EXPECT_EQ(d.texts[0].m_color, "#000000");
    if (row.second) {
      EXPECT_DOUBLE_EQ(d.texts[1].m_rect.x, row.secondAt.x);
      EXPECT_DOUBLE_EQ(top(d.texts[1]), row.secondAt.y);
      EXPECT_EQ(d.texts[1].m_size, 10);
      EXPECT_EQ(d.texts[1].m_color, "#808080");
    }
    if (row.third) {
      EXPECT_EQ(d.texts[2].m_text, "third");
      EXPECT_DOUBLE_EQ(top(d.texts[2]), row.thirdAt.y);
    }
    ASSERT_EQ(d.images.size(), 1u);
    EXPECT_EQ(d.images[0].m_text, "icon_info.png");
    EXPECT_DOUBLE_EQ(d.images[0].m_rect.x, row.image.x);
    // An image of height 32 recorded at y = 8 gives 48 - 8 - 32 = 8 from the top; being centred,
    // it has the same distance to both edges.
    EXPECT_DOUBLE_EQ(top(d.images[0]), row.image.y);
    EXPECT_DOUBLE_EQ(d.images[0].m_rect.width, row.image.width);
    EXPECT_DOUBLE_EQ(d.images[0].m_rect.height, row.image.height);
    EXPECT_EQ(d.images[0].m_operation, 2);
    EXPECT_EQ(d.images[0].m_size, 1.0);
    // Besides the drawing, the cell itself carries the image's name. The dialog tests below read
    // their row images from this field, through rows().
    EXPECT_EQ(cell.m_image, "icon_info.png");
  }
}

TEST(ListCellsTest, ASelectedRowIsDrawnInTheSelectionColourAndACopyOutlivesItsSource) {
  auto source = std::make_shared<ProblemsListCell>();
  source->setCellImage("icon_error.png");
  source->setSecondaryText("why");
  source->setThirdText("what to do");
  std::shared_ptr<ProblemsListCell> copy = source->copy();
  // The source goes before the copy is first drawn, so the texts and the image checked below can
  // only come from what the copy holds itself.
  source.reset();
  ui::Cell cell;
  // Highlighting overrides the colours of the previous test: the title's black and the second
  // line's grey both become white, and so does the third line.
  cell.m_highlighted = true;
  copy->drawWithFrame(cell, "Problem", ui::Rect{0, 0, 200, 40});
  const SDrawn d = drawn(cell);
  ASSERT_EQ(d.texts.size(), 3u);
  for (const auto& op : d.texts) EXPECT_EQ(op.m_color, "#ffffff") << op.m_text;
  EXPECT_EQ(d.texts[2].m_text, "what to do");
  ASSERT_EQ(d.images.size(), 1u);
  // No image: the texts alone.
  ProtocolListCell bare;
  // A second cell, because the first already holds the recorded operations of the problem row, its
  // image included.
  ui::Cell plain;
  bare.drawWithFrame(plain, "Only", ui::Rect{0, 0, 200, 40});
  EXPECT_TRUE(drawn(plain).images.empty());
  EXPECT_EQ(plain.m_image, "");
}

// ---- the dialog -----------------------------------------------------------------------------------

class SetupListsTest : public ::testing::Test {
 protected:
  // Runs after `f` has been constructed. setProcessTime hands back the source in force until now,
  // which TearDown puts back before `f` is destroyed.
  void SetUp() override {
    // The page opener's end is waited for on the process's clock, not the dialog's virtual one.
    m_virtualClock = platform::setProcessTime(nullptr);
    open();
  }
  // Also called by a test that needs a new dialog after changing what the dialog reads when it
  // opens. The hooks are set before the layout is loaded, so the dialog has them from the start.
  void open() {
    m_owner = std::make_shared<SetBackupFolderDelegate>();
    // Reads the member at each call, so a test changes the mounted volumes by assigning m_volumes,
    // without touching the hook.
    m_owner->m_listVolumes = [this] { return m_volumes; };
    // Stands in for the folder chooser, with its arguments ignored. An empty m_chosen plays the
    // user cancelling.
    m_owner->m_chooseFolder = [this](const TString&, const TString&, const TString&, bool, bool) { return m_chosen; };
    // Caption and text are joined as "caption: text"; the expected beginnings of messages in the
    // share test are written in this form.
    m_owner->m_delegate.m_showMessage = [this](const TString& caption, const TString& message) {
      m_boxes.push_back(text(caption) + ": " + text(message));
    };
    EErrorCode status;
    // A fatal failure here makes SetUp fail, and the test body is then not run; the accessors
    // below rely on that, as they dereference the window unchecked.
    ASSERT_TRUE(loadNibNamed("backup", m_owner.get(), nullptr, status)) << status.m_message.c_str();
    window().makeKeyAndOrderFront();
  }
  // The nibs are released while the owner is still alive, since the call needs its pointer; the
  // member lets go of it only when the fixture is destroyed.
  void TearDown() override {
    releaseNibsOfOwner(m_owner.get());
    platform::setProcessTime(m_virtualClock);
  }
  ui::Window& window() { return *m_owner->window(); }
  CSetBackupFolderDelegate& state() { return m_owner->m_delegate; }
  ui::View* view(const char* id) { return window().findViewWithIdentifier(id); }
  // `id` must name a table of the layout, as the result of the cast is dereferenced without a
  // check.
  ui::TableView& table(const char* id) { return *dynamic_cast<ui::TableView*>(view(id)); }
  // Goes back to the kinds page first and sets the kind there, so the second setMode builds the
  // wanted page with the new kind already in place. Calling it again for the same page shows that
  // page anew.
  void show(int32_t kind, int32_t mode) {
    state().setMode(kSetupModeKinds, false);
    state().m_protocolIndex = kind;
    state().setMode(mode, false);
  }
  // Row texts, second lines and images of a list as the page would get them.
  struct SRowShown {
    // `second` stays empty when the cell drew only a title, and `image` when it has none.
    std::string title, second, image;
  };
  // Lets the table draw itself and reads the result back from its cells. The order matters: reload
  // the data, widen the visible range, display, and only then read. Afterwards the table still
  // holds the drawn cells, which the problems test uses to reach a third line.
  std::vector<SRowShown> rows(const char* id) {
    ui::TableView& t = table(id);
    t.reloadData();
    // A range larger than the longest list of these tests, the thirteen kinds, so scrolling or the
    // window's height hides no row from the checks.
    t.setVisibleRows(0, 100);
    t.display();
    std::vector<SRowShown> result;
    for (const auto& line : t.cells()) {
      // The lists are read through their first column; at() throws for a row without cells instead
      // of reading past its end.
      const ui::Cell& cell = line.at(0);
      SRowShown row{cell.m_text, "", cell.m_image};
      const SDrawn d = drawn(cell);
      if (d.texts.size() > 1) row.second = d.texts[1].m_text;
      result.push_back(row);
    }
    return result;
  }
  // The list `id` shows its one placeholder row: `title` and `second`, no image, and OK stays off.
  void expectPlaceholder(const char* id, const char* title, const char* second) {
    // Exactly one row is required before it is read, so a list that is empty or still shows old
    // entries fails here.
    const std::vector<SRowShown> shown = rows(id);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].title, title);
    EXPECT_EQ(shown[0].second, second);
    EXPECT_EQ(shown[0].image, "");
    EXPECT_FALSE(state().m_ok.isEnabled());
  }

  // Declared first and therefore destroyed last, after the dialog's owner has been let go.
  uitest::SUiFixture f;
  // Not owned: kept only so that TearDown can put it back.
  platform::CTimeSource* m_virtualClock = nullptr;
  std::vector<TString> m_volumes;
  // The chooser's next answer; it stays in force for later clicks until a test assigns another.
  TString m_chosen;
  std::vector<std::string> m_boxes;
  std::shared_ptr<SetBackupFolderDelegate> m_owner;
};

// The expected texts come from storagekindlist for kinds 0 to 12, so this checks that row n shows
// kind n, not the wording itself. A new kind changes the count here.
TEST_F(SetupListsTest, TheKindsListShowsThirteenKindsWithTheirLinesAndImages) {
  const std::vector<SRowShown> shown = rows("selectProtocol");
  ASSERT_EQ(shown.size(), 13u);
  for (int32_t kind = 0; kind < 13; ++kind) {
    SCOPED_TRACE(kind);
    EXPECT_EQ(shown[static_cast<size_t>(kind)].title, text(storagekindlist::protocolTitle(kind)));
    EXPECT_EQ(shown[static_cast<size_t>(kind)].second, text(storagekindlist::protocolDescription(kind)));
    EXPECT_EQ(shown[static_cast<size_t>(kind)].image, text(storagekindlist::protocolIcon(kind)));
  }
  // Off its page the list has no rows, and its choice is not taken.
  show(6, kSetupModeCredentials);
  // The data source is asked directly, since the count must be 0 on another page even when no
  // table is being drawn.
  EXPECT_EQ(m_owner->numberOfRowsInTableView(*state().m_selectProtocol.control()), 0);
}

// The same three entries are shown with and without the offer of a new storage. Only the first
// row's image may change with the flag.
TEST_F(SetupListsTest, TheFoundStoragesListMarksTheNewStorageAndSaysWhenNoneWasFound) {
  for (const bool addNew : {true, false}) {
    SCOPED_TRACE(addNew);
    state().m_addNewStorage = addNew;
    // Only "mine" has its fourth field true, and only its row gives the title "Next" below. The
    // fifth field is true for the first two entries, so it is not what decides the title.
    state().m_storages = {{"Add new storage", "Create a new storage here", "", false, true},
                          {"mine", "Storage <b>of</b> \"this\" computer", "ftp://h/mine", true, true},
                          {"other", "Another computer", "ftp://h/other", false, false}};
    show(6, kSetupModeFoundStorages);
    const std::vector<SRowShown> shown = rows("selectStorage");
    ASSERT_EQ(shown.size(), 3u);
    // The flag decides, not the entry: with it off, the same first entry is drawn as an existing
    // storage.
    EXPECT_EQ(shown[0].image, addNew ? "add_storage.png" : "exist_storage.png");
    EXPECT_EQ(shown[1].image, "exist_storage.png");
    EXPECT_EQ(shown[1].second, "Storage <b>of</b> \"this\" computer");
    // The chosen row decides OK's title: an encrypted storage asks its password next.
    const struct {
      int32_t row;
      const char* ok;
    } picks[] = {{1, "Next"}, {2, "Add storage"}, {0, "Add storage"}};
    // The picks go 1, 2, 0, so the title first becomes "Next" and must then change back to "Add
    // storage"; a title that was only ever set once would fail.
    for (const auto& pick : picks) {
      ASSERT_TRUE(f.m_driver.select(view("selectStorage"), pick.row));
      EXPECT_EQ(state().m_selectedStorage, pick.row);
      EXPECT_EQ(state().m_ok.control()->title(), pick.ok);
    }
  }
  state().m_storages.clear();
  show(6, kSetupModeFoundStorages);
  expectPlaceholder("selectStorage", "Backup storage not found", "Backup storage not found in this location");
  // The placeholder can be selected like a row but stands for no storage, so OK must stay off even
  // then.
  ASSERT_TRUE(f.m_driver.select(view("selectStorage"), 0));
  EXPECT_FALSE(state().m_ok.isEnabled());
}

TEST_F(SetupListsTest, TheDriveListNamesEachVolumeAndFollowsMountsOnItsPageOnly) {
  // The row title is the last part of the path and the second line the whole path: "/media/me/USB"
  // is listed as "USB". The angle brackets must come through unchanged.
  m_volumes = {"/media/me/Backup <1>", "/media/me/USB"};
  show(1, kSetupModeDrives);
  const std::vector<SRowShown> shown = rows("usbTableView");
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].title, "Backup <1>");
  EXPECT_EQ(shown[0].second, "/media/me/Backup <1>");
  EXPECT_EQ(shown[0].image, "external_drive.png");
  // A mount or unmount refreshes the list through the observer's action.
  m_volumes.clear();
  // Called directly with no sender, so the test needs no real mount event. The emptied m_volumes
  // is read again through the hook.
  m_owner->updateUSB(nullptr);
  expectPlaceholder("usbTableView", "External volumes not found", "Please connect external USB or Firewire drive.");
  // Outside the drives page the array stays as it is.
  std::vector<TString> kept = {"/media/me/Kept"};
  // Differs from the array passed below, so a refill on the wrong page would be seen as "New" in
  // place of "Kept".
  m_volumes = {"/media/me/New"};
  show(0, kSetupModeLocalFolder);
  m_owner->updateUsb(kept);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0], "/media/me/Kept");
}

// Levels 2, 1 and 0 stand for error, warning and info, as the images below show, and the rows keep
// the order in which the problems were added.
TEST_F(SetupListsTest, ProblemsShowTheirLevelsImageAndADoubleClickOpensTheExplanation) {
  // Has to exist before the first double click: it takes the place of the system's opener and
  // records its arguments, so no browser is started.
  testsupport::CFakeTool opener(platform::ESystemTool::urlOpener, testsupport::CFakeTool::record() + "exit 0\n");
  state().m_problems.add(SLocationProblem{2, "Not writable", "why", "what to do", "https://help.example/writable"});
  state().m_problems.add(SLocationProblem{1, "Short names", "why 2", "what 2", ""});
  state().m_problems.add(SLocationProblem{0, "Journal", "why 3", "what 3", "https://help.example/journal"});
  show(0, kSetupModeProblems);
  const std::vector<SRowShown> shown = rows("storageProblems");
  ASSERT_EQ(shown.size(), 3u);
  EXPECT_EQ(shown[0].image, "icon_error.png");
  EXPECT_EQ(shown[1].image, "icon_warning.png");
  EXPECT_EQ(shown[2].image, "icon_info.png");
  EXPECT_EQ(shown[0].second, "why");
  // Works only after rows() has drawn the table; it reads the third line, which SRowShown does not
  // carry.
  EXPECT_EQ(drawn(table("storageProblems").cells()[0][0]).texts.at(2).m_text, "what to do");
  ASSERT_TRUE(f.m_driver.doubleClick(view("storageProblems"), 2));
  ASSERT_TRUE(f.m_driver.doubleClick(view("storageProblems"), 1));  // no page: nothing opens
  const std::vector<std::string> args = opener.waitForArguments(2);
  // The address is the second recorded argument. It must be that of row 2, although row 1 was
  // clicked last.
  ASSERT_EQ(args.size(), 2u);
  EXPECT_EQ(args[1], "https://help.example/journal");
}

// The share chooser over a fixture mount table: a CIFS mount of //nas/share on a real folder, a local
// volume, and the keychain's internet records.
TEST_F(SetupListsTest, TheShareChooserTurnsAFolderOnAShareIntoItsAddressWithTheKeychainsLogin) {
  // No session keyring of the machine's is asked: the look-up reads only the fixture's file.
  testsupport::CRedirectedSystem system;
  // Holds the folders, the mount table and the keychain file, so everything the look-up reads is
  // made by the test.
  testsupport::CTempFolder folder;
  const std::string nas = folder.sub("nas"), usb = folder.sub("usb"), other = folder.sub("other");
  // mkdir makes one level only, so `nas` has to come before its subfolder in the list.
  for (const std::string& path : {nas, nas + "/sub dir", usb, other}) ASSERT_EQ(0, ::mkdir(path.c_str(), 0755));
  const std::string table = folder.sub("mountinfo");
  // Laid out like Linux's mountinfo: the fifth field is the mount point, and the file system type
  // and the source follow the "-". The folders are plain ones that only this table calls mounts.
  // The last line is a CIFS mount whose source has no //server/share form, so no address can be
  // made from it.
  ASSERT_TRUE(testsupport::writeFileBytes(table, "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
                                                 "30 22 0:40 / " + nas + " rw - cifs //nas/share rw\n"
                                                 "31 22 0:41 / " + usb + " rw - vfat /dev/sdb1 rw\n"
                                                 "32 22 0:42 / " + other + " rw - cifs other rw\n"));
  m_owner->m_mountTable = table;
  const std::string keychainPath = folder.sub("keychain");
  CKeychainFile keychain(keychainPath);
  EErrorCode status;
  keychain.storeInternet("nas", "http", "web", "web secret", status);  // another protocol: not taken
  ASSERT_TRUE(status.isSuccess());
  m_owner->m_keychainPath = keychainPath;

  const char kNotFound[] = "cannot retrieve username and password from keychain. Please enter them manually.";
  const struct {
    // Expected values after one click on the chooser. "typed" in `user` and `password` means the
    // fields were left alone, an empty text that they were emptied, and "keep" in `address` that
    // the old address stayed.
    const char* name;
    std::string chosen;
    bool record;  // an smb record for nas stored before
    std::string address, user, password, status;
    const char* box;  // the start of a message box, or none
  } rows[] = {
      {"start-up disk", "/home", false, "/home", "typed", "typed", "Please select an SMB or AFP share or a subfolder inside a share.", nullptr},
      {"local volume", usb, false, usb, "typed", "typed", "", nullptr},
      {"share, other protocol only", nas + "/sub dir", false, "smb://nas/share/sub dir", "", "", kNotFound, nullptr},
      {"share with its record", nas + "/sub dir", true, "smb://nas/share/sub dir", "anna", "smb secret",
       "Username and password were successfully retrieved from the keychain", nullptr},
      {"share root", nas, true, "smb://nas/share", "anna", "smb secret",
       "Username and password were successfully retrieved from the keychain", nullptr},
      {"share without address", other, false, "keep", "typed", "typed", "", "cannot get FSCopyURLForVolume: cannot get FSCopyURLForVolume for "},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    if (row.record) {
      keychain.storeInternet("nas", "smb", "anna", "smb secret", status);
      ASSERT_TRUE(status.isSuccess());
    }
    show(4, kSetupModeShare);
    // Filled after show() and before the click, so each field holds a known text and an untouched
    // field can be told from an emptied one.
    state().m_storageAddress.setText("keep");
    state().m_storageUserName.setText("typed");
    state().m_storagePassword.setText("typed");
    m_boxes.clear();
    m_chosen = row.chosen.c_str();
    ASSERT_TRUE(f.m_driver.click(view("chooseStorage")));
    EXPECT_EQ(text(state().m_storageAddress.text()), row.address);
    EXPECT_EQ(text(state().m_storageUserName.text()), row.user);
    EXPECT_EQ(text(state().m_storagePassword.text()), row.password);
    EXPECT_EQ(text(state().m_status.text()), row.status);
    if (row.box) {
      ASSERT_EQ(m_boxes.size(), 1u);
      // rfind with position 0 matches only at the start, so this compares a prefix and leaves the
      // rest of the message open.
      EXPECT_EQ(m_boxes[0].rfind(row.box, 0), 0u) << m_boxes[0];
      EXPECT_TRUE(state().m_askEnabled);
    } else {
      EXPECT_TRUE(m_boxes.empty());
    }
    // A share address enables OK as typed addresses do.
    EXPECT_EQ(state().m_ok.isEnabled(), row.address.rfind("smb://", 0) == 0);
  }
  // A cancelled chooser changes nothing.
  m_chosen = TString();
  // The last row of the table left "keep" in the address field, and that is what must still be
  // there.
  ASSERT_TRUE(f.m_driver.click(view("chooseStorage")));
  EXPECT_EQ(text(state().m_storageAddress.text()), "keep");

  // A keychain others could read: the fields are emptied and the failure shown; the address is taken.
  ASSERT_EQ(0, ::chmod(keychainPath.c_str(), 0644));
  m_chosen = (nas + "/sub dir").c_str();
  ASSERT_TRUE(f.m_driver.click(view("chooseStorage")));
  EXPECT_EQ(text(state().m_storageAddress.text()), "smb://nas/share/sub dir");
  EXPECT_EQ(text(state().m_storageUserName.text()), "");
  EXPECT_EQ(text(state().m_storagePassword.text()), "");
  EXPECT_EQ(text(state().m_status.text()).rfind("cannot retrieve user name and password, error (", 0), 0u);

  // The mount table cannot be read: the volume cannot be found; the address field is left as it was.
  m_owner->m_mountTable = folder.sub("missing");
  state().m_storageAddress.setText("keep");
  m_boxes.clear();
  // m_chosen is still the subfolder of the share, which is why the message below names that path.
  ASSERT_TRUE(f.m_driver.click(view("chooseStorage")));
  ASSERT_EQ(m_boxes.size(), 1u);
  EXPECT_EQ(m_boxes[0].rfind("cannot get FSGetCatalogInfo: cannot get FSGetCatalogInfo for " + nas + "/sub dir (", 0), 0u)
      << m_boxes[0];
  EXPECT_EQ(text(state().m_storageAddress.text()), "keep");
}

// An empty answer from the chooser must leave the field's earlier text in place, so each choice is
// followed by a cancel or by switching off.
TEST_F(SetupListsTest, TheLocalFolderAndKeyChoosersFillTheirFields) {
  show(0, kSetupModeLocalFolder);
  m_chosen = "/srv/backups";
  ASSERT_TRUE(f.m_driver.click(view("localFolderBrowse")));
  EXPECT_EQ(text(state().m_localFolderPath.text()), "/srv/backups");
  EXPECT_TRUE(state().m_ok.isEnabled());
  m_chosen = TString();
  ASSERT_TRUE(f.m_driver.click(view("localFolderBrowse")));
  EXPECT_EQ(text(state().m_localFolderPath.text()), "/srv/backups");

  show(5, kSetupModeCredentials);
  m_chosen = "/home/me/.ssh/id_ed25519";
  // Switches the key on: the chooser fills the key field, which then takes the place of the
  // password field.
  ASSERT_TRUE(f.m_driver.click(view("usePrivateKey")));
  EXPECT_EQ(text(state().m_enterCredentialKey.text()), "/home/me/.ssh/id_ed25519");
  EXPECT_FALSE(state().m_enterCredentialKey.isHidden());
  EXPECT_TRUE(state().m_enterCredentialPassword.isHidden());
  EXPECT_EQ(text(state().passwordText()), "usekey:///home/me/.ssh/id_ed25519");
  // A different answer, so that a chooser wrongly asked while switching off would overwrite the
  // key path checked below.
  m_chosen = "/elsewhere";
  ASSERT_TRUE(f.m_driver.click(view("usePrivateKey")));  // off: no chooser
  EXPECT_TRUE(state().m_enterCredentialKey.isHidden());
  EXPECT_FALSE(state().m_enterCredentialPassword.isHidden());
  EXPECT_EQ(text(state().m_enterCredentialKey.text()), "/home/me/.ssh/id_ed25519");
}

// Empty fields are left out altogether, and the "?" is there even when no field follows. "Anna B"
// becomes "name=Anna%20B&", with a space written as %20 and not as a plus sign.
TEST(SetupSupportAddressTest, FieldsFollowInTheirOrderEachEncodedAndEndedByAnAmpersand) {
  const std::string page = "https://help.example/backup-storage-setup-help.html";
  const struct {
    const char* address;
    const char* email;
    const char* name;
    const char* error;
    std::string expected;
  } rows[] = {
      {"", "", "", "", page + "?"},
      {"smb://nas/share", "", "", "", page + "?serveraddressform=smb%3A%2F%2Fnas%2Fshare&"},
      {"ftp://me@h.example/x", "a.b@c.example", "Anna B", "cannot connect & retry?",
       // "." is one of the characters the encoder always keeps.
       page + "?serveraddressform=ftp%3A%2F%2Fme%40h.example%2Fx&email=a.b%40c.example&name=Anna%20B&"
              "query=cannot%20connect%20%26%20retry%3F&"},
      {"", "", "", "100% <full>", page + "?query=100%25%20%3Cfull%3E&"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(text(SetBackupFolderDelegate::supportAddress(page, row.address, row.email, row.name, row.error)),
              row.expected);
  }
}

// The help page comes from the maker's file: "https://" only, and without one its button is hidden.
TEST_F(SetupListsTest, TheSupportButtonOpensTheMakersHelpPageWithTheFailure) {
  // The dialog opened by SetUp was loaded before the redirection below, so it is let go here and
  // new ones are opened once the maker's file is in place.
  releaseNibsOfOwner(m_owner.get());
  testsupport::CRedirectedSystem system;
  const std::string conf = system.root() + "/etc/tessaly";
  ASSERT_EQ(0, ::mkdir((system.root() + "/etc").c_str(), 0755));
  ASSERT_EQ(0, ::mkdir(conf.c_str(), 0755));
  testsupport::CFakeTool opener(platform::ESystemTool::urlOpener, testsupport::CFakeTool::record() + "exit 0\n");
  const struct {
    const char* value;
    // The accepted address comes last on purpose: the dialog left open by the loop is the one
    // whose button is clicked afterwards.
    bool button;
  } rows[] = {{"http://help.example/setup.html", false}, {"", false}, {"https://help.example/setup.html", true}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.value);
    ASSERT_TRUE(testsupport::writeFileBytes(conf + "/maker.conf", std::string("storage_help_page=") + row.value + "\n"));
    // Sets the mode explicitly, so the file's permissions do not depend on the umask of the test
    // run.
    ASSERT_EQ(0, ::chmod((conf + "/maker.conf").c_str(), 0644));
    open();
    ui::View* button = state().m_askSupport.control()->findViewWithIdentifier("askSupportButton");
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->isHidden(), !row.button);
  }
  // Only an address and a failure are given, so the expected page address has no email or name
  // field.
  state().offerSupport("smb://nas/share", "cannot connect");
  ASSERT_TRUE(f.m_driver.click(view("askSupportButton")));
  const std::vector<std::string> args = opener.waitForArguments(2);
  ASSERT_EQ(args.size(), 2u);
  EXPECT_EQ(args[1], "https://help.example/setup.html?serveraddressform=smb%3A%2F%2Fnas%2Fshare&query=cannot%20connect&");
}

TEST_F(SetupListsTest, SignUpOpensAPresetsPageAndNothingForABuiltInKind) {
  testsupport::CFakeTool opener(platform::ESystemTool::urlOpener, testsupport::CFakeTool::record() + "exit 0\n");
  show(6, kSetupModeCredentials);
  // Kind 6 has no sign-up page. The action is called directly, and the arguments checked at the
  // end must be those of kind 12 alone.
  m_owner->signup(nullptr);
  // Kind 12 is the last of the thirteen rows and a preset with a page of its own, so its button
  // has to be visible before it can be clicked.
  show(12, kSetupModeCredentials);
  ASSERT_FALSE(state().m_signup.isHidden());
  ASSERT_TRUE(f.m_driver.click(view("signup")));
  const std::vector<std::string> args = opener.waitForArguments(2);
  ASSERT_EQ(args.size(), 2u);
  EXPECT_EQ(args[1], "https://www.box.com/pricing/");
}

TEST_F(SetupListsTest, TheRegionSheetAnswersTheChosenRegionOrNothing) {
  // No region to choose: the sheet can only be left with OK and answers nothing.
  f.m_driver.onModal([&](ui::Window& sheet) {
    EXPECT_EQ(sheet.sheetParent(), &window());
    f.m_driver.click(ui::TestDriver::find(sheet, "ok"));
  });
  // The handler must be registered before this call, because askRegion returns only once the sheet
  // has been answered.
  EXPECT_EQ(text(m_owner->askRegion({})), "");
  f.m_driver.onModal([&](ui::Window& sheet) {
    auto* regions = dynamic_cast<ui::PopUpButton*>(ui::TestDriver::find(sheet, "regions"));
    // Inside the lambda a failed ASSERT leaves only the handler, not the test; it guards the uses
    // of `regions` that follow.
    ASSERT_NE(regions, nullptr);
    EXPECT_EQ(regions->itemTitles(), (std::vector<std::string>{"DFW", "ORD", "SYD"}));
    // The index counts from 0, so 1 picks "ORD". A choice other than the first row shows that the
    // selection is really read.
    f.m_driver.select(regions, 1);
    f.m_driver.click(ui::TestDriver::find(sheet, "ok"));
  });
  EXPECT_EQ(text(m_owner->askRegion({"DFW", "ORD", "SYD"})), "ORD");
  EXPECT_EQ(window().attachedSheet(), nullptr);
  // The results of the clicks and the selection inside the handlers are not looked at there, so
  // what the driver recorded as failed is checked here.
  EXPECT_TRUE(f.m_driver.failures().empty());
}

}  // namespace
