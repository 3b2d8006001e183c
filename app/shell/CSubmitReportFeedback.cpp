/*
 * Passes logs and passwords straight on to the report object and the keychain service, keeping
 * only the latest keychain result.
 */
#include "app/shell/CSubmitReportFeedback.h"

#include "app/services/sessionservices.h"

void CSubmitReportFeedback::addLog(const TString& logPath, const EErrorCode& status) {
  if (!m_report || status.isStopped()) return;
  m_report->addLog(logPath);
}

void CSubmitReportFeedback::storeKeychainPassword(const TString& name, const TString& password) {
  m_keychainResult = ::storeKeychainPassword(name, password);
}
