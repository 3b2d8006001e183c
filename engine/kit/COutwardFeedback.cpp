/*
 * Stands between a running operation and an optional inner feedback: it keeps the log text, the
 * byte counts and the backup information under m_lock and passes calls on. progress feeds the
 * counts to the speed meter and the estimator; message adds to the text in memory and to the log
 * file. Both call the inner feedback with the lock held, while the access questions and the
 * reserved operations only fetch the pointer under the lock.
 */
#include "engine/kit/COutwardFeedback.h"
#include "foundation/messagelevels.h"

#include <cstring>

namespace {
// Cutting at 1 MiB back to about half of it leaves room for further messages, so not every message
// after the limit has to cut again.
constexpr int32_t kTruncateAt = 0x100000;
constexpr int32_t kKeepFrom = 0x80000;
}  // namespace

COutwardFeedback::COutwardFeedback(const TString& logFolder, const TString* name, CBackupSchedule* schedule)
    : m_schedule(schedule), m_log(logFolder, name) {}

COperationFeedback* COutwardFeedback::innerFeedback() {
  CTyLockGuard guard(m_lock);
  return m_feedback;
}

void COutwardFeedback::setInnerFeedback(COperationFeedback* feedback) {
  CTyLockGuard guard(m_lock);
  m_feedback = feedback;
}

void COutwardFeedback::truncateLogText() {
  int32_t length = m_logText.length();
  if (length < kTruncateAt) return;
  const char* text = m_logText.c_str();
  // A line that begins with a tab continues the line before it and is never separated from it.
  int32_t p = kKeepFrom;
  while (p < length && !(text[p - 1] == '\n' && text[p] != '\t')) ++p;
  // No line start was found in the second half, so the text stays whole and the next message tries
  // again.
  if (p >= length) return;
  TString cut;
  cut.format("This log has been truncated. The full log is located in %s\n", m_log.m_path.c_str());
  cut.append(text + p, length - p);
  m_logText = cut;
  m_truncated = true;
}

void COutwardFeedback::message(const int& level, bool error, const TString& text) {
  CTyLockGuard guard(m_lock);
  TString line = text;
  line.append("\n");
  m_logText.append(line);
  truncateLogText();
  EErrorCode written;
  m_log.write(line, written);
  if (!m_feedback) return;
  if (written.isFailure()) {
    written.addPrefix("cannot create log,");
    // Goes straight to the inner feedback and not through this object's own message, which would
    // write to the failing log again.
    m_feedback->messagef(kLevelAlways, "%s", written.m_message.c_str());
  }
  m_feedback->message(level, error, text);
}

bool COutwardFeedback::checkStop(EErrorCode& status) {
  CTyLockGuard guard(m_lock);
  // A stop requested here wins over the inner feedback, which is then not asked.
  if (m_stopRequest.load()) {
    status.setFailure("stopped by user");
    status.m_level = EErrorCode::levelStopped;
    return true;
  }
  return m_feedback ? m_feedback->checkStop(status) : false;
}

void COutwardFeedback::progress(const TString& item, int64_t bytes, const int& flags) {
  CTyLockGuard guard(m_lock);
  // -1 means the call adds no bytes, for instance when it only brings an item name. Other values
  // go into the count, and bit 0 of flags keeps them out of the speed but not out of the progress.
  if (bytes != -1) {
    // The count starts at -1 so that a first count before any reset is told apart; it adds from 0.
    if (m_processed == -1) m_processed = 0;
    m_processed += bytes;
    if ((flags & 1) == 0) m_speed.add(static_cast<int32_t>(bytes));
  }
  if (!item.isEmpty()) m_item = item;
  m_progress.update(m_processed < 0 ? 0 : m_processed, m_permille, m_remaining);
  if (m_feedback) m_feedback->progress(item, bytes, flags);
}

// These two are called between counts by the operation's own thread; the lock keeps them apart from
// the readers of the interface all the same.
void COutwardFeedback::resetProgress(uint64_t total) {
  CTyLockGuard guard(m_lock);
  m_progress.m_total = static_cast<int64_t>(total);
  m_progress.m_done = 0;
  m_progress.m_lastPermille = 0;
  m_progress.m_base = 0;
}

void COutwardFeedback::setProgressValue(uint64_t value) {
  CTyLockGuard guard(m_lock);
  // Bytes up to this value do not count for the rate: with a base of 50 MB and 70 MB done, update
  // measures 20 MB.
  m_progress.m_base = static_cast<int64_t>(value);
}

void COutwardFeedback::takeMessages(TString& text) {
  CTyLockGuard guard(m_lock);
  // Hands out a copy; m_logText is not emptied, so a later call returns the same text again.
  text = TString(m_logText.c_str());
  if (m_feedback) m_feedback->takeMessages(text);
}

void COutwardFeedback::updateInterface(const TString& reason) {
  CTyLockGuard guard(m_lock);
  m_processed = 0;
  m_item = TString();
  m_progress.m_done = 0;
  m_progress.m_lastPermille = 0;
  m_progress.m_base = 0;
  m_permille = 0;
  if (m_feedback) m_feedback->updateInterface(reason);
}

void COutwardFeedback::backupInfoProvided(bool valid, const array<int64_t>& times, const array<int64_t>& generations,
                                          const TString& device, int64_t storedSize, int64_t lastBackupTime) {
  CTyLockGuard guard(m_lock);
  m_backupInfoProvided = valid;
  m_generationTimes = times;
  m_generations = generations;
  if (!device.isEmpty()) m_device = device;
  m_storedSize = storedSize;
  m_lastBackupTime = lastBackupTime;
  if (m_feedback) m_feedback->backupInfoProvided(valid, times, generations, device, storedSize, lastBackupTime);
}

void COutwardFeedback::addEvent(const TString&, const TString& event) {
  TString path;
  {
    // Only the copy of the path needs the lock; the schedule is called after it is released.
    CTyLockGuard guard(m_lock);
    path = m_log.m_path;
  }
  if (m_schedule) m_schedule->addEvent(path, event);
}

bool COutwardFeedback::askAccess(const TString& path, const TString& prompt, TString& user, TString& password) {
  // The inner feedback runs without m_lock here, so other threads can go on using this object
  // meanwhile; it must stay alive until the call returns, even if setInnerFeedback swaps the
  // pointer.
  COperationFeedback* inner = innerFeedback();
  return inner ? inner->askAccess(path, prompt, user, password) : false;
}

void COutwardFeedback::updateAccessParam(const TString& path, const TString& user, const TString& password) {
  COperationFeedback* inner = innerFeedback();
  if (inner) inner->updateAccessParam(path, user, password);
}

int64_t COutwardFeedback::reservedOperation13(int64_t a, int64_t b, int64_t c, int64_t d, int64_t e, int64_t f,
                                              int64_t g) {
  COperationFeedback* inner = innerFeedback();
  return inner ? inner->reservedOperation13(a, b, c, d, e, f, g) : 0;
}

int64_t COutwardFeedback::reservedOperation14(int64_t a, int64_t b, int64_t c, int64_t d, int64_t e) {
  COperationFeedback* inner = innerFeedback();
  return inner ? inner->reservedOperation14(a, b, c, d, e) : 0;
}
