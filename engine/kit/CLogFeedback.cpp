/*
 * Turns each reported message into one log line, whatever its level or error flag.
 */
#include "engine/kit/CLogFeedback.h"

CLogFeedback::CLogFeedback(const TString* name) : m_log(TString("~/Library/Logs/Quorvel"), name) {}

void CLogFeedback::message(const int&, bool, const TString& text) {
  TString line = text;
  line.append("\n");
  EErrorCode dropped;
  CTyLockGuard guard(m_lock);
  m_log.write(line, dropped);
}
