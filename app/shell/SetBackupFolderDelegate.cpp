/*
 * Connects the storage set-up dialog's layout to its state object and passes events between them.
 * The class info maps the layout's outlet and action names to members, most of the outlets
 * reaching through to control wrappers inside m_delegate. awakeFromNib then makes this object the
 * delegate and data source of the controls and starts the state; from there button presses and
 * typed text are handed to the state, while the tables ask this object for rows that it reads from
 * the state's lists. The state's m_mode decides which page's list has rows, so list contents and
 * mode have to change together with a reload of the table.
 */
#include "app/shell/SetBackupFolderDelegate.h"

#include <algorithm>
#include <memory>

#include "app/services/makersettings.h"
#include "app/shell/NewFolder.h"
#include "app/shell/SelectRegion.h"

#include "app/shell/storagekindlist.h"
#include "app/ui/Window.h"

namespace {

// An outlet of the layout that lands in one of the state's control wrappers: the layout names it
// after the state's member, so the wrappers need no copy of their own here.
template <class T, class W>
void wrapperOutlet(ui::ClassInfo& info, const char* name, W CSetBackupFolderDelegate::*wrapper, T* W::*pointer) {
  // The stored setter follows two member pointers, first to the wrapper in m_delegate and then to
  // the control pointer in that wrapper. A null value disconnects the outlet, whereas a control of
  // the wrong type is refused with false and leaves the pointer as it was. The static_cast relies
  // on this entry being put only into the class info of SetBackupFolderDelegate.
  info.m_outlets[name] = [wrapper, pointer](ui::Object& self, ui::Object* value) {
    T* typed = value ? dynamic_cast<T*>(value) : nullptr;
    if (value && !typed) return false;
    (static_cast<SetBackupFolderDelegate&>(self).m_delegate.*wrapper).*pointer = typed;
    return true;
  };
}

// Actions and outlets that are direct members go through the builder; the controls inside the
// state's wrappers lie one level deeper and are added to the finished info afterwards. The strings
// are the keys the layout connects by, so a name changed here alone leaves its control or action
// unconnected.
ui::ClassInfo makeClassInfo() {
  ui::ClassInfo info = ui::ClassBuilder<SetBackupFolderDelegate>("SetBackupFolderDelegate", &ui::Object::staticClassInfo())
                           .action("cancel:", &SetBackupFolderDelegate::cancel)
                           .action("enterCredentialSecured:", &SetBackupFolderDelegate::enterCredentialSecured)
                           .action("enterCredentialPort:", &SetBackupFolderDelegate::enterCredentialPort)
                           .action("oauth2Button:", &SetBackupFolderDelegate::oauth2Button)
                           .action("stop:", &SetBackupFolderDelegate::stop)
                           .action("ok:", &SetBackupFolderDelegate::ok)
                           .action("selectManually:", &SetBackupFolderDelegate::selectManually)
                           .action("scanAgain:", &SetBackupFolderDelegate::scanAgain)
                           .action("usePrivateKey:", &SetBackupFolderDelegate::usePrivateKey)
                           .action("privateKeyBrowse:", &SetBackupFolderDelegate::privateKeyBrowse)
                           .action("shouldEncryptStorage:", &SetBackupFolderDelegate::shouldEncryptStorage)
                           .action("signup:", &SetBackupFolderDelegate::signup)
                           .action("askSupport:", &SetBackupFolderDelegate::askSupport)
                           .action("showProblemInfo:", &SetBackupFolderDelegate::showProblemInfo)
                           .action("localFolderBrowse:", &SetBackupFolderDelegate::localFolderBrowse)
                           .action("chooseStorage:", &SetBackupFolderDelegate::chooseStorage)
                           .action("updateUSB", &SetBackupFolderDelegate::updateUSB)
                           .action("newFolder:", &SetBackupFolderDelegate::newFolder)
                           .outlet("m_newFolderWindow", &SetBackupFolderDelegate::m_newFolderWindow)
                           .outlet("m_newFolderDelegate", &SetBackupFolderDelegate::m_newFolderDelegate)
                           .outlet("m_selectRegionWindow", &SetBackupFolderDelegate::m_selectRegionWindow)
                           .outlet("m_selectRegionDelegate", &SetBackupFolderDelegate::m_selectRegionDelegate)
                           .build();
  wrapperOutlet<ui::ImageView>(info, "m_enterCredentialImage", &CSetBackupFolderDelegate::m_enterCredentialImage, &CGuiImageView::m_pimageView);
  wrapperOutlet<ui::TextField>(info, "m_enterCredentialLabel", &CSetBackupFolderDelegate::m_enterCredentialLabel, &CGuiTextField::m_ptextfield);
  wrapperOutlet<ui::TextField>(info, "m_enterCredentialAddress", &CSetBackupFolderDelegate::m_enterCredentialAddress, &CGuiTextField::m_ptextfield);
  wrapperOutlet<ui::TextField>(info, "m_enterCredentialUsername", &CSetBackupFolderDelegate::m_enterCredentialUsername, &CGuiTextField::m_ptextfield);
  // Password controls are checked as plain ui::TextField but land in the secure wrapper's own
  // pointer, m_pSecureTextField, not in m_ptextfield.
  wrapperOutlet<ui::TextField>(info, "m_enterCredentialPassword", &CSetBackupFolderDelegate::m_enterCredentialPassword, &CGuiSecureTextField::m_pSecureTextField);
  wrapperOutlet<ui::TextField>(info, "m_enterCredentialKey", &CSetBackupFolderDelegate::m_enterCredentialKey, &CGuiTextField::m_ptextfield);
  wrapperOutlet<ui::TextField>(info, "m_enterCredentialPort", &CSetBackupFolderDelegate::m_enterCredentialPort, &CGuiTextField::m_ptextfield);
  wrapperOutlet<ui::Button>(info, "m_enterCredentialDifferentPort", &CSetBackupFolderDelegate::m_enterCredentialDifferentPort, &CGuiButton::m_pbutton);
  wrapperOutlet<ui::Button>(info, "m_enterCredentialSecured", &CSetBackupFolderDelegate::m_enterCredentialSecured, &CGuiButton::m_pbutton);
  wrapperOutlet<ui::Button>(info, "m_privateKeyBrowse", &CSetBackupFolderDelegate::m_privateKeyBrowse, &CGuiButton::m_pbutton);
  wrapperOutlet<ui::Button>(info, "m_usePrivateKey", &CSetBackupFolderDelegate::m_usePrivateKey, &CGuiButton::m_pbutton);
  wrapperOutlet<ui::TextField>(info, "m_privateKeyLabel", &CSetBackupFolderDelegate::m_privateKeyLabel, &CGuiTextField::m_ptextfield);
  wrapperOutlet<ui::TextField>(info, "m_enterCredentialError", &CSetBackupFolderDelegate::m_enterCredentialError, &CGuiTextField::m_ptextfield);
  wrapperOutlet<ui::Button>(info, "m_signup", &CSetBackupFolderDelegate::m_signup, &CGuiButton::m_pbutton);
  wrapperOutlet<ui::TextField>(info, "m_enterCredentialUsernameLabel", &CSetBackupFolderDelegate::m_enterCredentialUsernameLabel, &CGuiTextField::m_ptextfield);
  wrapperOutlet<ui::TextField>(info, "m_enterCredentialPasswordLabel", &CSetBackupFolderDelegate::m_enterCredentialPasswordLabel, &CGuiTextField::m_ptextfield);
  wrapperOutlet<ui::Button>(info, "m_browseManually", &CSetBackupFolderDelegate::m_browseManually, &CGuiButton::m_pbutton);
  wrapperOutlet<ui::TableView>(info, "m_selectStorage", &CSetBackupFolderDelegate::m_selectStorage, &CGuiTableView::m_ptableView);
  wrapperOutlet<ui::TableView>(info, "m_selectProtocol", &CSetBackupFolderDelegate::m_selectProtocol, &CGuiTableView::m_ptableView);
  wrapperOutlet<ui::TabView>(info, "m_tabVew", &CSetBackupFolderDelegate::m_tabVew, &CGuiTabView::m_ptabView);
  wrapperOutlet<ui::Button>(info, "m_ok", &CSetBackupFolderDelegate::m_ok, &CGuiButton::m_pbutton);
  wrapperOutlet<ui::Button>(info, "m_cancel", &CSetBackupFolderDelegate::m_cancel, &CGuiButton::m_pbutton);
  wrapperOutlet<ui::Window>(info, "m_window", &CSetBackupFolderDelegate::m_window, &CGuiWindow::m_pwindow);
  wrapperOutlet<ui::Button>(info, "m_stop", &CSetBackupFolderDelegate::m_stop, &CGuiButton::m_pbutton);
  wrapperOutlet<ui::TextField>(info, "m_createStorageName", &CSetBackupFolderDelegate::m_createStorageName, &CGuiTextField::m_ptextfield);
  wrapperOutlet<ui::TextField>(info, "m_createStorageURL", &CSetBackupFolderDelegate::m_createStorageURL, &CGuiTextField::m_ptextfield);
  wrapperOutlet<ui::TextField>(info, "m_localFolderPath", &CSetBackupFolderDelegate::m_localFolderPath, &CGuiTextField::m_ptextfield);
  wrapperOutlet<ui::TextField>(info, "m_localFolderStatus", &CSetBackupFolderDelegate::m_localFolderStatus, &CGuiTextField::m_ptextfield);
  wrapperOutlet<ui::TableView>(info, "m_usbTableView", &CSetBackupFolderDelegate::m_usbTableView, &CGuiTableView::m_ptableView);
  wrapperOutlet<ui::OutlineView>(info, "m_selectManuallyOutlineView", &CSetBackupFolderDelegate::m_selectManuallyOutlineView, &CGuiOutlineView::m_poutlineView);
  wrapperOutlet<ui::TextField>(info, "m_pathInsideServer", &CSetBackupFolderDelegate::m_pathInsideServer, &CGuiTextField::m_ptextfield);
  wrapperOutlet<ui::Button>(info, "m_newFolder", &CSetBackupFolderDelegate::m_newFolder, &CGuiButton::m_pbutton);
  wrapperOutlet<ui::TextField>(info, "m_selectManuallyStatus", &CSetBackupFolderDelegate::m_selectManuallyStatus, &CGuiTextField::m_ptextfield);
  wrapperOutlet<ui::ProgressIndicator>(info, "m_selectManuallyStatusProgress", &CSetBackupFolderDelegate::m_selectManuallyStatusProgress, &CGuiProgressIndicator::m_progessIndicator);
  wrapperOutlet<ui::ImageView>(info, "m_selectManuallyStatusImage", &CSetBackupFolderDelegate::m_selectManuallyStatusImage, &CGuiImageView::m_pimageView);
  wrapperOutlet<ui::TableView>(info, "m_storageProblems", &CSetBackupFolderDelegate::m_storageProblems, &CGuiTableView::m_ptableView);
  wrapperOutlet<ui::TextField>(info, "m_actionDescription", &CSetBackupFolderDelegate::m_actionDescription, &CGuiTextField::m_ptextfield);
  wrapperOutlet<ui::TextField>(info, "m_storageAddress", &CSetBackupFolderDelegate::m_storageAddress, &CGuiTextField::m_ptextfield);
  wrapperOutlet<ui::TextField>(info, "m_storageUserName", &CSetBackupFolderDelegate::m_storageUserName, &CGuiTextField::m_ptextfield);
  wrapperOutlet<ui::TextField>(info, "m_storagePassword", &CSetBackupFolderDelegate::m_storagePassword, &CGuiSecureTextField::m_pSecureTextField);
  wrapperOutlet<ui::TextField>(info, "m_storageUserNameLabel", &CSetBackupFolderDelegate::m_storageUserNameLabel, &CGuiTextField::m_ptextfield);
  wrapperOutlet<ui::TextField>(info, "m_storagePasswordLabel", &CSetBackupFolderDelegate::m_storagePasswordLabel, &CGuiTextField::m_ptextfield);
  wrapperOutlet<ui::TextField>(info, "m_status", &CSetBackupFolderDelegate::m_status, &CGuiTextField::m_ptextfield);
  wrapperOutlet<ui::Button>(info, "m_shouldEncryptStorage", &CSetBackupFolderDelegate::m_shouldEncryptStorage, &CGuiButton::m_pbutton);
  wrapperOutlet<ui::TextField>(info, "m_encryptionPassword", &CSetBackupFolderDelegate::m_encryptionPassword, &CGuiSecureTextField::m_pSecureTextField);
  wrapperOutlet<ui::TextField>(info, "m_verifyEncryptionPassword", &CSetBackupFolderDelegate::m_verifyEncryptionPassword, &CGuiSecureTextField::m_pSecureTextField);
  wrapperOutlet<ui::Button>(info, "m_encryptFileNames", &CSetBackupFolderDelegate::m_encryptFileNames, &CGuiButton::m_pbutton);
  wrapperOutlet<ui::TextField>(info, "m_createNewStatus", &CSetBackupFolderDelegate::m_createNewStatus, &CGuiTextField::m_ptextfield);
  wrapperOutlet<ui::TextField>(info, "m_checkEncryptionPassword", &CSetBackupFolderDelegate::m_checkEncryptionPassword, &CGuiSecureTextField::m_pSecureTextField);
  wrapperOutlet<ui::TextField>(info, "m_checkStatus", &CSetBackupFolderDelegate::m_checkStatus, &CGuiTextField::m_ptextfield);
  wrapperOutlet<ui::ProgressIndicator>(info, "m_verifyProgress", &CSetBackupFolderDelegate::m_verifyProgress, &CGuiProgressIndicator::m_progessIndicator);
  wrapperOutlet<ui::TextField>(info, "m_oauth2Error", &CSetBackupFolderDelegate::m_oauth2Error, &CGuiTextField::m_ptextfield);
  wrapperOutlet<ui::ImageView>(info, "m_oauthImage", &CSetBackupFolderDelegate::m_oauthImage, &CGuiImageView::m_pimageView);
  wrapperOutlet<ui::TextField>(info, "m_oauthCaption", &CSetBackupFolderDelegate::m_oauthCaption, &CGuiTextField::m_ptextfield);
  // For the two help texts the layout's name and the state's member differ: m_oauthHelp1 fills
  // m_oauthLabel1 and m_oauthHelp2 fills m_oauthLabel2.
  wrapperOutlet<ui::TextField>(info, "m_oauthHelp1", &CSetBackupFolderDelegate::m_oauthLabel1, &CGuiTextField::m_ptextfield);
  wrapperOutlet<ui::TextField>(info, "m_oauthHelp2", &CSetBackupFolderDelegate::m_oauthLabel2, &CGuiTextField::m_ptextfield);
  wrapperOutlet<ui::View>(info, "m_askSupport", &CSetBackupFolderDelegate::m_askSupport, &CGuiView::m_pView);
  wrapperOutlet<ui::TableColumn>(info, "m_selectManuallyOutlineViewNameColumn",
                                 &CSetBackupFolderDelegate::m_selectManuallyOutlineViewNameColumn, &CGuiColumn::m_column);
  wrapperOutlet<ui::TableColumn>(info, "m_selectManuallyOutlineViewTypeColumn",
                                 &CSetBackupFolderDelegate::m_selectManuallyOutlineViewTypeColumn, &CGuiColumn::m_column);

  return info;
}

// Copies by length and not up to a terminator, so a value with a zero byte inside would still come
// over whole.
std::string text(const TString& value) { return std::string(value.c_str(), static_cast<size_t>(value.length())); }

}  // namespace

