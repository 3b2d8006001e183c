#include "app/services/configurationrestore.h"

#include <string.h>
#include <sys/stat.h>

#include <cerrno>

#include <memory>
#include <string>
#include <vector>

#include "app/services/commandlineswitches.h"
#include "app/services/startservices.h"
#include "daemon/CServerSessings.h"
#include "daemon/settingsrestore.h"
#include "engine/records/CComputer.h"
#include "filesystem/CLocalFileSystem.h"
#include "filesystem/CUnixFileSystem.h"
#include "filesystem/nodecopy.h"
#include "filesystem/nodeoperations.h"
#include "foundation/CCalculate.h"
#include "foundation/CSystemConsoleFeedback.h"
#include "foundation/IUiPort.h"
#include "foundation/pathutil.h"
#include "platform/authorization.h"
#include "platform/tempfolder.h"
#include "storage/servers/zip/CZipFileSystem.h"

namespace {

const char* const kArchiveSystem = "/configuration/system";
const char* const kArchiveUser = "/configuration/user";
const char* const kArchiveDaemonSettings = "/configuration/system/server.settings";

// The components of an entry's name: one leading "/" (the archives name their entries from the root)
// and one trailing "/" (a folder) are allowed; false when any component is empty, "." or "..".
bool entryComponents(const std::string& name, std::vector<std::string>& components) {
  components.clear();
  std::string rest = name;
  if (!rest.empty() && rest.front() == '/') rest.erase(0, 1);
  if (!rest.empty() && rest.back() == '/') rest.pop_back();
  if (rest.empty()) return false;
  size_t start = 0;
  for (;;) {
    const size_t end = rest.find('/', start);
    const std::string component = rest.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (component.empty() || component == "." || component == "..") return false;
    components.push_back(component);
    if (end == std::string::npos) return true;
    start = end + 1;
  }
}

// True when the link at `components` stays inside the restored folder it lies in (the first two
// components, "configuration/<folder>") once its relative target is followed.
bool linkStaysInside(const std::vector<std::string>& components, const std::string& target) {
  if (target.empty() || target.front() == '/' || components.size() < 3) return false;
  // The link's own folder, counted from the restored folder.
  int depth = static_cast<int>(components.size()) - 3;
  size_t start = 0;
  for (;;) {
    const size_t end = target.find('/', start);
    const std::string component = target.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (component == "..") {
      if (--depth < 0) return false;
    } else if (!component.empty() && component != ".") {
      ++depth;
    }
    if (end == std::string::npos) return true;
    start = end + 1;
  }
}

// The archive's shared folder copied into its place, less the daemon's settings: they carry its
// private key, so the copy is made inside a private folder (0700) beside the place, where no other
// account can reach it, the settings are deleted there, and the rest (files 0644, the folder open to
// all with the sticky bit) is renamed into place and the parent flushed. The private folder goes in
// every case; a failure leaves the place empty.
void copySharedFolder(CZipFileSystem& archive, CLocalFileSystem& local, const TString& sharedFolder,
                      CSystemConsoleFeedback& feedback, EErrorCode& status) {
  const TString parent = parentFolder(sharedFolder);
  makeSureFolderExists(&local, parent, status);
  if (status.isFailure()) return;
  std::string staging = std::string(sharedFolder.c_str()) + ".XXXXXX";
  if (const int error = platform::mkdtempAnyX(staging.data())) {
    status.setFailuref("cannot create a private folder beside %s: %s", sharedFolder.c_str(), strerror(error));
    return;
  }
  const TString inside((staging + "/tessaly").c_str());
  const mode_t before = umask(022);
  copyFolderBetween(&archive, TString(kArchiveSystem), &local, inside, &feedback, status);
  umask(before);
  // The helper saves the archive's daemon settings as root's; this account's copy goes at once.
  if (status.isSuccess()) local.deleteNode(inside + "/server.settings", false, status);
  if (status.isSuccess() && ::chmod(inside.c_str(), 01777) != 0)
    status.setFailuref("cannot set the mode of %s: %s", inside.c_str(), strerror(errno));
  if (status.isSuccess() && ::rename(inside.c_str(), sharedFolder.c_str()) != 0)
    status.setFailuref("cannot move the restored shared folder to %s: %s", sharedFolder.c_str(), strerror(errno));
  if (status.isSuccess()) local.flushFolder(parent, status);
  EErrorCode scratch;
  local.deleteNode(TString(staging.c_str()), false, scratch);
}

}  // namespace

