#include "engine/controller/backuplistfeedbacks.h"

void CUserFeedback::message(const int&, bool, const TString& text) {
  CTyLockGuard guard(m_lock);
  m_pending += text;
  if (!text.endsWith("\n")) m_pending += "\n";
}

bool CUserFeedback::checkStop(EErrorCode& status) {
  if (!m_bstopped) return false;
  status.setFailure("stopped by user");
  status.m_level = EErrorCode::levelStopped;
  return true;
}

void CUserFeedback::takeMessages(TString& text) {
  CTyLockGuard guard(m_lock);
  text = m_pending;
  m_pending = TString();
}