const ui::ClassInfo& SetBackupFolderDelegate::staticClassInfo() {
  // The table is built once, at the first call, and the same object is returned from then on.
  static const ui::ClassInfo info = makeClassInfo();
  return info;
}

namespace {
// The controller the dialogs register their storages with (registerDialog).
CDPBackupList* g_dialogBackupList = nullptr;
}  // namespace

// Runs when the outlets are connected. The order matters: controls get their delegate and data
// source first, and the state is started last, so that whatever it does to the controls while
// starting already finds this object behind them.
void SetBackupFolderDelegate::awakeFromNib() {
  CSetBackupFolderDelegate& state = m_delegate;
  for (ui::TextField* field :
       {state.m_storageAddress.control(), state.m_storageUserName.control(), state.m_storagePassword.control(),
        state.m_enterCredentialAddress.control(), state.m_createStorageName.control(), state.m_localFolderPath.control()})
    if (field) field->setDelegate(this);
  // These four tables share one set of callbacks, which tell them apart by comparing the table's
  // address with the state's controls. A table added to the layout needs an entry here and a
  // branch in each callback.
  for (CGuiTableView* table :
       {&state.m_selectProtocol, &state.m_selectStorage, &state.m_usbTableView, &state.m_storageProblems}) {
    table->setDataSource(this);
    table->setDelegate(this);
  }
  // The double click is bound by name, so the string has to equal the action registered in
  // makeClassInfo.
  if (ui::TableView* problems = state.m_storageProblems.control()) problems->setDoubleAction("showProblemInfo:");
  // The folder tree takes its rows from the outline data source, but its selection changes arrive
  // in tableViewSelectionDidChange like those of the tables.
  if (ui::OutlineView* outline = state.m_selectManuallyOutlineView.control()) {
    outline->setOutlineDataSource(this);
    outline->setDelegate(this);
  }
  state.m_pfilesystemFeedback = this;
  // The help page is the maker's; without one there is no support button to press.
  SMakerSettings maker;
  // When the settings cannot be read, m_supportPage keeps the value it had, which is empty unless
  // someone set it before.
  if (readMakerSettings(maker)) m_supportPage = maker.storageHelpPage;
  if (ui::View* panel = state.m_askSupport.control())
    if (ui::View* button = panel->findViewWithIdentifier("askSupportButton")) button->setHidden(m_supportPage.empty());
  // An observer that is already there is kept, so waking twice does not register two. The name
  // "updateUSB" has no colon, and it must match the action name in makeClassInfo exactly.
  if (!m_usbChanged) {
    EErrorCode status;
    m_usbChanged = EnvironmentChanged::environmentChanged(this, "updateUSB", status);
  }
  // The pages are turned by the dialog's buttons only.
  if (ui::TabView* tabs = state.m_tabVew.control()) tabs->setTabless(true);
  // The list is handed over here, so a dialog gets whatever g_dialogBackupList holds when its
  // layout wakes, not what it held when the maker was registered.
  state.awake(this, g_dialogBackupList);
  // The kinds list reports no rows until the mode is kSetupModeKinds, so it is reloaded only after
  // the state has started.
  state.m_selectProtocol.reloadData();
}

