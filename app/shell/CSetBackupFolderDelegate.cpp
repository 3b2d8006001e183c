#include "app/shell/CSetBackupFolderDelegate.h"

#include <memory>

#include "app/shell/setupwait.h"
#include "app/shell/storagekindlist.h"
#include "foundation/EErrorCode.h"
#include "foundation/systeminfo.h"
#include "storage/cloud/providerPresets.h"

namespace {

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

const SModePage* pageOf(int32_t mode) {
  for (const SModePage& page : kPages)
    if (page.mode == mode) return &page;
  return nullptr;
}

bool isSignInKind(int32_t kind) { return kind == 2 || kind == 3 || kind == 8; }

// The kinds whose found-storages page offers browsing the server.
bool browsesServer(int32_t kind) { return kind == 2 || kind == 3 || kind == 5 || kind == 6 || kind == 7 || kind == 9; }

// The page a kind's location is completed on: the share, drive and local-folder pages.
int32_t locationPageOf(int32_t kind) {
  switch (kind) {
    case 4: return kSetupModeShare;
    case 1: return kSetupModeDrives;
    case 0: return kSetupModeLocalFolder;
    default: return 0;
  }
}

}  // namespace

CSetBackupFolderDelegate::CSetBackupFolderDelegate() = default;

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

void CSetBackupFolderDelegate::setMode(int32_t mode, bool keepValues) {
  m_mode = mode;
  m_browseManually.show(false);
  m_newFolder.show(false);
  m_ok.enable(true);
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
      if (!keepValues) {
        m_ok.enable(false);
        m_storageAddress.setText("");
        m_storageUserName.setText("");
        m_storagePassword.setText("");
      }
      break;
    case kSetupModeNewStorage:
      m_createNewStatus.setText("");
      m_shouldEncryptStorage.setState(0);
      m_encryptionPassword.enable(false);
      m_verifyEncryptionPassword.enable(false);
      m_encryptFileNames.enable(false);
      break;
    case kSetupModeStoragePassword:
      m_checkStatus.setText("");
      break;
    case kSetupModeKinds:
      m_storageAlreadyAdded = false;
      m_alreadyAddedUrl = TString();
      break;
    case kSetupModeCredentials:
      showCredentialsPage(keepValues);
      break;
    case kSetupModeFoundStorages:
      m_browseManually.show(browsesServer(m_protocolIndex));
      m_selectStorage.reloadData();
      // The rows come from the search for storages, which comes with the set-up workers.
      m_ok.enable(m_selectStorage.numberOfRows() > 0);
      break;
    case kSetupModeBrowse:
      showBrowsePage();
      break;
    case kSetupModeNewName:
      if (!keepValues) {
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
    m_enterCredentialValidAddress = address;
    m_enterCredentialPort.setNumber(storagekindlist::protocolDefaultPort(m_protocolIndex));
    m_enterCredentialDifferentPort.setState(0);
    m_enterCredentialSecured.setState(1);
    m_enterCredentialSecured.show(m_protocolIndex == 7 || m_protocolIndex == 9);
    m_usePrivateKey.setState(0);
    m_usePrivateKey.show(m_protocolIndex == 5);
    m_signup.show(preset && !preset->signUpUrl.isEmpty());
    m_enterCredentialPort.enable(false);
    m_enterCredentialKey.setText("");
    m_enterCredentialUsername.setText("");
    m_enterCredentialPassword.setText("");
    const bool key = m_usePrivateKey.state() == 1;
    m_enterCredentialKey.show(key);
    m_privateKeyLabel.show(key);
    m_privateKeyBrowse.show(key);
    m_enterCredentialPassword.show(!key);
    m_enterCredentialPasswordLabel.show(!key);
  }
  m_enterCredentialError.setText("");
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
    if (outline->outlineDataSource()) outline->expandItem(nullptr, false);
  }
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

void CSetBackupFolderDelegate::removeSupportPanel() {
  if (!m_askEnabled) return;
  const float height = m_window.removeBottomView(m_askSupport);
  m_size.height -= height;
  m_askEnabled = false;
}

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
      previous = isSignInKind(m_protocolIndex) ? kSetupModeSignIn : kSetupModeKinds;
      break;
    case kSetupModeFoundStorages:
    case kSetupModeBrowse:  // the remote-folder browser goes with it, once it exists
      previous = kSetupModeCredentials;
      break;
    case kSetupModeStoragePassword:
      previous = locationPageOf(m_protocolIndex);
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
  setMode(previous, true);
}

void CSetBackupFolderDelegate::closeDialog() {
  removeSupportPanel();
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

void CSetBackupFolderDelegate::updateUsb() {
  if (m_powner) m_powner->updateUsb(m_usbVolumes);
  m_usbTableView.reloadData();
  const bool any = !m_usbVolumes.empty();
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
  content->addSubview(panel);
  m_size.height += static_cast<float>(height);
  m_askEnabled = true;
}

bool CSetBackupFolderDelegate::startOAuth2() {
  TString consentUrl, message;
  if (!storagekindlist::requestOAuth2Url(m_protocolIndex, consentUrl, message)) {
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
  return true;
}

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
  if (field == ELocationField::other) return;
  SStorageLocationFields fields = locationFields();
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
  m_enterCredentialValidAddress = fields.enterCredentialValidAddress;
}

void CSetBackupFolderDelegate::validateAddress() {
  SStorageLocationFields fields = locationFields();
  if (::validateAddress(fields)) m_enterCredentialAddress.setText(fields.enterCredentialAddress);
  m_enterCredentialValidAddress = fields.enterCredentialValidAddress;
}

void CSetBackupFolderDelegate::currentLocation(TString& url, TString& user, TString& password) const {
  ::currentLocation(locationFields(), url, user, password);
}

TString CSetBackupFolderDelegate::passwordText() const { return ::passwordText(locationFields()); }

bool CSetBackupFolderDelegate::waitForWorker(std::unique_ptr<CSetupThread>& worker) {
  SSetupWaitControls controls;
  controls.window = &m_window;
  controls.buttons = {&m_ok, &m_cancel, &m_browseManually};
  controls.progress = &m_verifyProgress;
  controls.stop = &m_stop;
  controls.stopFlag = &m_stopOperation;
  return runSetupWait(controls, worker);
}
