#include "engine/controller/backuplistfeedbacks.h"

void CListUserFeedback::appendLocked(const TString& text) {
  m_pending += text;
  if (!text.endsWith("\n")) m_pending += "\n";
}

void CListUserFeedback::message(const int&, bool, const TString& text) {
  CTyLockGuard guard(m_lock);
  appendLocked(text);
}

bool CListUserFeedback::checkStop(EErrorCode& status) {
  if (!m_bstopped) return false;
  status.setFailure("stopped by user");
  status.m_level = EErrorCode::levelStopped;
  return true;
}

void CListUserFeedback::takeMessages(TString& text) {
  CTyLockGuard guard(m_lock);
  text = m_pending;
  m_pending = TString();
}
