/*
 * Runs the dialog that adds a backup storage, as a set of pages with m_mode as the current one.
 * setMode prepares a page, ok moves forward and back returns with the typed values kept. Share,
 * drive and local-folder kinds are completed on one location page; the other kinds go through
 * credentials, the found storages and a new name. Slow work is done by a CSetupThread that
 * waitForWorker waits for, and a false answer leaves the user on the same page. The dialog ends
 * through registerStorage, alreadyRegistered or a Cancel on the first page.
 */
#include "app/shell/CSetBackupFolderDelegate.h"

#include <memory>

#include "app/shell/CCheckStorageThread.h"
#include "app/shell/CCreateStorageThread.h"
#include "app/shell/CListRegionsThread.h"
#include "app/shell/COAuth2Thread.h"
#include "app/shell/CStorageExistThread.h"
#include "app/shell/CStorageProblemsThread.h"
#include "app/shell/setupwait.h"
#include "app/shell/storagekindlist.h"
#include "app/ui/messageboxes.h"
#include "engine/jobs/CBackupList.h"
#include "filesystem/CBaseFileSystem.h"
#include "filesystem/createFileSystem.h"
#include "foundation/CStorageLocation.h"
#include "foundation/EErrorCode.h"
#include "foundation/storageurl.h"
#include "foundation/systeminfo.h"
#include "storage/cloud/providerPresets.h"

namespace {

// One row of the table below. A new mode needs its own row, as setMode returns before preparing a
// page it cannot find here.
struct SModePage {
  int32_t mode;
  int32_t tab;
  const char* ok;
  const char* cancel;
};

// Each page's tab and the titles of OK and Cancel on it. No page uses tab 0.
constexpr SModePage kPages[] = {
    {kSetupModeShare, 10, "Next", "Back"},
    {kSetupModeNewStorage, 1, "Add storage", "Back"},
    {kSetupModeStoragePassword, 2, "Add storage", "Back"},
    {kSetupModeKinds, 3, "Next", "Cancel"},
    {kSetupModeCredentials, 4, "Next", "Back"},
    {kSetupModeFoundStorages, 5, "Next", "Back"},
    {kSetupModeBrowse, 6, "Next", "Back"},
    {kSetupModeNewName, 7, "Next", "Back"},
    {kSetupModeLocalFolder, 8, "Next", "Back"},
    {kSetupModeDrives, 9, "Next", "Back"},
    {kSetupModeProblems, 11, "Next", "Back"},
    {kSetupModeSignIn, 12, "Next", "Back"},
};

// Null for a mode without a row, which setMode takes as nothing to show.
const SModePage* pageOf(int32_t mode) {
  for (const SModePage& page : kPages)
    if (page.mode == mode) return &page;
  return nullptr;
}

// These kinds get their credentials through a browser consent page: showSignInPage words 8 as
// Google Cloud, 2 as Google Drive and the remaining 3 as Dropbox.
bool isSignInKind(int32_t kind) { return kind == 2 || kind == 3 || kind == 8; }

// The kinds whose found-storages page offers browsing the server.
bool browsesServer(int32_t kind) { return kind == 2 || kind == 3 || kind == 5 || kind == 6 || kind == 7 || kind == 9; }

// The page a kind's location is completed on: the share, drive and local-folder pages.
int32_t locationPageOf(int32_t kind) {
  switch (kind) {
    case 4: return kSetupModeShare;
    case 1: return kSetupModeDrives;
    case 0: return kSetupModeLocalFolder;
    // 0 means the kind has no such page; back then takes the route through the credentials pages.
    default: return 0;
  }
}

}  // namespace

CSetBackupFolderDelegate::CSetBackupFolderDelegate() = default;

// The tree's command loses its owner before the tree goes, so nothing that runs during its
// teardown finds a half-destroyed dialog through that pointer.
CSetBackupFolderDelegate::~CSetBackupFolderDelegate() {
  if (m_pfpStorageListTree) m_pfpStorageListTree->m_command.owner = nullptr;
  m_pfpStorageListTree.reset();
}

// Works once: a later call returns at once and leaves the first owner and list in place. Either
// may be null, and the methods that use them check for it.
void CSetBackupFolderDelegate::awake(ISetBackupFolderOwner* owner, CDPBackupList* backupList) {
  if (m_awaked) return;
  m_awaked = true;
  m_powner = owner;
  m_pbackupList = backupList;
  m_resetup = false;
  m_protocolIndex = 0;
  m_secured = true;
  m_addNewStorage = true;
  setMode(kSetupModeKinds, false);
}

