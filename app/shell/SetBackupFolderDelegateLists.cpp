// The set-up dialog's lists and choosers: the rows and cells of the kinds, found-storages, drives and
// problems lists, the folder and key choosers, the share chooser with the keychain's logins, the
// sign-up and help pages, the region sheet and the drive list's refresh.
#include <sys/stat.h>

#include <memory>
#include <string>

#include "app/services/CKeychain.h"
#include "app/services/makersettings.h"
#include "app/shell/NewFolder.h"
#include "app/shell/ProblemsListCell.h"
#include "app/shell/ProtocolListCell.h"
#include "app/shell/Restore.h"
#include "app/shell/SelectRegion.h"
#include "app/shell/SetBackupFolderDelegate.h"
#include "app/shell/StorageListCell.h"
#include "app/shell/storagekindlist.h"
#include "app/ui/Application.h"
#include "app/ui/Layout.h"
#include "app/ui/messageboxes.h"
#include "foundation/CSortedStringSet.h"
#include "foundation/storageurl.h"
#include "foundation/systeminfo.h"
#include "net/urlcoding.h"
#include "platform/sharemount.h"
#include "platform/volumeurl.h"
#include "storage/cloud/providerPresets.h"

namespace {

std::string text(const TString& value) { return std::string(value.c_str(), static_cast<size_t>(value.length())); }

// Shared by localFolderBrowse and chooseStorage, so both choosers look the same.
const char kChooseButton[] = "Use as backup storage";
const char kChooseTitle[] = "Select backup storage";
const char kChooseMessage[] = "Please select the folder which you would like to use to store your backup";

// Just the exact levels 2 and 1 have their own icon; any other value, 0 included, gets the info
// icon.
const char* problemImage(int32_t level) {
  if (level == 2) return "icon_error.png";
  if (level == 1) return "icon_warning.png";
  return "icon_info.png";
}

}  // namespace

// runSmallSheet calls this ahead of loading a layout, so that the classes are registered by the
// time the layout is read.
void SetBackupFolderDelegate::registerClasses() {
  for (const ui::ClassInfo* info : {&NewFolder::staticClassInfo(), &SelectRegion::staticClassInfo(),
                                    &ProtocolListCell::staticClassInfo(), &ProblemsListCell::staticClassInfo(),
                                    &StorageListCell::staticClassInfo()})
    ui::registerClass(*info);
}

SetBackupFolderDelegate::~SetBackupFolderDelegate() {
  // Null when it was never set up; otherwise it is invalidated while the members of this object
  // still exist.
  if (m_usbChanged) m_usbChanged->invalidate();
}

// ---- rows -----------------------------------------------------------------------------------------

void SetBackupFolderDelegate::willDisplayCell(ui::TableView& table, ui::Cell& cell, ui::TableColumn& column,
                                              int32_t row) {
  // The table's address decides what is drawn. The outline and the problems list are served in any
  // mode, while the kinds, found-storages and drives lists draw only in their own mode and share
  // one ProtocolListCell at the end. A table not known here is left as it is.
  CSetBackupFolderDelegate& s = m_delegate;
  const int32_t mode = s.m_mode;
  const ui::Rect frame{0, 0, column.m_width, table.rowHeight()};
  if (&table == s.m_selectManuallyOutlineView.control()) {
    willDisplayOutlineCell(cell, column, row);
    return;
  }
  if (&table == s.m_storageProblems.control()) {
    // The row is tested for being negative before the cast, since an unsigned -1 would be a huge
    // index.
    if (row < 0 || static_cast<uint64_t>(row) >= s.m_problems.count()) return;
    const SLocationProblem& problem = s.m_problems[static_cast<uint64_t>(row)];
    ProblemsListCell drawer;
    drawer.setSecondaryText(text(problem.m_summary));
    drawer.setThirdText(text(problem.m_details));
    drawer.setCellImage(problemImage(problem.m_severity));
    drawer.drawWithFrame(cell, cell.m_text, frame);
    return;
  }
  ProtocolListCell drawer;
  if (&table == s.m_selectProtocol.control()) {
    if (mode != kSetupModeKinds || column.m_identifier != "main") return;
    drawer.setSecondaryText(text(storagekindlist::protocolDescription(row)));
    drawer.setCellImage(text(storagekindlist::protocolIcon(row)));
  } else if (&table == s.m_selectStorage.control()) {
    if (mode != kSetupModeFoundStorages) return;
    // With no storages found, the row shows a hint and gets no image. The drives list below does
    // the same.
    if (s.m_storages.empty()) {
      drawer.setSecondaryText("Backup storage not found in this location");
    } else if (row >= 0 && static_cast<size_t>(row) < s.m_storages.size()) {
      drawer.setSecondaryText(text(s.m_storages[static_cast<size_t>(row)].m_details));
      // Row 0 is the entry for a new storage only while m_addNewStorage is set: then row 0 gets
      // the add image and row 1 the existing one. With the flag off, row 0 is an existing storage
      // like the rest.
      drawer.setCellImage(row == 0 && s.m_addNewStorage ? "add_storage.png" : "exist_storage.png");
    }
  } else if (&table == s.m_usbTableView.control()) {
    if (mode != kSetupModeDrives) return;
    if (s.m_usbVolumes.empty()) {
      drawer.setSecondaryText("Please connect external USB or Firewire drive.");
    } else if (row >= 0 && static_cast<size_t>(row) < s.m_usbVolumes.size()) {
      drawer.setSecondaryText(text(s.m_usbVolumes[static_cast<size_t>(row)]));
      drawer.setCellImage("external_drive.png");
    }
  } else {
    return;
  }
  drawer.drawWithFrame(cell, cell.m_text, frame);
}

