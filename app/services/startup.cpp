/*
 * Runs the steps between program start and application loop, with operations and dialogs passed in
 * as objects. A false answer from either function means this process must not go on.
 */
#include "app/services/startup.h"

#include "app/services/startservices.h"
#include "filesystem/CAppSettings.h"
#include "foundation/IUiPort.h"

const char* const kBuildVersion = "2.5.104242";

bool handlePermissionFailure(const TString& reason, IStartServices& services, IUiPort& port) {
  TString quiet;
  if (services.repairSharedFolderPermissions(false, quiet)) return true;
  const TString fix("Fix");
  const TString answer =
      port.askQuestion(TString("System folder permission is not correct"), TString("Reason: %s", reason.c_str()), fix);
  if (!answer.equalBytes(fix)) return false;
  TString errorText;
  if (!services.repairSharedFolderPermissions(true, errorText)) {
    port.showMessage(TString("Permission error"), TString("error: %s", errorText.c_str()));
  }
  // Runs after a failed repair too: the new instance checks the modes afresh, and this one ends.
  services.relaunchApplication();
  return false;
}

bool prepareStart(IStartServices& services, IUiPort& port) {
  TString reason;
  if (!services.checkSharedFolderModes(reason) && !handlePermissionFailure(reason, services, port)) return false;
  CAppSettings settings;
  settings.loadSettings(&port);
  const TString build(kBuildVersion);
  // Both this test and the login item below need the previously installed version, so they must
  // come before m_versionInstalled is overwritten.
  if (!settings.m_versionInstalled.equalBytes(build) && settings.m_localServerInstalled) services.updateHelperDaemon();
  services.addLoginItem(!settings.m_versionInstalled.isEmpty());
  settings.m_versionInstalled = build;
  settings.saveSettings(&port);
  return true;
}