// Resets the shared buttons first, then lets the page change them, so no state of the page before
// carries over. `keepValues` is true when back returns to a page and false when a page is entered
// afresh, which clears its fields.
void CSetBackupFolderDelegate::setMode(int32_t mode, bool keepValues) {
  m_mode = mode;
  m_browseManually.show(false);
  m_newFolder.show(false);
  m_ok.enable(true);
  // The browse page enlarges the window; going to any other page brings back the size saved in
  // m_size.
  if (mode != kSetupModeBrowse && m_sizeChanged) {
    m_window.setSize(m_size);
    m_sizeChanged = false;
  }
  const SModePage* page = pageOf(mode);
  if (!page) return;
  m_tabVew.showPage(page->tab);
  m_ok.setTitle(page->ok);
  m_cancel.setTitle(page->cancel);
  switch (mode) {
    case kSetupModeShare:
      m_actionDescription.setText(
          m_addNewStorage ? "Select the place where your backup will be stored by pressing the \"Choose Storage\" "
                            "button. You can also enter the location manually."
                          : "Select the place where your backup from another computer will be stored by pressing the "
                            "\"Choose Storage\" button. You can also enter the location manually.");
      // A fresh share page starts with OK disabled, and textChanged can enable it as the fields
      // are filled. Going back keeps both the texts and an enabled OK.
      if (!keepValues) {
        m_ok.enable(false);
        m_storageAddress.setText("");
        m_storageUserName.setText("");
        m_storagePassword.setText("");
      }
      break;
    case kSetupModeNewStorage:
      m_createNewStatus.setText("");
      // Encryption starts switched off, so the fields that depend on it start disabled too.
      m_shouldEncryptStorage.setState(0);
      m_encryptionPassword.enable(false);
      m_verifyEncryptionPassword.enable(false);
      m_encryptFileNames.enable(false);
      break;
    case kSetupModeStoragePassword:
      m_checkStatus.setText("");
      break;
    case kSetupModeKinds:
      // Choosing a kind starts over, so an earlier finding that the storage was already added is
      // dropped.
      m_storageAlreadyAdded = false;
      m_alreadyAddedUrl = TString();
      break;
    case kSetupModeCredentials:
      showCredentialsPage(keepValues);
      break;
    case kSetupModeFoundStorages:
      m_browseManually.show(browsesServer(m_protocolIndex));
      m_selectStorage.reloadData();
      // The list shows one row saying so when nothing was found; OK needs a storage.
      m_ok.enable(!m_storages.empty());
      break;
    case kSetupModeBrowse:
      showBrowsePage();
      break;
    case kSetupModeNewName:
      if (!keepValues) {
        // The URL is shown without a name at first; textChanged updates it while the name is
        // typed.
        m_createStorageName.setText("");
        m_createStorageURL.setText(composeStorageUrl(m_enterCredentialAddress.text(),
                                                     m_enterCredentialDifferentPort.state() == 1,
                                                     static_cast<int32_t>(m_enterCredentialPort.number()), TString()));
      }
      break;
    case kSetupModeLocalFolder:
      m_ok.enable(false);
      if (!keepValues) m_localFolderPath.setText("");
      m_localFolderStatus.setText("");
      // Treats the field as just edited, so that a path kept from an earlier visit is judged
      // again. OK is disabled before this call, because the judgement starts from its current
      // state.
      textChanged(m_localFolderPath.object());
      break;
    case kSetupModeDrives:
      updateUsb();
      break;
    case kSetupModeSignIn:
      showSignInPage();
      break;
    default:
      break;
  }
}

// Labels come from the provider's preset where there is one, otherwise from the kind. With
// `keepValues` the typed entries stay, while the labels, the icon and the checked address are
// still refreshed.
void CSetBackupFolderDelegate::showCredentialsPage(bool keepValues) {
  const SProviderPreset* preset = providerPresetForKind(m_protocolIndex);
  m_enterCredentialUsernameLabel.setText(preset ? preset->userLabel
                                                : TString(m_protocolIndex == 8 ? "Project Id:" : "Username:"));
  m_enterCredentialPasswordLabel.setText(preset ? preset->keyLabel : TString("Password:"));
  m_browseManually.show(true);
  m_enterCredentialImage.setImage(storagekindlist::protocolIcon(m_protocolIndex).c_str());
  m_enterCredentialLabel.setText(storagekindlist::protocolDescription(m_protocolIndex));
  if (!keepValues) {
    m_secured = true;
    const TString address = storagekindlist::protocolDefaultUrl(m_protocolIndex, true);
    m_enterCredentialAddress.setText(address);
    // The checked address starts out equal to the one shown; later steps build their URLs from it.
    m_enterCredentialValidAddress = address;
    m_enterCredentialPort.setNumber(storagekindlist::protocolDefaultPort(m_protocolIndex));
    m_enterCredentialDifferentPort.setState(0);
    m_enterCredentialSecured.setState(1);
    m_enterCredentialSecured.show(m_protocolIndex == 7 || m_protocolIndex == 9);
    m_usePrivateKey.setState(0);
    m_usePrivateKey.show(m_protocolIndex == 5);
    m_signup.show(preset && !preset->signUpUrl.isEmpty());
    // Matches the unchecked box for a different port set above.
    m_enterCredentialPort.enable(false);
    m_enterCredentialKey.setText("");
    m_enterCredentialUsername.setText("");
    m_enterCredentialPassword.setText("");
    // The box was unchecked just above, so a fresh page shows the password field and hides the
    // private key controls.
    const bool key = m_usePrivateKey.state() == 1;
    m_enterCredentialKey.show(key);
    m_privateKeyLabel.show(key);
    m_privateKeyBrowse.show(key);
    m_enterCredentialPassword.show(!key);
    m_enterCredentialPasswordLabel.show(!key);
  }
  m_enterCredentialError.setText("");
  // Runs for kept values too, so that m_enterCredentialValidAddress agrees with the text on show.
  validateAddress();
}