// The observer is told to stop before it is destroyed. The pointer is empty afterwards, so a
// second call, or one with no observer made, does nothing.
void SetBackupFolderDelegate::windowWillClose() {
  if (m_usbChanged) m_usbChanged->invalidate();
  m_usbChanged.reset();
}

// The maker captures nothing and the list sits in a global beside it. That way forgetBackupList
// can withdraw the list while the maker stays registered, and the dialog can still be shown
// without one.
void SetBackupFolderDelegate::registerDialog(CDPBackupList* backupList) {
  g_dialogBackupList = backupList;
  SelectBackupFolderHolder::setDialogMaker([] { return std::make_shared<SetBackupFolderDelegate>(); });
}

void SetBackupFolderDelegate::forgetBackupList(CDPBackupList* backupList) {
  // Only the list now registered is withdrawn: if A was replaced by B, a late call for A leaves B
  // in place.
  if (g_dialogBackupList == backupList) g_dialogBackupList = nullptr;
}

TString SetBackupFolderDelegate::alreadyAddedUrl() {
  // The flag decides and not the text, so a URL present in the state without m_storageAlreadyAdded
  // is not reported.
  return m_delegate.m_storageAlreadyAdded ? m_delegate.m_alreadyAddedUrl : TString();
}

// The holder can reach the dialog only once its layout is loaded, so both flags arrive after
// awakeFromNib; the start of the state cannot depend on them.
void SetBackupFolderDelegate::setSelectMode(bool newStorage, bool anotherComputer) {
  m_delegate.m_addNewStorage = newStorage;
  m_delegate.m_anotherComputerIncluded = anotherComputer;
}