void checkConfigurationArchive(CZipFileSystem& archive, EErrorCode& status) {
  bool system = false, user = false;
  std::vector<std::string> components;
  for (const CZipFileSystem::SRawEntry& entry : archive.rawEntries()) {
    const std::string name(entry.name.c_str(), entry.name.length());
    if (!entryComponents(name, components)) {
      status.setFailuref("the archive's entry \"%s\" does not name a place inside its folder", entry.name.c_str());
      return;
    }
    if (entry.link && !linkStaysInside(components, std::string(entry.linkTarget.c_str(), entry.linkTarget.length()))) {
      status.setFailuref("the archive's link %s points outside its folder", entry.name.c_str());
      return;
    }
    if (components.size() >= 2 && components[0] == "configuration") {
      system = system || components[1] == "system";
      user = user || components[1] == "user";
    }
  }
  for (const char* folder : {kArchiveSystem, kArchiveUser}) {
    SNode node;
    bool exists = false;
    archive.statNode(TString(folder), node, exists, status);
    const bool present = folder == kArchiveSystem ? system : user;
    if (status.isFailure() || !exists || !present || node.type == node_file) {
      status.setFailuref("the archive holds no folder %s", folder);
      return;
    }
  }
  status.clear();
}

void readArchivedDaemonSettings(CZipFileSystem& archive, std::string& bytes, EErrorCode& status) {
  bytes.clear();
  const TString path(kArchiveDaemonSettings);
  SNode node;
  bool exists = false;
  archive.statNode(path, node, exists, status);
  // The archive answers a missing name with a failure of its own: no settings is no error.
  if (!exists) {
    status.clear();
    return;
  }
  if (status.isFailure()) return;
  if (node.type != node_file) {
    status.setFailure("the archive's server.settings is not a file");
    return;
  }
  if (node.size < 0 || static_cast<uint64_t>(node.size) > kMaxRestoredSettings) {
    status.setFailuref("the archive's server.settings is larger than %zu bytes", kMaxRestoredSettings);
    return;
  }
  // Read as the daemon will read them, so that settings it would refuse remove nothing here.
  CServerSessings settings(path, &archive, nullptr, &g_calculate);
  SEncryptionParams params;
  params.counterMode = 1;
  SSha256 sha;
  settings.deserialize(false, path, params, sha, &archive, &g_calculate, nullptr, status);
  if (status.isFailure()) {
    status.addPrefix("the archive's server.settings cannot be read, ");
    return;
  }
  int32_t handle = -1;
  archive.openFile(path, true, false, false, false, -1, handle, status);
  if (status.isFailure()) return;
  TString data;
  bool end = false;
  archive.readFile(handle, static_cast<int32_t>(kMaxRestoredSettings) + 1, data, end, status);
  EErrorCode closing;
  archive.closeFile(handle, false, closing);
  if (status.isFailure()) return;
  if (static_cast<size_t>(data.length()) > kMaxRestoredSettings) {
    status.setFailuref("the archive's server.settings is larger than %zu bytes", kMaxRestoredSettings);
    return;
  }
  bytes.assign(data.data(), static_cast<size_t>(data.length()));
  status.clear();
}