void CSetBackupFolderDelegate::showBrowsePage() {
  m_ok.enable(false);
  m_selectManuallyStatusProgress.show(true);
  m_selectManuallyStatusProgress.start();
  m_selectManuallyStatus.show(false);
  m_selectManuallyStatusImage.setImage("NSStatusNone");
  m_selectManuallyStatusImage.show(false);
  m_pathInsideServer.setText(composeStorageUrl(m_enterCredentialAddress.text(),
                                               m_enterCredentialDifferentPort.state() == 1,
                                               static_cast<int32_t>(m_enterCredentialPort.number()), TString()));
  // The folder tree itself comes with the remote-folder browser, which gives the outline its source.
  if (ui::OutlineView* outline = m_selectManuallyOutlineView.control()) {
    outline->reloadData();
    // Expanding needs a data source, so this is skipped while no tree is attached.
    if (outline->outlineDataSource()) outline->expandItem(nullptr, false);
  }
  // m_sizeChanged keeps a second visit from enlarging the window again and from saving the
  // enlarged size as the normal one. A window of 600 by 400 becomes 960 by 560, and 600 by 400 is
  // what setMode restores.
  if (!m_sizeChanged) {
    const ui::Rect frame = m_window.frame();
    m_size = CGuiSize{static_cast<float>(frame.width), static_cast<float>(frame.height)};
    m_window.setSize(CGuiSize{static_cast<float>(frame.width * 1.6), static_cast<float>(frame.height * 1.4)});
    m_sizeChanged = true;
    if (m_selectManuallyOutlineView.control()) m_window.focus(m_selectManuallyOutlineView.control());
  }
  m_newFolder.show(true);
  m_newFolder.enable(false);
}

void CSetBackupFolderDelegate::showSignInPage() {
  m_oauthImage.setImage(storagekindlist::protocolIcon(m_protocolIndex).c_str());
  static const char kGoogleHelp[] =
      "The Tessaly launches a browser, where you may log in with you Google account and allow Tessaly access to the "
      "data.";
  if (m_protocolIndex == 8) {
    m_oauthCaption.setText("Backup to a Google Cloud");
    m_oauthLabel1.setText(
        "Before Tessaly can access your Google Cloud account, it must obtain an access token that grants access. ");
    m_oauthLabel2.setText(kGoogleHelp);
  } else if (m_protocolIndex == 2) {
    m_oauthCaption.setText("Backup to a Google Drive");
    m_oauthLabel1.setText(
        "Before Tessaly can access your Google Drive account, it must obtain an access token that grants access. ");
    m_oauthLabel2.setText(kGoogleHelp);
  } else {
    m_oauthCaption.setText("Backup to a Dropbox");
    m_oauthLabel1.setText(
        "Before Tessaly can access your Dropbox account, it must obtain an access token that grants access. ");
    m_oauthLabel2.setText(
        "The Tessaly launches a browser, where you may log in with you Dropbox account and allow Tessaly access to "
        "the data.");
  }
}

// Undoes offerSupport. The height is also taken off m_size, or the size restored after the browse
// page would still include the panel. Does nothing when the panel is not in the window.
void CSetBackupFolderDelegate::removeSupportPanel() {
  if (!m_askEnabled) return;
  const float height = m_window.removeBottomView(m_askSupport);
  m_size.height -= height;
  m_askEnabled = false;
}

// On the first page the button reads "Cancel" and closes the dialog. Elsewhere the support panel
// is removed first, since it belongs to an error of the page being left.
void CSetBackupFolderDelegate::back() {
  if (m_mode == kSetupModeKinds) {
    closeDialog();
    return;
  }
  removeSupportPanel();
  int32_t previous = 0;
  switch (m_mode) {
    case kSetupModeShare:
    case kSetupModeLocalFolder:
    case kSetupModeDrives:
    case kSetupModeSignIn:
      previous = kSetupModeKinds;
      break;
    case kSetupModeCredentials:
      // The credentials of a sign-in kind were reached through the consent page, so that is where
      // Back leads.
      previous = isSignInKind(m_protocolIndex) ? kSetupModeSignIn : kSetupModeKinds;
      break;
    case kSetupModeFoundStorages:
      previous = kSetupModeCredentials;
      break;
    case kSetupModeBrowse:
      // The remote-folder tree goes with the page; its workers end before it does.
      m_pfpStorageListTree.reset();
      previous = kSetupModeCredentials;
      break;
    case kSetupModeStoragePassword:
      previous = locationPageOf(m_protocolIndex);
      // The password page has two ways in for server kinds: straight from the typed address, when
      // that is itself an encrypted storage, or from a row of the found storages. okServerPage
      // notes which in m_verifyPasswordDirect.
      if (!previous) previous = m_verifyPasswordDirect ? kSetupModeCredentials : kSetupModeFoundStorages;
      break;
    case kSetupModeNewStorage:
    case kSetupModeProblems:
      previous = locationPageOf(m_protocolIndex);
      if (!previous) previous = kSetupModeNewName;
      break;
    case kSetupModeNewName:
      previous = kSetupModeFoundStorages;
      break;
    default:
      break;
  }
  // The previous page reappears with what was typed there.
  setMode(previous, true);
}

// Takes the panel and the tree out and detaches the outline and tables from their delegates and
// data sources before the modal loop ends, so that the views hold no pointers to them afterwards.
void CSetBackupFolderDelegate::closeDialog() {
  removeSupportPanel();
  m_pfpStorageListTree.reset();
  if (ui::OutlineView* outline = m_selectManuallyOutlineView.control()) {
    outline->setDelegate(nullptr);
    outline->setOutlineDataSource(nullptr);
  }
  for (CGuiTableView* table : {&m_usbTableView, &m_selectProtocol, &m_selectStorage}) {
    table->setDelegate(nullptr);
    table->setDataSource(nullptr);
  }
  if (ui::Button* cancel = m_cancel.control()) cancel->setKeyEquivalent("");
  m_window.endModal();
}

// Has the owner refresh the volumes, then makes sure that a valid row is selected and m_usbPath
// matches it. With row 3 selected and the list down to 2 volumes, row 0 is selected instead. An
// empty list disables OK on the drives page.
void CSetBackupFolderDelegate::updateUsb() {
  if (m_powner) m_powner->updateUsb(m_usbVolumes);
  m_usbTableView.reloadData();
  const bool any = !m_usbVolumes.empty();
  // The mode is checked because OK is shared, and another page may have its own reason to keep it
  // off.
  if (m_mode == kSetupModeDrives) m_ok.enable(any);
  if (!any) return;
  int32_t row = m_usbTableView.selectedRow();
  // A selection left behind by a longer list counts as none.
  if (row < 0 || row >= static_cast<int32_t>(m_usbVolumes.size())) {
    m_usbTableView.selectRow(0);
    row = 0;
  }
  m_usbPath = m_usbVolumes[static_cast<size_t>(row)];
}

