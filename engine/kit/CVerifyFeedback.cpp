/*
 * Relays the feedback calls made during a check to the wrapped feedback and returns its answers,
 * so messages, stop requests and access questions are handled as if the caller's feedback had been
 * used directly. Two calls differ: progress loses its byte count, and reservedOperation14 ends
 * here. The pointer is used without a null test because the constructor puts the default feedback
 * in place of null.
 */
#include "engine/kit/CVerifyFeedback.h"

void CVerifyFeedback::message(const int& level, bool error, const TString& text) {
  m_pFeedback->message(level, error, text);
}

bool CVerifyFeedback::checkStop(EErrorCode& status) { return m_pFeedback->checkStop(status); }

// The item and the flags still get through; a check that re-reads 4096 bytes reports -1 instead of
// 4096.
void CVerifyFeedback::progress(const TString& item, int64_t, const int& flags) { m_pFeedback->progress(item, -1, flags); }

void CVerifyFeedback::resetProgress(uint64_t total) { m_pFeedback->resetProgress(total); }

void CVerifyFeedback::takeMessages(TString& text) { m_pFeedback->takeMessages(text); }

void CVerifyFeedback::updateInterface(const TString& reason) { m_pFeedback->updateInterface(reason); }

void CVerifyFeedback::backupInfoProvided(bool valid, const array<int64_t>& times, const array<int64_t>& generations,
                                         const TString& device, int64_t storedSize, int64_t lastBackupTime) {
  m_pFeedback->backupInfoProvided(valid, times, generations, device, storedSize, lastBackupTime);
}

void CVerifyFeedback::addEvent(const TString& word, const TString& event) { m_pFeedback->addEvent(word, event); }

bool CVerifyFeedback::askAccess(const TString& path, const TString& prompt, TString& user, TString& password) {
  return m_pFeedback->askAccess(path, prompt, user, password);
}

void CVerifyFeedback::updateAccessParam(const TString& path, const TString& user, const TString& password) {
  m_pFeedback->updateAccessParam(path, user, password);
}

int64_t CVerifyFeedback::reservedOperation13(int64_t a, int64_t b, int64_t c, int64_t d, int64_t e, int64_t f,
                                             int64_t g) {
  return m_pFeedback->reservedOperation13(a, b, c, d, e, f, g);
}

// Answered here; the wrapped feedback is not asked.
int64_t CVerifyFeedback::reservedOperation14(int64_t, int64_t, int64_t, int64_t, int64_t) { return 0; }