void SetBackupFolderDelegate::setupPath(const TString& path, const TString& user, const TString& password) {
  m_delegate.m_storageAddress.setText(path);
  m_delegate.m_storageUserName.setText(user);
  m_delegate.m_storagePassword.setText(password);
  // The state is told of the new address by hand, the same way controlTextDidChange reports
  // typing. All three fields are filled by then, so the state can read the login along with the
  // address.
  m_delegate.textChanged(m_delegate.m_storageAddress.object());
  // Set after textChanged, so that call still runs with the earlier value of the flag.
  m_delegate.m_resetup = true;
}

void SetBackupFolderDelegate::cancel(ui::Object*) { m_delegate.back(); }

void SetBackupFolderDelegate::enterCredentialSecured(ui::Object*) {
  // Only state 1 counts as secured. The flag is stored before validateAddress runs, so that call
  // finds the new setting.
  m_delegate.m_secured = m_delegate.m_enterCredentialSecured.state() == 1;
  m_delegate.validateAddress();
}

void SetBackupFolderDelegate::enterCredentialPort(ui::Object*) {
  // Only the field's enabled state follows the box; no port text is cleared or filled in here.
  m_delegate.m_enterCredentialPort.enable(m_delegate.m_enterCredentialDifferentPort.state() == 1);
}