// The error and address are remembered on every call, even when no panel is shown. The panel
// itself is added once, and just when asking for support is enabled.
void CSetBackupFolderDelegate::offerSupport(const TString& address, const TString& error) {
  m_rememberError = error;
  m_rememberProtocol = address;
  if (!m_enableAskSupport || m_askEnabled) return;
  ui::Window* window = m_window.control();
  // The layout holds the panel while it is out of the window; the content view holds it while in.
  std::shared_ptr<ui::View> panel =
      m_askSupport.control() ? std::static_pointer_cast<ui::View>(m_askSupport.control()->weak_from_this().lock())
                             : nullptr;
  if (!panel || !window) return;
  ui::View* content = window->contentView();
  const double height = panel->frame().height;
  const ui::Rect frame = window->frame();
  m_window.setSize(CGuiSize{static_cast<float>(frame.width), static_cast<float>(frame.height + height)});
  // The layer lays out nothing by itself: the page's views move up over the new strip by hand.
  for (const auto& subview : content->subviews()) {
    ui::Rect moved = subview->frame();
    moved.y += height;
    subview->setFrame(moved);
  }
  const ui::Rect contentFrame = content->frame();
  panel->setFrame(ui::Rect{contentFrame.x, contentFrame.y, contentFrame.width, height});
  panel->setHidden(false);
  // Added after the loop, or the panel would be moved up together with the page's own views.
  content->addSubview(panel);
  // Keeps the saved size in step, so that restoring it after the browse page leaves room for the
  // panel.
  m_size.height += static_cast<float>(height);
  m_askEnabled = true;
}

// Asks for a consent address, opens it in the browser and waits for the sign-in to finish. Each
// failure is shown on the page and offered to support, and leaves the dialog where it is.
bool CSetBackupFolderDelegate::startOAuth2() {
  auto* signIn = new COAuth2Thread();
  // `worker` owns the thread; the raw pointer is kept to reach the members of the derived type,
  // and it is read after the wait just when that returned true. The other workers follow the same
  // pattern.
  std::unique_ptr<CSetupThread> worker(signIn);
  signIn->m_protocolIndex = m_protocolIndex;
  signIn->m_onRun = m_onWorkerRun;
  TString consentUrl, message;
  if (!signIn->requestConsent(consentUrl, message)) {
    offerSupport(consentUrl, message);
    m_oauth2Error.setText(message);
    return false;
  }
  EErrorCode status;
  openUrl(consentUrl, status);
  if (status.m_level >= 2) {
    offerSupport(consentUrl, status.m_message);
    m_oauth2Error.setText(status.m_message);
    return false;
  }
  m_oauth2Error.setText("");
  if (!waitForWorker(worker)) return false;
  if (!signIn->m_ok) {
    offerSupport(consentUrl, signIn->m_error);
    m_oauth2Error.setText(signIn->m_error);
    return false;
  }
  recordUserAction(TString("storage select=%i", m_protocolIndex));
  // The page has to be set first: entered afresh it clears the user and password fields, which
  // would wipe out the values filled in below.
  setMode(kSetupModeCredentials, false);
  m_enterCredentialUsername.setText(signIn->m_user);
  m_enterCredentialPassword.setText(signIn->m_password);
  return true;
}

// True when the address can be used as it stands or has been given a region; false when the wait
// was stopped or the regions could not be listed.
bool CSetBackupFolderDelegate::ensureRegion() {
  const SStorageLocationFields fields = locationFields();
  const TString url = composeStorageUrl(m_enterCredentialValidAddress, fields.differentPort, fields.port, TString());
  const CStorageLocation location(url);
  EErrorCode status;
  // Created to learn what the storage can do, and destroyed and deleted before any region is asked
  // for.
  CBaseFileSystem* fileSystem = createFileSystem(location, status);
  // A region is needed when the file system has regions and the address does not name one yet.
  const bool needsRegion =
      status.isSuccess() && (fileSystem->capabilities() & fs_regions) != 0 && location.region().isEmpty();
  EErrorCode ending;
  fileSystem->destroy(ending);
  delete fileSystem;
  if (!needsRegion) return true;
  auto* lister = new CListRegionsThread();
  lister->m_url = url;
  lister->m_user = m_enterCredentialUsername.text();
  lister->m_password = passwordText();
  lister->m_onRun = m_onWorkerRun;
  std::unique_ptr<CSetupThread> worker(lister);
  if (!waitForWorker(worker, false)) {
    m_enterCredentialError.setText("");
    return false;
  }
  if (!lister->m_ok) {
    offerSupport(url, lister->m_error);
    m_enterCredentialError.setText(lister->m_error);
    return false;
  }
  // With no region or a single one there is nothing to choose, and the address stays as it is.
  if (lister->m_regions.size() < 2) return true;
  const TString region = m_powner ? m_powner->askRegion(lister->m_regions) : TString();
  const TString& valid = m_enterCredentialValidAddress;
  // The region goes behind the server, after a quote: server "host" and region "eu" give
  // "host'eu", followed by the path. textBeforeQuote keeps an older region from staying in front
  // of the new one.
  const TString withRegion =
      urlScheme(valid) + textBeforeQuote(urlServer(valid)) + TString("'") + region + urlPath(valid);
  // The checked address and the visible field change together, so later calls of locationFields
  // see the region in both.
  m_enterCredentialValidAddress = withRegion;
  m_enterCredentialAddress.setText(withRegion);
  return true;
}