void restoreConfiguration(const TString& path, IStartServices& services, IUiPort& port) {
  EErrorCode status;
  CLocalFileSystem* local = CLocalFileSystem::instance();
  std::unique_ptr<platform::CAuthorization> place;
  const TString sharedFolder = fixedPath(kSharedFolderPath);
  const TString userFolder = fixedPath(kUserFolderPath);
  CSystemConsoleFeedback feedback;

  services.blessHelperTool(status, &place);
  CZipFileSystem archive;
  if (status.isSuccess()) archive.openArchive(path, true, status);
  if (status.isSuccess()) checkConfigurationArchive(archive, status);
  std::string daemonSettings;
  if (status.isSuccess()) readArchivedDaemonSettings(archive, daemonSettings, status);
  if (status.isSuccess()) local->deleteNode(fixedPath(kDaemonSettingsPath), false, status);
  if (status.isSuccess()) local->deleteNode(userFolder, false, status);
  if (status.isSuccess()) local->deleteNode(sharedFolder, false, status);
  if (status.isSuccess()) copySharedFolder(archive, *local, sharedFolder, feedback, status);
  if (status.isSuccess()) {
    // The user folder holds passwords: every file 0600 and every folder 0700 as it is made.
    const mode_t before = umask(077);
    copyFolderBetween(&archive, TString(kArchiveUser), local, userFolder, &feedback, status);
    umask(before);
  }
  if (status.isSuccess()) CComputer::resetInstance();
  if (status.isSuccess()) services.removeHelperJob(status, &place);
  if (status.isSuccess() && !daemonSettings.empty()) services.restoreHelperSettings(daemonSettings, status, &place);
  if (status.isSuccess()) services.blessHelperTool(status, &place);
  // Releasing the authorization cannot fail here: it closes the broker's socket.
  place.reset();
  if (status.isFailure()) {
    port.showMessage(TString("cannot restore configuration"),
                     TString("cannot restore configuration: %s", status.m_message.c_str()));
  }
  EErrorCode closing;
  archive.destroy(closing);
  services.relaunchApplication();
}

void saveConfigurationArchive(const TString& path, EErrorCode& status) {
  CSystemConsoleFeedback feedback;
  CLocalFileSystem local;
  local.setFeedback(&feedback);
  std::string staging = std::string(path.c_str()) + ".XXXXXX";
  if (const int error = platform::mkdtempAnyX(staging.data())) {
    status.setFailuref("cannot create a private folder beside %s: %s", path.c_str(), strerror(error));
    return;
  }
  const TString staged((staging + "/configuration.conf").c_str());
  {
    CZipFileSystem archive;
    archive.openArchive(staged, false, status);
    bool existed = false;
    if (status.isSuccess()) archive.createFolder(TString("/configuration"), existed, status);
    if (status.isSuccess())
      copyFolderBetween(&local, fixedPath(kSharedFolderPath), &archive, TString(kArchiveSystem), &feedback, status);
    // The update image is no configuration, and the largest file there.
    if (status.isSuccess()) local.deleteNode(fixedPath(kUserFolderPath) + "/tessaly.dmg", false, status);
    if (status.isSuccess())
      copyFolderBetween(&local, fixedPath(kUserFolderPath), &archive, TString(kArchiveUser), &feedback, status);
    EErrorCode finished;
    archive.destroy(finished);
    if (status.isSuccess() && finished.isFailure()) status = finished;
  }
  CUnixFileSystem unix;
  unix.setFeedback(&feedback);
  if (status.isSuccess()) {
    // The archive's bytes reach the device before the rename makes it the file at `path`.
    int32_t handle = -1;
    unix.openFile(staged, true, false, false, false, -1, handle, status);
    if (status.isSuccess()) unix.closeFile(handle, true, status);
  }
  if (status.isSuccess() && ::rename(staged.c_str(), path.c_str()) != 0)
    status.setFailuref("cannot move the archive to %s: %s", path.c_str(), strerror(errno));
  if (status.isSuccess()) unix.flushFolder(parentFolder(path), status);
  EErrorCode scratch;
  unix.deleteNode(TString(staging.c_str()), false, scratch);
}
