/*
 * Passes each virtual call of the start's service object on to the free function of the same name,
 * except launchApplication, which builds its command line here. Callers reach the one shared
 * object through defaultStartServices, and a derived class can replace single operations.
 */
#include "app/services/startservices.h"

#include <cstdio>
#include <string>

#include "app/services/helperinstall.h"
#include "app/services/helperupdate.h"
#include "app/services/sessionservices.h"
#include "app/services/sharedfolderpermissions.h"
#include "platform/bundle.h"
#include "platform/launch.h"

// The leading :: is needed here and in the forwarders below: without it the name would find the
// member itself, and the call would recurse without end.
bool IStartServices::checkSharedFolderModes(TString& reason) { return ::checkSharedFolderModes(reason); }

bool IStartServices::repairSharedFolderPermissions(bool installHelperFirst, TString& errorText) {
  return ::repairSharedFolderPermissions(installHelperFirst, errorText);
}

void IStartServices::updateHelperDaemon() { ::updateHelperDaemon(); }

void IStartServices::blessHelperTool(EErrorCode& status, std::unique_ptr<platform::CAuthorization>* place) {
  ::blessHelperTool(status, place);
}

void IStartServices::removeHelperJob(EErrorCode& status, std::unique_ptr<platform::CAuthorization>* place) {
  ::removeHelperJob(status, place);
}

void IStartServices::removeHelperFiles(EErrorCode& status) { ::removeHelperFiles(status); }

void IStartServices::restoreHelperSettings(const std::string& settings, EErrorCode& status,
                                           std::unique_ptr<platform::CAuthorization>* place) {
  ::restoreHelperSettings(settings, status, place);
}

void IStartServices::addLoginItem(bool onlyIfPresent) { ::addLoginItem(onlyIfPresent); }

void IStartServices::relaunchApplication() { ::relaunchApplication(); }

bool IStartServices::launchApplication(const std::vector<std::string>& arguments) {
  // The program's own path goes first, as argv[0]; the caller's arguments follow from argv[1] in
  // their order.
  std::vector<std::string> argv{platform::mainBundle().executablePath};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  std::string reason;
  if (platform::launchDetached(argv, reason)) return true;
  std::fprintf(stderr, "Tessaly: %s\n", reason.c_str());
  return false;
}

IStartServices& defaultStartServices() {
  // Made at the first call and held by pointer, so no destructor runs at exit and late callers
  // still find the object.
  static IStartServices* services = new IStartServices();
  return *services;
}

void relaunchApplication() {
  std::string reason;
  if (!platform::launchDetached({platform::mainBundle().executablePath}, reason)) {
    std::fprintf(stderr, "Tessaly: %s\n", reason.c_str());
  }
}