// The region comes first because it changes the address the tree is built from. The old tree is
// dropped before its successor is made, and the new one exists before setMode, whose page reloads
// the outline.
void CSetBackupFolderDelegate::selectManually() {
  if (!ensureRegion()) return;
  m_pfpStorageListTree.reset();
  const SStorageLocationFields fields = locationFields();
  // The same rule as every storage URL of the dialog: no login, the port when asked for, no lone "/".
  const TString full = composeStorageUrl(m_enterCredentialValidAddress, fields.differentPort, fields.port, TString());
  const TString root = urlScheme(full) + urlServer(full);
  m_pfpStorageListTree = std::make_unique<CFPStorageListTree>(m_pfilesystemFeedback, m_pappHandBacks, root,
                                                              m_enterCredentialUsername.text(), passwordText(), full);
  setMode(kSetupModeBrowse, false);
}

// A snapshot of the controls for the free functions that hold the address rules. They change the
// copy, so a caller has to write the results back to the controls itself.
SStorageLocationFields CSetBackupFolderDelegate::locationFields() const {
  SStorageLocationFields fields;
  fields.protocolIndex = m_protocolIndex;
  fields.secured = m_secured;
  fields.localFolderPath = m_localFolderPath.text();
  fields.usbPath = m_usbPath;
  fields.storageAddress = m_storageAddress.text();
  fields.storageUserName = m_storageUserName.text();
  fields.storagePassword = m_storagePassword.text();
  fields.enterCredentialAddress = m_enterCredentialAddress.text();
  fields.enterCredentialValidAddress = m_enterCredentialValidAddress;
  fields.enterCredentialUsername = m_enterCredentialUsername.text();
  fields.enterCredentialPassword = m_enterCredentialPassword.text();
  fields.usePrivateKey = m_usePrivateKey.state() == 1;
  fields.enterCredentialKey = m_enterCredentialKey.text();
  fields.differentPort = m_enterCredentialDifferentPort.state() == 1;
  fields.port = static_cast<int32_t>(m_enterCredentialPort.number());
  fields.createStorageName = m_createStorageName.text();
  fields.createStorageURL = m_createStorageURL.text();
  fields.okEnabled = m_ok.isEnabled();
  return fields;
}

void CSetBackupFolderDelegate::textChanged(const ui::Object* control) {
  // All six watched fields must have m_userChange set, otherwise the change is ignored.
  if (!m_storageAddress.m_userChange || !m_storageUserName.m_userChange || !m_storagePassword.m_userChange ||
      !m_enterCredentialAddress.m_userChange || !m_createStorageName.m_userChange || !m_localFolderPath.m_userChange)
    return;
  ELocationField field = ELocationField::other;
  if (!control) return;
  if (control == m_storageAddress.object())
    field = ELocationField::storageAddress;
  else if (control == m_storageUserName.object())
    field = ELocationField::storageUserName;
  else if (control == m_storagePassword.object())
    field = ELocationField::storagePassword;
  else if (control == m_enterCredentialAddress.object())
    field = ELocationField::enterCredentialAddress;
  else if (control == m_createStorageName.object())
    field = ELocationField::createStorageName;
  else if (control == m_localFolderPath.object())
    field = ELocationField::localFolderPath;
  // A control that is not one of the watched fields ends here, with nothing changed.
  if (field == ELocationField::other) return;
  SStorageLocationFields fields = locationFields();
  // The leading "::" picks the free function; without it the call would mean this method. Its
  // answer names the one control to update.
  switch (::textChanged(fields, field)) {
    case ELocationChange::okEnabled:
      m_ok.enable(fields.okEnabled);
      break;
    case ELocationChange::enterCredentialAddress:
      m_enterCredentialAddress.setText(fields.enterCredentialAddress);
      break;
    case ELocationChange::createStorageURL:
      m_createStorageURL.setText(fields.createStorageURL);
      break;
    case ELocationChange::nothing:
      break;
  }
  // Copied back whatever the answer was, because the checked address can change without a control
  // having to.
  m_enterCredentialValidAddress = fields.enterCredentialValidAddress;
}

// The field is rewritten just when the rule says that its text changed, while the checked address
// is taken over in both cases.
void CSetBackupFolderDelegate::validateAddress() {
  SStorageLocationFields fields = locationFields();
  if (::validateAddress(fields)) m_enterCredentialAddress.setText(fields.enterCredentialAddress);
  m_enterCredentialValidAddress = fields.enterCredentialValidAddress;
}

void CSetBackupFolderDelegate::currentLocation(TString& url, TString& user, TString& password) const {
  ::currentLocation(locationFields(), url, user, password);
}

TString CSetBackupFolderDelegate::passwordText() const { return ::passwordText(locationFields()); }

// Gives the wait the buttons, the progress display and the stop control. Returns false when the
// wait was stopped, and callers then must not read the worker's results. `hideBrowseButton` adds
// the browse button to the ones the wait handles.
bool CSetBackupFolderDelegate::waitForWorker(std::unique_ptr<CSetupThread>& worker, bool hideBrowseButton) {
  SSetupWaitControls controls;
  controls.window = &m_window;
  controls.buttons = {&m_ok, &m_cancel};
  if (hideBrowseButton) controls.buttons.push_back(&m_browseManually);
  controls.progress = &m_verifyProgress;
  controls.stop = &m_stop;
  controls.stopFlag = &m_stopOperation;
  // A starter set on the dialog replaces the worker's own way of being started.
  if (worker && m_workerStarter) worker->m_starter = m_workerStarter;
  return runSetupWait(controls, worker);
}