// ---- actions --------------------------------------------------------------------------------------

void SetBackupFolderDelegate::scanAgain(ui::Object*) {
  // When checkStorage answers false, the dialog goes back instead of staying on this page.
  if (!m_delegate.checkStorage()) m_delegate.back();
}

void SetBackupFolderDelegate::usePrivateKey(ui::Object*) {
  CSetBackupFolderDelegate& s = m_delegate;
  // The key and password controls swap places: one group is shown exactly when the other is
  // hidden. Their contents are not cleared, so switching back brings the earlier entry with it.
  const bool key = s.m_usePrivateKey.state() == 1;
  s.m_enterCredentialKey.show(key);
  s.m_privateKeyLabel.show(key);
  s.m_privateKeyBrowse.show(key);
  s.m_enterCredentialPassword.show(!key);
  s.m_enterCredentialPasswordLabel.show(!key);
  // Turning the box on opens the chooser at once. Cancelling it leaves the box on and the key
  // field as it was.
  if (key) privateKeyBrowse(nullptr);
}

void SetBackupFolderDelegate::privateKeyBrowse(ui::Object*) {
  // The last two arguments ask for files and not folders; despite its name, chosenFolder serves
  // for both.
  const TString path = chosenFolder("Select private key", "Select private key", "Select sftp server private key", true, false);
  if (!path.isEmpty()) m_delegate.m_enterCredentialKey.setText(path);
}

void SetBackupFolderDelegate::shouldEncryptStorage(ui::Object*) {
  CSetBackupFolderDelegate& s = m_delegate;
  const bool on = s.m_shouldEncryptStorage.state() == 1;
  // The fields are only enabled or disabled; what was typed in them stays.
  s.m_encryptionPassword.enable(on);
  s.m_verifyEncryptionPassword.enable(on);
  s.m_encryptFileNames.enable(on);
}

void SetBackupFolderDelegate::signup(ui::Object*) {
  const SProviderPreset* preset = providerPresetForKind(m_delegate.m_protocolIndex);
  // A kind without a preset, or a preset without a sign-up page, makes the button do nothing.
  if (!preset || preset->signUpUrl.isEmpty()) return;
  EErrorCode status;
  openUrl(preset->signUpUrl, status);  // a page that cannot be opened shows nothing
}

// Builds the query from the values that are not empty. With page P and only the name Ann the
// result is P?name=Ann&, the last "&" staying in place; with no values at all it is P?.
TString SetBackupFolderDelegate::supportAddress(const std::string& page, const TString& address, const TString& email,
                                                const TString& name, const TString& error) {
  std::string result = page + "?";
  const auto add = [&result](const char* key, const TString& value) {
    if (value.isEmpty()) return;
    TString encoded;
    // Encoded because an error text may hold "&" or "=", which would otherwise split the query
    // into wrong fields.
    urlEncode(value, encoded, TString(), TString("/:@."));
    result += std::string(key) + "=" + text(encoded) + "&";
  };
  add("serveraddressform", address);
  add("email", email);
  add("name", name);
  add("query", error);
  return TString(result.c_str());
}

