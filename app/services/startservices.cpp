#include "app/services/startservices.h"

#include <cstdio>
#include <string>

#include "app/services/helperinstall.h"
#include "app/services/sessionservices.h"
#include "platform/bundle.h"
#include "platform/launch.h"

// The mode check, its repair, the daemon's update at start and its installation arrive with the
// helper daemon's installer; until then the start finds nothing to check or update, and what needs
// the installer fails with its own text.
bool IStartServices::checkSharedFolderModes(TString&) { return true; }

bool IStartServices::repairSharedFolderPermissions(bool, TString& errorText) {
  errorText = "the helper tool cannot be installed by this build";
  return false;
}

void IStartServices::updateHelperDaemon() {}

void IStartServices::blessHelperTool(EErrorCode& status, std::unique_ptr<platform::CAuthorization>*) {
  status.setFailure("cannot install helper tool, the installer is not part of this build");
}

void IStartServices::removeHelperJob(EErrorCode& status, std::unique_ptr<platform::CAuthorization>* place) {
  ::removeHelperJob(status, place);
}

void IStartServices::removeHelperFiles(EErrorCode& status) { ::removeHelperFiles(status); }

void IStartServices::addLoginItem(bool onlyIfPresent) { ::addLoginItem(onlyIfPresent); }

void IStartServices::relaunchApplication() { ::relaunchApplication(); }

IStartServices& defaultStartServices() {
  static IStartServices* services = new IStartServices();
  return *services;
}

void relaunchApplication() {
  std::string reason;
  if (!platform::launchDetached({platform::mainBundle().executablePath}, reason)) {
    std::fprintf(stderr, "Tessaly: %s\n", reason.c_str());
  }
}