// m_showMessage, when set, takes the place of the message box.
void CSetBackupFolderDelegate::message(const TString& caption, const TString& text) {
  if (m_showMessage)
    m_showMessage(caption, text);
  else
    showMessage(caption, text);
}

void CSetBackupFolderDelegate::recordUserAction(const TString& text) {
  // The text is passed as an argument rather than as the format, since a storage URL may contain a
  // "%".
  if (m_pbackupList) m_pbackupList->m_submitReport.addUserAction("%s", text.c_str());
}

// Copies of the URLs in the local list, which askStorageExists gives to its worker. Empty when
// there is no list.
std::vector<TString> CSetBackupFolderDelegate::registeredUrls() {
  std::vector<TString> urls;
  if (!m_pbackupList) return urls;
  CBackupList* list = m_pbackupList->localList();
  if (!list) return urls;
  for (CBackupStorage& storage : list->m_storages.m_storages) urls.push_back(storage.m_url);
  return urls;
}

// Null for pages without a status line, such as the found storages, so callers have to check. The
// browse page shares the field of the credentials page.
CGuiTextField* CSetBackupFolderDelegate::statusFieldOfPage() {
  switch (m_mode) {
    case kSetupModeShare: return &m_status;
    case kSetupModeLocalFolder:
    case kSetupModeDrives: return &m_localFolderStatus;
    case kSetupModeCredentials:
    case kSetupModeBrowse: return &m_enterCredentialError;
    case kSetupModeStoragePassword: return &m_checkStatus;
    case kSetupModeNewStorage: return &m_createNewStatus;
    default: return nullptr;
  }
}

// Shows an error where the current page has room for it: a message box on the found-storages and
// drives pages, the status field elsewhere. The browse page also gets it in its own status line.
void CSetBackupFolderDelegate::report(const TString& address, const TString& error) {
  offerSupport(address, error);
  if (m_mode == kSetupModeFoundStorages || m_mode == kSetupModeDrives) {
    message("cannot add storage", TString("cannot add storage, error: %s", error.c_str()));
    return;
  }
  if (CGuiTextField* status = statusFieldOfPage()) status->setText(error);
  if (m_mode == kSetupModeBrowse) {
    m_selectManuallyStatus.setText(error);
    m_selectManuallyStatus.show(true);
    m_selectManuallyStatusImage.setImage("NSStatusNone");
    m_selectManuallyStatusImage.show(true);
  }
}

// Unlike report, writes to the credentials field whatever page is showing.
void CSetBackupFolderDelegate::reportCredentials(const TString& address, const TString& error) {
  offerSupport(address, error);
  m_enterCredentialError.setText(error);
}

// True means that the check was completed, not that nothing was found: the findings are in
// m_problems, and callers choose the next page by whether it is empty.
bool CSetBackupFolderDelegate::checkStorage() {
  TString url, user, password;
  currentLocation(url, user, password);
  auto* checker = new CStorageProblemsThread();
  checker->m_url = url;
  checker->m_user = user;
  checker->m_password = password;
  checker->m_pbackupList = m_pbackupList;
  checker->m_onRun = m_onWorkerRun;
  std::unique_ptr<CSetupThread> worker(checker);
  if (!waitForWorker(worker)) {
    // Stopped: whatever the page said before no longer stands.
    if (CGuiTextField* status = statusFieldOfPage()) status->setText("");
    return false;
  }
  // Replaced before the result is looked at, so findings of an earlier check do not linger after a
  // failed one.
  m_problems.removeAll();
  for (const SLocationProblem& problem : checker->m_problems) m_problems.add(problem);
  if (!checker->m_result) {
    offerSupport(url, checker->m_error);
    message("cannot check storage", TString("cannot check storage, error: %s", checker->m_error.c_str()));
    return false;
  }
  m_storageProblems.reloadData();
  return true;
}

// Moves on from the current page. The support panel goes first, because a new attempt may succeed
// or bring an error of its own.
void CSetBackupFolderDelegate::ok() {
  removeSupportPanel();
  switch (m_mode) {
    case kSetupModeKinds:
    case kSetupModeSignIn: {
      const int32_t kind = m_protocolIndex;
      if (kind == 4) {
        recordUserAction("storage select=smbafp");
        setMode(kSetupModeShare, false);
      } else if (kind == 1) {
        recordUserAction("storage select=usb");
        setMode(kSetupModeDrives, false);
      } else if (kind == 0) {
        recordUserAction("storage select=local");
        setMode(kSetupModeLocalFolder, false);
      } else if (isSignInKind(kind)) {
        // A sign-in kind needs OK twice: on the list of kinds it leads to the consent page, and
        // there it starts the sign-in.
        if (m_mode == kSetupModeKinds) {
          recordUserAction(TString("oauth2=%i", kind));
          setMode(kSetupModeSignIn, false);
        } else {
          startOAuth2();
        }
      } else {
        recordUserAction(TString("storage select=%i", kind));
        setMode(kSetupModeCredentials, false);
      }
      return;
    }
    case kSetupModeShare:
    case kSetupModeLocalFolder:
    case kSetupModeDrives: okLocationPage(); return;
    case kSetupModeCredentials:
    case kSetupModeBrowse: okServerPage(); return;
    case kSetupModeFoundStorages: okFoundStorage(); return;
    case kSetupModeStoragePassword: okStoragePassword(); return;
    case kSetupModeNewStorage: okNewStorage(); return;
    case kSetupModeNewName: okNewName(); return;
    // The problems found do not block the way: OK goes on to creating the storage.
    case kSetupModeProblems: setMode(kSetupModeNewStorage, false); return;
    default: return;
  }
}

