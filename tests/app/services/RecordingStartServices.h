// The start's services for tests: every call recorded in order, with scripted answers for the mode
// check and the repairs, and nothing done outside the test's own folders.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/services/startservices.h"
#include "foundation/EErrorCode.h"
#include "platform/authorization.h"

namespace testsupport {

class CRecordingStartServices : public IStartServices {
 public:
  bool checkSharedFolderModes(TString& reason) override {
    calls.push_back("check");
    reason = modesReason.c_str();
    return modesReason.empty();
  }
  bool repairSharedFolderPermissions(bool installHelperFirst, TString& errorText) override {
    calls.push_back(installHelperFirst ? "repair+install" : "repair");
    const bool ok = installHelperFirst ? secondRepairWorks : firstRepairWorks;
    if (!ok) errorText = "helper tool: cannot set mode";
    return ok;
  }
  void updateHelperDaemon() override { calls.push_back("update"); }
  void blessHelperTool(EErrorCode& status, std::unique_ptr<platform::CAuthorization>* place) override {
    calls.push_back("bless");
    takePlace(place, status);
    if (status.isSuccess() && refuseBless) status.setFailure("cannot get authorization rights");
  }
  void removeHelperJob(EErrorCode& status, std::unique_ptr<platform::CAuthorization>* place) override {
    calls.push_back("remove");
    takePlace(place, status);
  }
  void removeHelperFiles(EErrorCode&) override { calls.push_back("removeFiles"); }
  void restoreHelperSettings(const std::string& settings, EErrorCode& status,
                             std::unique_ptr<platform::CAuthorization>* place) override {
    calls.push_back("settings");
    takePlace(place, status);
    restoredSettings = settings;
  }
  void addLoginItem(bool onlyIfPresent) override { calls.push_back(onlyIfPresent ? "login(onlyIfPresent)" : "login"); }
  void relaunchApplication() override { calls.push_back("relaunch"); }
  // Recorded as "launch" and each argument after a blank.
  bool launchApplication(const std::vector<std::string>& arguments) override {
    std::string call = "launch";
    for (const std::string& argument : arguments) call += " " + argument;
    calls.push_back(call);
    return true;
  }

  std::string modesReason;  // empty: the modes are good
  bool firstRepairWorks = false;
  bool secondRepairWorks = false;
  bool refuseBless = false;
  std::vector<std::string> calls;
  std::string restoredSettings;  // what restoreHelperSettings was handed
  // The authorizations the helper operations were given or got, in call order.
  std::vector<const platform::CAuthorization*> authorizations;
  int authorizationsMade = 0;

 private:
  // The place rule: an empty place gets a new authorization, a filled one is used as it is.
  void takePlace(std::unique_ptr<platform::CAuthorization>* place, EErrorCode& status) {
    if (place && !*place) {
      std::string reason;
      if (platform::CAuthorization::create(*place, reason) != platform::kAuthorizationSuccess) {
        status.setFailure("cannot get authorization rights");
        return;
      }
      ++authorizationsMade;
    }
    authorizations.push_back(place ? place->get() : nullptr);
  }
};

}  // namespace testsupport
