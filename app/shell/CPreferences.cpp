/*
 * Carries values between the application settings and the preferences window. updateInterface
 * fills the controls from the settings, and each action reads one control back, saving or applying
 * the change where it must take effect at once. launchOnStart differs: it edits the session's
 * login items rather than a setting, and so fills the window again. Without settings the actions
 * that edit them do nothing.
 */
#include "app/shell/CPreferences.h"

#include <cstdlib>
#include <limits>

#include "app/services/sessionservices.h"
#include "filesystem/CAppSettings.h"
#include "net/SBandwidthThrottle.h"

void CPreferences::updateInterface() {
  if (!m_pappSettings) return;
  const CAppSettings& settings = *m_pappSettings;
  // With false findLoginItems just looks and gives -1 for no entry; launchOnStart passes true to
  // remove them.
  const bool atLogin = findLoginItems(false) != -1;
  m_launchOnStart.setState(atLogin ? 1 : 0);
  m_launchHidden.enable(atLogin);
  m_launchHidden.setState(atLogin && settings.m_startHidden ? 1 : 0);
  m_checkAutoUpdate.setState(settings.m_checkAutoUpdate ? 1 : 0);
  m_checkImprovmentProgram.setState(settings.m_checkImprovmentProgram ? 1 : 0);
  m_throttleCpuUsage.selectItem(settings.m_throttleCpuUsage);
  m_throttleIoUsage.selectItem(settings.m_throttleIOUsage);
  m_limitDownload.setNumber(settings.m_limitDownload);
  m_limitUpload.setNumber(settings.m_limitUpload);
  m_logLevel.selectItem(static_cast<int32_t>(settings.m_gui.m_logLevel));
}

void CPreferences::launchOnStart() {
  if (m_launchOnStart.state() == 1) addLoginItem(false);
  else findLoginItems(true);
  updateInterface();
}

void CPreferences::launchHidden() {
  if (!m_pappSettings) return;
  m_pappSettings->m_startHidden = m_launchHidden.state() == 1;
  m_pappSettings->saveSettings(m_pUiPort);
}

void CPreferences::checkAutoUpdate() {
  if (m_pappSettings) m_pappSettings->m_checkAutoUpdate = m_checkAutoUpdate.state() == 1;
}

void CPreferences::checkImprovmentProgram() {
  if (m_pappSettings) m_pappSettings->setImprovementProgramme(m_checkImprovmentProgram.state() == 1);
}

void CPreferences::throttleCpuUsage() {
  const int32_t level = m_throttleCpuUsage.indexOfSelectedItem();
  // A negative index means no item is selected. Stopping at an unchanged level avoids a needless
  // save and a repeated restart notice.
  if (!m_pappSettings || level < 0 || level == m_pappSettings->m_throttleCpuUsage) return;
  m_pappSettings->m_throttleCpuUsage = level;
  m_pappSettings->saveSettings(m_pUiPort);
  bool restart = false;
  applyCpuThrottle(*m_pappSettings, &restart, m_pUiPort);
  if (restart) m_requestRestart.show(true);
}

void CPreferences::throttleIoUsage() {
  const int32_t level = m_throttleIoUsage.indexOfSelectedItem();
  if (!m_pappSettings || level < 0 || level == m_pappSettings->m_throttleIOUsage) return;
  m_pappSettings->m_throttleIOUsage = level;
  m_pappSettings->saveSettings(m_pUiPort);
  bool restart = false;
  applyIoThrottle(*m_pappSettings, &restart, m_pUiPort);
  // The notice is shown here and not hidden again by this class.
  if (restart) m_requestRestart.show(true);
}

int32_t CPreferences::limitValue(const ui::TextField& field) {
  const char* text = field.stringValue().c_str();
  char* end = nullptr;
  const long long value = std::strtoll(text, &end, 10);
  // `end` still at the start means no digits were read. strtoll stops at its own largest value on
  // overflow, so huge input reaches the clamp below: "3000000000" gives 2147483647.
  if (end == text || value < 0) return 0;
  // A value past the 32-bit range would wrap into some other limit.
  return value > std::numeric_limits<int32_t>::max() ? std::numeric_limits<int32_t>::max() : static_cast<int32_t>(value);
}

void CPreferences::limitChanged(const ui::TextField& field) {
  if (!m_pappSettings) return;
  if (&field == m_limitDownload.control()) m_pappSettings->m_limitDownload = limitValue(field);
  else if (&field == m_limitUpload.control()) m_pappSettings->m_limitUpload = limitValue(field);
  else return;
  // Both limits are passed every time, so the one not edited keeps its stored value.
  setBandwidthLimits(m_pappSettings->m_limitUpload, m_pappSettings->m_limitDownload);
}

void CPreferences::logLevel() {
  const int32_t level = m_logLevel.indexOfSelectedItem();
  if (!m_pappSettings || level < 0) return;
  m_pappSettings->m_gui.m_logLevel = static_cast<uint32_t>(level);
  interfaceLogLevel = static_cast<uint32_t>(level);
}