void CSetBackupFolderDelegate::pageLocation(TString& url, TString& user, TString& password) const {
  currentLocation(url, user, password);
  // A local path tidied as the job list keeps it ("~" expanded, no trailing "/"), so that the same
  // folder typed twice is the same registered URL.
  if (m_protocolIndex == 0 || m_protocolIndex == 1) normalizeStoragePath(url);
}

// Asks whether a storage exists at the location and branches: an encrypted one needs its password,
// an open one is checked and registered, and an empty place is tested before a new storage is set
// up.
void CSetBackupFolderDelegate::okLocationPage() {
  CGuiTextField& status = m_mode == kSetupModeShare ? m_status : m_localFolderStatus;
  TString url, user, password;
  pageLocation(url, user, password);
  std::unique_ptr<CSetupThread> worker;
  CStorageExistThread* exist = askStorageExists(url, user, password, worker);
  if (!exist) {
    status.setText("");
    return;
  }
  if (!exist->m_ok) {
    // A storage this computer has already registered closes the dialog and is not an error; one
    // registered for another computer is reported like other failures.
    if (exist->m_alreadyAdded && exist->m_sameComputer) {
      alreadyRegistered(url);
      return;
    }
    report(url, exist->m_error);
    return;
  }
  if (exist->m_exists && exist->m_encrypted) {
    setMode(kSetupModeStoragePassword, false);
  } else if (exist->m_exists) {
    checkExistingBackup(url, user, password, TString());
  } else if (checkStorage()) {
    setMode(!m_problems.isEmpty() ? kSetupModeProblems : kSetupModeNewStorage, false);
  }
}

// The worker is handed back through `worker` so that the returned pointer stays valid while the
// caller reads the answer. Null means that the wait was stopped.
CStorageExistThread* CSetBackupFolderDelegate::askStorageExists(const TString& url, const TString& user,
                                                               const TString& password,
                                                               std::unique_ptr<CSetupThread>& worker) {
  recordUserAction(TString("storage=%s", url.c_str()));
  auto* exist = new CStorageExistThread();
  exist->m_url = url;
  exist->m_user = user;
  exist->m_password = password;
  exist->m_registered = registeredUrls();
  exist->m_onRun = m_onWorkerRun;
  worker.reset(exist);
  return waitForWorker(worker) ? exist : nullptr;
}

// Leaves the flag and the URL behind for whoever opened the dialog, then closes it.
void CSetBackupFolderDelegate::alreadyRegistered(const TString& url) {
  m_storageAlreadyAdded = true;
  m_alreadyAddedUrl = url;
  closeDialog();
}

// The last step for existing and new storages alike. The dialog closes when the list accepts the
// storage; otherwise the error is shown and the page stays for another try.
void CSetBackupFolderDelegate::registerStorage(const TString& url, const TString& user, const TString& password,
                                               bool thisComputer, const TString& computerName,
                                               const TString& computerId) {
  TString error;
  if (!m_pbackupList) {
    report(url, "the backup list is not available");
    return;
  }
  if (m_pbackupList->addExternalBackup(url, user, password, thisComputer, computerName, computerId, error)) {
    closeDialog();
    return;
  }
  report(url, error);
}

// Has a worker examine the storage, then registers it under the computer name and id found there.
// `encryptionPassword` is empty for a storage that is not encrypted.
void CSetBackupFolderDelegate::checkExistingBackup(const TString& url, const TString& user, const TString& password,
                                                   const TString& encryptionPassword) {
  auto* check = new CCheckStorageThread();
  check->m_url = url;
  check->m_user = user;
  check->m_password = password;
  check->m_encryptionPassword = encryptionPassword;
  check->m_pbackupList = m_pbackupList;
  check->m_onRun = m_onWorkerRun;
  std::unique_ptr<CSetupThread> worker(check);
  if (!waitForWorker(worker)) {
    if (CGuiTextField* status = statusFieldOfPage(); status && m_mode != kSetupModeFoundStorages) status->setText("");
    return;
  }
  if (!check->m_ok) {
    report(url, check->m_error);
    return;
  }
  registerStorage(url, user, password, check->m_sameComputer, check->m_computerName, check->m_computerId);
}

// Three routes lead to this page, and the URL has to come from the one taken: the location page,
// the typed server address or the chosen row.
void CSetBackupFolderDelegate::okStoragePassword() {
  const TString encryptionPassword = m_checkEncryptionPassword.text();
  TString url, user, password;
  if (m_protocolIndex == 0 || m_protocolIndex == 1 || m_protocolIndex == 4) {
    pageLocation(url, user, password);
  } else {
    // The typed location itself is the storage, or the row chosen among the storages found.
    const SStorageLocationFields fields = locationFields();
    if (m_verifyPasswordDirect) {
      url = composeStorageUrl(fields.enterCredentialAddress, fields.differentPort, fields.port, fields.createStorageName);
    } else {
      // The row index is checked against the current list before use.
      if (m_selectedStorage < 0 || m_selectedStorage >= static_cast<int32_t>(m_storages.size())) return;
      url = m_storages[static_cast<size_t>(m_selectedStorage)].m_storageUrl;
    }
    user = m_enterCredentialUsername.text();
    password = passwordText();
  }
  checkExistingBackup(url, user, password, encryptionPassword);
}