void SetBackupFolderDelegate::oauth2Button(ui::Object*) { m_delegate.startOAuth2(); }

// Pressing Stop only raises a flag. The running operation ends when it next looks at
// m_stopOperation, not within this call.
void SetBackupFolderDelegate::stop(ui::Object*) { m_delegate.m_stopOperation = true; }

void SetBackupFolderDelegate::ok(ui::Object*) { m_delegate.ok(); }

void SetBackupFolderDelegate::selectManually(ui::Object*) { m_delegate.selectManually(); }

void SetBackupFolderDelegate::controlTextDidChange(ui::TextField& field) { m_delegate.textChanged(&field); }

// The count and the text of a row are asked for separately, so the conditions here must agree with
// those in objectValue. Found storages and drives use max(1, size): three storages give three
// rows, while none gives one row for the "not found" text. On another page the count is 0, even if
// the list still has entries.
int32_t SetBackupFolderDelegate::numberOfRowsInTableView(ui::TableView& table) {
  const CSetBackupFolderDelegate& s = m_delegate;
  if (&table == s.m_selectProtocol.control())
    return s.m_mode == kSetupModeKinds ? storagekindlist::kStorageKindCount : 0;
  if (&table == s.m_selectStorage.control())
    return s.m_mode == kSetupModeFoundStorages ? std::max<int32_t>(1, static_cast<int32_t>(s.m_storages.size())) : 0;
  if (&table == s.m_usbTableView.control())
    return s.m_mode == kSetupModeDrives ? std::max<int32_t>(1, static_cast<int32_t>(s.m_usbVolumes.size())) : 0;
  // The problems list has no mode test, so its rows follow m_problems on whatever page the dialog
  // is.
  if (&table == s.m_storageProblems.control()) return static_cast<int32_t>(s.m_problems.count());
  return 0;
}