void SetBackupFolderDelegate::askSupport(ui::Object*) {
  if (m_supportPage.empty()) return;
  // The first of the user's mail addresses and of their full names, when the system knows any.
  TString email, name;
  const std::string addresses = text(mailAccountAddresses());
  // Takes the first entry that is not empty from a list parted by semicolons: ";;one;two" gives
  // "one". When no separator is left, end becomes the size, and start then passes it, which ends
  // the loop.
  for (size_t start = 0; start < addresses.size() && email.isEmpty();) {
    size_t end = addresses.find(';', start);
    if (end == std::string::npos) end = addresses.size();
    if (end > start) email = TString(addresses.substr(start, end - start).c_str());
    start = end + 1;
  }
  // The set is sorted, so the name taken is the first in its order that is not empty, not the
  // first one the system reported.
  CSortedStringSet names;
  userEmailAddresses("FullUserName", "MailAccounts", names);
  for (const TString& each : names)
    if (name.isEmpty() && !each.isEmpty()) name = each;
  const TString address = supportAddress(m_supportPage, m_delegate.m_rememberProtocol, email, name,
                                         m_delegate.m_rememberError);
  EErrorCode status;
  openUrl(address, status);
  // Lower levels pass in silence. The message goes to m_showMessage when that is set and to the
  // ordinary message box otherwise.
  if (status.m_level >= 2) {
    const TString message("Cannot ask support: %s", status.m_message.c_str());
    if (m_delegate.m_showMessage)
      m_delegate.m_showMessage("Cannot ask support", message);
    else
      showMessage("Cannot ask support", message);
  }
}

void SetBackupFolderDelegate::showProblemInfo(ui::Object*) {
  const int32_t row = m_delegate.m_storageProblems.selectedRow();
  // Covers both no selection, which gives a negative row, and a row past the end of the present
  // problems.
  if (row < 0 || static_cast<uint64_t>(row) >= m_delegate.m_problems.count()) return;
  const TString& page = m_delegate.m_problems[static_cast<uint64_t>(row)].m_helpUrl;
  if (page.isEmpty()) return;
  EErrorCode status;
  openUrl(page, status);
}

// A function in m_chooseFolder takes the place of the system chooser. Callers take an empty result
// as nothing chosen and leave their fields alone.
TString SetBackupFolderDelegate::chosenFolder(const TString& prompt, const TString& title, const TString& message,
                                              bool files, bool folders) {
  if (m_chooseFolder) return m_chooseFolder(prompt, title, message, files, folders);
  return chooseFolder(prompt, title, message, files, folders);
}

void SetBackupFolderDelegate::localFolderBrowse(ui::Object*) {
  const TString path = chosenFolder(kChooseButton, kChooseTitle, kChooseMessage, false, true);
  if (path.isEmpty()) return;
  m_delegate.m_localFolderPath.setText(path);
  // Called by hand after the text is set, with the field as the sender, so that the dialog handles
  // the new path as a change of that field.
  m_delegate.textChanged(m_delegate.m_localFolderPath.object());
}