// Serves both the credentials and the browse page. First the address itself is tried as a storage;
// if there is none, the server is searched for storages to choose from.
void CSetBackupFolderDelegate::okServerPage() {
  if (!ensureRegion()) return;
  // Read after ensureRegion, which may have rewritten the address.
  const SStorageLocationFields fields = locationFields();
  const TString url = composeStorageUrl(m_enterCredentialValidAddress, fields.differentPort, fields.port, TString());
  const TString user = m_enterCredentialUsername.text();
  const TString password = passwordText();
  std::unique_ptr<CSetupThread> worker;
  CStorageExistThread* exist = askStorageExists(url, user, password, worker);
  if (!exist) {
    m_enterCredentialError.setText("");
    return;
  }
  if (!exist->m_ok) {
    // Browsing is offered from the credentials page alone. On the browse page the same answer is
    // reported instead, or OK would keep opening the page it was pressed on.
    if (exist->m_alreadyAdded && exist->m_sameComputer)
      alreadyRegistered(url);
    else if (exist->m_canBrowse && m_mode == kSetupModeCredentials)
      selectManually();
    else
      report(url, exist->m_error);
    return;
  }
  // Cleared for each attempt and set just below for an encrypted storage at the typed address;
  // back and okStoragePassword both go by it.
  m_verifyPasswordDirect = false;
  if (exist->m_exists && exist->m_encrypted) {
    m_verifyPasswordDirect = true;
    setMode(kSetupModeStoragePassword, false);
    return;
  }
  if (exist->m_exists) {
    checkExistingBackup(url, m_enterCredentialUsername.text(), passwordText(), TString());
    return;
  }
  auto* find = new CFindStoragesThread();
  find->m_url = m_enterCredentialValidAddress;
  find->m_usePort = fields.differentPort;
  find->m_port = fields.port;
  find->m_user = user;
  find->m_password = password;
  find->m_addNewStorage = m_addNewStorage;
  find->m_anotherComputerIncluded = m_anotherComputerIncluded;
  find->m_pbackupList = m_pbackupList;
  find->m_onRun = m_onWorkerRun;
  // This ends the worker of the existence check, so `exist` must not be used from here on.
  worker.reset(find);
  if (!waitForWorker(worker)) {
    m_enterCredentialError.setText("");
    return;
  }
  m_storages = find->m_storages;
  // Row 0 is the choice until the user picks another, which okFoundStorage relies on when no row
  // is selected.
  m_selectedStorage = 0;
  if (find->m_ok) {
    setMode(kSetupModeFoundStorages, false);
    return;
  }
  // The browse page's own status stays as it is: the search is about the address, not the folder.
  reportCredentials(m_enterCredentialValidAddress, find->m_error);
}

void CSetBackupFolderDelegate::okFoundStorage() {
  const int32_t selected = m_selectStorage.selectedRow();
  // Without a selected row the earlier choice stands.
  if (selected >= 0) m_selectedStorage = selected;
  if (m_selectedStorage < 0 || m_selectedStorage >= static_cast<int32_t>(m_storages.size())) return;
  // When adding is offered, row 0 stands for a new storage and not for one that was found, so it
  // leads to the name page.
  if (m_selectedStorage == 0 && m_addNewStorage) {
    setMode(kSetupModeNewName, false);
    return;
  }
  const SStorageListItem& row = m_storages[static_cast<size_t>(m_selectedStorage)];
  if (row.m_encrypted) {
    setMode(kSetupModeStoragePassword, false);
    return;
  }
  checkExistingBackup(row.m_storageUrl, m_enterCredentialUsername.text(), passwordText(), TString());
}

void CSetBackupFolderDelegate::okNewName() {
  const TString name = m_createStorageName.text();
  for (int32_t i = 0; i < name.length(); ++i) {
    // Tested byte by byte as unsigned values, so each byte of an accented UTF-8 letter is refused,
    // as are spaces and "-".
    const unsigned char c = static_cast<unsigned char>(name.c_str()[i]);
    const bool latin = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!latin) {
      message("Storage name is invalid", "Storage names must consist of only latin characters a-z and numbers 0-9");
      return;
    }
  }
  if (checkStorage()) setMode(!m_problems.isEmpty() ? kSetupModeProblems : kSetupModeNewStorage, false);
}

void CSetBackupFolderDelegate::okNewStorage() {
  const bool encrypt = m_shouldEncryptStorage.state() == 1;
  // Without encryption both texts are left empty, so anything still in the disabled fields can
  // neither cause a mismatch nor reach the worker.
  const TString password = encrypt ? m_encryptionPassword.text() : TString();
  const TString repeated = encrypt ? m_verifyEncryptionPassword.text() : TString();
  const bool encryptNames = encrypt && m_encryptFileNames.state() == 1;
  if (!(password.length() == repeated.length() && password.equalBytes(repeated))) {
    m_createNewStatus.setText(
        "The encryption password that you have entered does not match the password entered in the \"verify\" field");
    return;
  }
  // A mismatch shown before no longer stands.
  m_createNewStatus.setText("");
  TString url, user, serverPassword;
  // `serverPassword` logs in to the storage and is separate from the encryption password above.
  pageLocation(url, user, serverPassword);
  auto* create = new CCreateStorageThread();
  create->m_url = url;
  create->m_user = user;
  create->m_password = serverPassword;
  create->m_encryptionPassword = password;
  create->m_encryptFileNames = encryptNames;
  create->m_pbackupList = m_pbackupList;
  create->m_onRun = m_onWorkerRun;
  std::unique_ptr<CSetupThread> worker(create);
  if (!waitForWorker(worker)) {
    m_createNewStatus.setText("");
    return;
  }
  if (!create->m_ok) {
    report(url, create->m_error);
    return;
  }
  // The storage was just created from here, so it is registered as this computer's, with no name
  // or id of another one.
  registerStorage(url, user, serverPassword, true, TString(), TString());
}
