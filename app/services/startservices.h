// The operations the application's start, its switches and the configuration restore call on other
// parts of the application, gathered behind one object so that a test can watch or replace each of
// them: the helper daemon's installation, update and removal, the shared folder's modes, the login
// item and the start of a new instance. `defaultStartServices` carries out the real operations.
//
// Threads: the start's main thread only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "foundation/EErrorCode.h"
#include "foundation/TString.h"

namespace platform {
class CAuthorization;
}

class IStartServices {
 public:
  virtual ~IStartServices() = default;

  // The read-only check of the shared folders' modes: false with the text to show in `reason`.
  virtual bool checkSharedFolderModes(TString& reason);
  // Repairs the shared folders' modes (installing the helper daemon first with `installHelperFirst`):
  // true when they are right afterwards, else false with the reason in `errorText`.
  virtual bool repairSharedFolderPermissions(bool installHelperFirst, TString& errorText);
  // Brings the helper daemon to this build's program; returns when it runs it or the process has ended.
  virtual void updateHelperDaemon();
  // Installs the helper daemon from the bundle (helperinstall.h's authorization place rule).
  virtual void blessHelperTool(EErrorCode& status, std::unique_ptr<platform::CAuthorization>* place);
  // helperinstall.h's removeHelperJob and removeHelperFiles.
  virtual void removeHelperJob(EErrorCode& status, std::unique_ptr<platform::CAuthorization>* place);
  virtual void removeHelperFiles(EErrorCode& status);
  // helperinstall.h's restoreHelperSettings.
  virtual void restoreHelperSettings(const std::string& settings, EErrorCode& status,
                                     std::unique_ptr<platform::CAuthorization>* place);
  // sessionservices.h's addLoginItem.
  virtual void addLoginItem(bool onlyIfPresent);
  // Starts a new instance of the main bundle's program without arguments and returns at once.
  virtual void relaunchApplication();
  // The same with `arguments` after the program's name (a switch and its operands,
  // commandlineswitches.h); false when no process could be made (the reason on standard error).
  virtual bool launchApplication(const std::vector<std::string>& arguments);
};

// The real operations; never freed.
IStartServices& defaultStartServices();

// The start of a new instance as relaunchApplication does it: the main bundle's program, no
// arguments, detached (platform/launch.h). A failure is written to standard error and dropped.
void relaunchApplication();