std::string SetBackupFolderDelegate::objectValue(ui::TableView& table, ui::TableColumn&, int32_t row) {
  const CSetBackupFolderDelegate& s = m_delegate;
  // Checked before the cast, because -1 as a size_t would become a huge index.
  if (row < 0) return std::string();
  const size_t index = static_cast<size_t>(row);
  if (&table == s.m_selectProtocol.control() && s.m_mode == kSetupModeKinds)
    return text(storagekindlist::protocolTitle(row));
  if (&table == s.m_selectStorage.control() && s.m_mode == kSetupModeFoundStorages) {
    // This text fills the single row that numberOfRowsInTableView reports for an empty list; the
    // drives below do the same.
    if (s.m_storages.empty()) return "Backup storage not found";
    // A row past the end gives an empty text instead of a read outside the vector.
    return index < s.m_storages.size() ? text(s.m_storages[index].m_title) : std::string();
  }
  if (&table == s.m_usbTableView.control() && s.m_mode == kSetupModeDrives) {
    if (s.m_usbVolumes.empty()) return "External volumes not found";
    if (index >= s.m_usbVolumes.size()) return std::string();
    const std::string path = text(s.m_usbVolumes[index]);
    // Shows the last component of the mount path. For "/Volumes/STICK" the last slash is at 8, so
    // the text from 9 on, "STICK", remains; a path without a slash is shown whole.
    return path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
  }
  if (&table == s.m_storageProblems.control() && index < s.m_problems.count())
    return text(s.m_problems[index].m_title);
  return std::string();
}

