/*
 * Adds two things to the generic settings file: a save that is refused after a failed load, and
 * message boxes for failures. loadSettings and saveSettings wrap load and save with a status of
 * their own, so their callers get no error back.
 */
#include "filesystem/CAppSettings.h"

#include "filesystem/CLocalFileSystem.h"
#include "foundation/COperationFeedback.h"
#include "foundation/IUiPort.h"
#include "foundation/threads.h"
#include "foundation/timeutil.h"

std::atomic<uint32_t> interfaceLogLevel{0};

const char* const kAppSettingsLocation = "~/Library/Application Support/tessaly/local.settings";

CAppSettings::CAppSettings()
    : TSettingsFile(TString(kAppSettingsLocation), CLocalFileSystem::instance(), &g_defaultFeedback, &g_calculate) {
  EErrorCode scratch;
  m_promotion.m_installTime = getTickFromEpoch(scratch);
}

CAppSettings::~CAppSettings() {
  // The update check reads m_promotion, so its thread must end before the members go.
  if (m_updateThread) {
    joinThread(m_updateThread);
    m_updateThread = nullptr;
  }
}

void CAppSettings::load(EErrorCode& status) {
  TSettingsFile::load(status);
  // Each load sets the flag anew; it starts false, so saving without any earlier load is allowed.
  m_loadFailed = status.isFailure();
}

void CAppSettings::save(EErrorCode& status) {
  if (m_loadFailed) {
    status.setFailuref("cannot save settings %s, the file could not be loaded", m_location.c_str());
    return;
  }
  TSettingsFile::save(status);
}

void CAppSettings::loadSettings(IUiPort* port) {
  if (!port) port = consoleUiPort();
  EErrorCode status;
  load(status);
  if (status.isFailure()) {
    TString text;
    text.format("cannot load settings, error: %s (%i)", status.m_message.c_str(), static_cast<int>(status.m_level));
    port->showErrorAndExit(TString("cannot load settings"), text);
  }
  interfaceLogLevel = m_gui.m_logLevel;
}

void CAppSettings::saveSettings(IUiPort* port) {
  if (!port) port = consoleUiPort();
  EErrorCode status;
  save(status);
  // This includes the refusal in save, so the user is told when an earlier failed load blocks
  // saving.
  if (status.isFailure()) {
    TString text;
    text.format("cannot save settings, error: %s (%i)", status.m_message.c_str(), static_cast<int>(status.m_level));
    port->showMessage(TString("cannot save settings"), text);
  }
}
