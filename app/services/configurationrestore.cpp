#include "app/services/configurationrestore.h"

#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "app/services/commandlineswitches.h"
#include "app/services/startservices.h"
#include "engine/records/CComputer.h"
#include "filesystem/CLocalFileSystem.h"
#include "filesystem/nodecopy.h"
#include "foundation/CSystemConsoleFeedback.h"
#include "foundation/IUiPort.h"
#include "platform/authorization.h"
#include "storage/servers/CZipFileSystem.h"

namespace {

const char* const kArchiveSystem = "/configuration/system";
const char* const kArchiveUser = "/configuration/user";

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
  if (status.isSuccess()) local->deleteNode(fixedPath(kDaemonSettingsPath), false, status);
  if (status.isSuccess()) local->deleteNode(userFolder, false, status);
  if (status.isSuccess()) local->deleteNode(sharedFolder, false, status);
  if (status.isSuccess()) {
    const mode_t before = umask(022);
    copyFolderBetween(&archive, TString(kArchiveSystem), local, sharedFolder, &feedback, status);
    umask(before);
    // Open to every account, the sticky bit keeping each account's files its own.
    if (status.isSuccess()) ::chmod(sharedFolder.c_str(), 01777);
    // The daemon's settings are root's alone; one this account wrote would only be refused.
    EErrorCode dropping;
    local->deleteNode(fixedPath(kDaemonSettingsPath), false, dropping);
  }
  if (status.isSuccess()) {
    // The user folder holds passwords: every file 0600 and every folder 0700 as it is made.
    const mode_t before = umask(077);
    copyFolderBetween(&archive, TString(kArchiveUser), local, userFolder, &feedback, status);
    umask(before);
  }
  if (status.isSuccess()) CComputer::resetInstance();
  if (status.isSuccess()) services.removeHelperJob(status, &place);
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