// Called for the tables and the folder tree alike, also when a selection is cleared, in which case
// the row is negative. Each branch therefore checks the range before it stores a choice.
void SetBackupFolderDelegate::tableViewSelectionDidChange(ui::TableView& table) {
  CSetBackupFolderDelegate& s = m_delegate;
  const int32_t row = table.selectedRow();
  if (&table == s.m_selectProtocol.control()) {
    // A cleared selection leaves m_protocolIndex alone, so the kind chosen last stays in force.
    if (s.m_mode == kSetupModeKinds && row >= 0 && row < storagekindlist::kStorageKindCount) s.m_protocolIndex = row;
  } else if (&table == s.m_selectStorage.control()) {
    if (s.m_mode != kSetupModeFoundStorages) return;
    // The only row is then the "not found" text, which can be clicked but is no storage, so OK is
    // disabled.
    if (s.m_storages.empty()) {
      s.m_ok.enable(false);
      return;
    }
    // With storages listed one of them is always selected: clearing the selection puts it back on
    // the first. If selectRow reports here again, row 0 is in range and takes the other branch, so
    // this does not go round in circles.
    if (row < 0 || row >= static_cast<int32_t>(s.m_storages.size())) {
      s.m_selectedStorage = 0;
      s.m_selectStorage.selectRow(0);
    } else {
      s.m_selectedStorage = row;
    }
    // The index is valid here, since the list is not empty and both branches above leave
    // m_selectedStorage within it.
    s.m_ok.setTitle(s.m_storages[static_cast<size_t>(s.m_selectedStorage)].m_encrypted ? "Next" : "Add storage");
  } else if (&table == s.m_selectManuallyOutlineView.control()) {
    checkSelectedFolder();
  } else if (&table == s.m_usbTableView.control()) {
    // With no drives the size is 0, so a click on the "not found" row fails the test and m_usbPath
    // stays unchanged. The path is stored and not the row number, which could mean another drive
    // once the list is refreshed.
    if (s.m_mode == kSetupModeDrives && row >= 0 && row < static_cast<int32_t>(s.m_usbVolumes.size()))
      s.m_usbPath = s.m_usbVolumes[static_cast<size_t>(row)];
  }
}