void SetBackupFolderDelegate::chooseStorage(ui::Object*) {
  CSetBackupFolderDelegate& s = m_delegate;
  const TString chosen = chosenFolder(kChooseButton, kChooseTitle, kChooseMessage, false, true);
  if (chosen.isEmpty()) return;
  const std::string path = text(chosen);
  platform::SVolumeOfPath volume;
  const int error = platform::volumeOfPath(path, m_mountTable, volume);
  // Cleared before the outcome is known, so a message about an earlier choice cannot stand beside
  // the new one.
  s.m_status.setText("");
  if (error) {
    // The mount table cannot be read: the volume of the folder cannot be found; an entry of a share
    // that names no address: the volume's address cannot be had.
    const bool catalogue = error != EADDRNOTAVAIL;
    const char* caption = catalogue ? "cannot get FSGetCatalogInfo" : "cannot get FSCopyURLForVolume";
    const TString message(catalogue ? "cannot get FSGetCatalogInfo for %s (%s)" : "cannot get FSCopyURLForVolume for %s (%s)",
                          path.c_str(), platform::shareMountErrorText(catalogue ? error : platform::shareMountBadUrl).c_str());
    s.offerSupport(chosen, message);
    if (s.m_showMessage)
      s.m_showMessage(caption, message);
    else
      showMessage(caption, message);
    // Leaves before the address is set, so the field still holds what it had before the failed
    // choice.
    return;
  }
  TString address = chosen;
  if (volume.root.empty()) {
    s.m_status.setText("Please select an SMB or AFP share or a subfolder inside a share.");
  } else if (volume.url.rfind("file://", 0) != 0) {
    std::string share;
    // If the escapes cannot be decoded, the volume's URL is used as it is rather than giving up
    // the choice.
    if (!platform::percentUnescape(volume.url, share)) share = volume.url;
    while (!share.empty() && share.back() == '/') share.pop_back();
    const std::string inner = path.substr(volume.root.size());
    address = TString((share + inner).c_str());
    // The login of the share: an internet record of the same server and protocol only.
    const TString server = urlServer(address);
    const TString scheme = urlScheme(address);
    const std::string protocol = text(scheme).substr(0, static_cast<size_t>(scheme.length()) - 3);
    CKeychain keychain = m_keychainPath.empty() ? CKeychain() : CKeychain(m_keychainPath);
    std::string account, password;
    EErrorCode status;
    const bool found = keychain.findInternet(text(server), protocol, account, password, status);
    // A failed lookup is told apart from a login that is simply not there. All three branches
    // write both login fields, so the login of a share chosen earlier never stays beside the new
    // address.
    if (status.isFailure()) {
      s.m_storageUserName.setText("");
      s.m_storagePassword.setText("");
      s.m_status.setText(TString("cannot retrieve user name and password, error (%s)", status.m_message.c_str()));
    } else if (!found) {
      s.m_storageUserName.setText("");
      s.m_storagePassword.setText("");
      s.m_status.setText("cannot retrieve username and password from keychain. Please enter them manually.");
    } else {
      s.m_storageUserName.setText(account.c_str());
      s.m_storagePassword.setText(password.c_str());
      s.m_status.setText("Username and password were successfully retrieved from the keychain");
    }
  }
  // Reached by each case except the error above and a cancelled chooser; the address goes in
  // before textChanged, which is told of the field.
  s.m_storageAddress.setText(address);
  s.textChanged(s.m_storageAddress.object());
}

// ---- the drive list -------------------------------------------------------------------------------

void SetBackupFolderDelegate::updateUSB(ui::Object*) { m_delegate.updateUsb(); }

void SetBackupFolderDelegate::updateUsb(std::vector<TString>& volumes) {
  // Outside the drives mode the caller's list is left as it was, not emptied.
  if (m_delegate.m_mode != kSetupModeDrives) return;
  // The vector belongs to the caller and may still hold the last list, so without this the loop
  // below would add the drives a second time.
  volumes.clear();
  if (m_listVolumes) {
    volumes = m_listVolumes();
    return;
  }
  for (const TString& path : EnvironmentChanged::getListOfEjectableMedia()) volumes.push_back(path);
}

// ---- small sheets ---------------------------------------------------------------------------------

bool SetBackupFolderDelegate::runSmallSheet(const char* layout, ui::Window* SetBackupFolderDelegate::*window,
                                            const std::function<void()>& beforeRun) {
  ui::Application* app = ui::Application::shared();
  registerClasses();
  EErrorCode status;
  // The window member is tested after the load because loading the layout, with this object as its
  // owner, is what fills it. False means that no sheet was run.
  if (!app || !loadNibNamed(layout, this, nullptr, status) || !(this->*window)) return false;
  ui::Window& sheet = *(this->*window);
  // Runs between load and modal loop: the sheet's own objects exist by now, and nothing has been
  // shown to the user yet.
  if (beforeRun) beforeRun();
  ui::Window* parent = this->window();
  // Without a parent window the sheet runs as a modal window of its own, and endSheet is skipped
  // to match.
  if (parent) app->beginSheet(sheet, *parent, nullptr);
  app->runModalForWindow(sheet);
  if (parent) app->endSheet(sheet, 0);
  // The window is hidden, not destroyed, and its delegate can still be asked for the answer, as
  // newFolder and askRegion do.
  sheet.orderOut();
  return true;
}

TString SetBackupFolderDelegate::askRegion(const std::vector<TString>& regions) {
  std::string name;
  // The regions are filled in by the callback because the layout must be loaded before there is a
  // delegate to take them. Capturing by reference is fine here, as the callback runs before
  // runSmallSheet returns.
  const bool shown = runSmallSheet("selectregion", &SetBackupFolderDelegate::m_selectRegionWindow, [&] {
    if (m_selectRegionDelegate) m_selectRegionDelegate->setRegions(regions);
  });
  // An empty result stands for a sheet that did not open, a delegate that is not there or a region
  // that was not given; the caller cannot tell these apart.
  if (!shown || !m_selectRegionDelegate || !m_selectRegionDelegate->regionName(name)) return TString();
  return TString(name.c_str());
}
