/*
 * Hands out the storage's facts under a single hold of m_lock, so no writer holding that lock can
 * come between the two arrays.
 */
#include "engine/kit/COutwardFeedback.h"

void COutwardFeedback::copyGenerations(bool& available, array<int64_t>& times, array<int64_t>& generations,
                                       int64_t& storedSize, int64_t& lastBackupTime) {
  CTyLockGuard guard(m_lock);
  times = m_generationTimes;
  generations = m_generations;
  available = m_backupInfoProvided;
  storedSize = m_storedSize;
  lastBackupTime = m_lastBackupTime;
}
