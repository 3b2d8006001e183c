/*
 * Decides whether and when a failed operation runs again, with a limit learnt from the attempts
 * that earlier successes needed. retry runs the operation, passes each failure to afterFailure and
 * records the attempt number of the success; afterFailure asks maxReconnectAttempts for the limit,
 * announces the retry and waits. Histograms, rings and maxima are shared between threads under
 * m_lock, while the attempt counter and the step belong to one loop. The lock is not held while
 * the operation runs or the loop waits, so a sleeping thread does not hold up the others. A loop
 * that calls afterFailure directly has to call recordAttempts itself, or its successes teach the
 * estimate nothing.
 */
#include "foundation/CReconnect.h"

#include <cmath>
#include <cstdlib>

#include "foundation/COperationFeedback.h"
#include "foundation/messagelevels.h"
#include "platform/timesource.h"

namespace {

// ln(5.00125e-11): the chance of a final failure that the estimate accepts.
constexpr double kLogFailureChance = -23.718748141745195;
// Stands in for 1 - p when every operation succeeded at once (p = 1).
constexpr double kCertainSuccessComplement = 1.0000000050247593e-8;

// Indexed by the category value, so the order has to match EReconnectCategory.
const char* const kCategoryNames[CReconnect::kCategories] = {
    "upload", "download", "command", "check", "verify", "reupload", "retransact"};

}  // namespace

// The arrays and the retry flag have no initializers of their own; reset gives them their first
// values.
CReconnect::CReconnect() { reset(); }

CReconnect::~CReconnect() = default;

// Also turns retries back on after disableRetries; the time source stays as it was set.
void CReconnect::reset() {
  CTyLockGuard guard(m_lock);
  m_bretriesDisabled = false;
  for (int c = 0; c < kCategories; ++c) {
    for (int i = 0; i < kSlots; ++i) {
      m_histogram[c][i] = 0;
      m_recent[c][i] = kEmptySlot;
    }
    m_ringPosition[c] = 0;
    m_maximum[c] = kMinimumAttempts;
  }
}

void CReconnect::recordAttempts(uint32_t category, int32_t attempt) {
  if (category >= kCategories) return;
  // The maximum may reach 100 while the tables end at 99: such late successes share the last slot.
  uint32_t slot = attempt < 0 ? 0 : attempt >= kSlots ? kSlots - 1 : static_cast<uint32_t>(attempt);
  CTyLockGuard guard(m_lock);
  // The count stops at its largest value, because wrapping to 0 would wipe out the weight of the
  // most frequent slot.
  if (m_histogram[category][slot] != 0xFFFFFFFF) ++m_histogram[category][slot];
  int32_t& position = m_ringPosition[category];
  // Once the ring has gone round, this overwrites the oldest record, so the ring describes the
  // last 100 successes only.
  m_recent[category][position] = slot;
  position = position + 1 >= kSlots ? 0 : position + 1;
}

int32_t CReconnect::maxReconnectAttempts(int32_t attempt, uint32_t category, COperationFeedback* feedback) {
  CTyLockGuard guard(m_lock);
  if (m_bretriesDisabled) return 1;
  if (category >= kCategories) return kMinimumAttempts;
  int32_t maximum = m_maximum[category];
  // With the starting maximum of 4, failed attempts 0 to 3 return here; failed attempt 4, the
  // fifth run, is the first to cause a new estimate.
  if (attempt < maximum) return maximum;

  uint32_t recent[kSlots] = {};
  for (int i = 0; i < kSlots; ++i) {
    uint32_t value = m_recent[category][i];
    // Slots not yet written hold kEmptySlot, which must not be used as an index.
    if (value != kEmptySlot && value < kSlots) ++recent[value];
  }
  int32_t fromHistory = estimateAttempts(m_histogram[category]);
  int32_t fromRecent = estimateAttempts(recent);
  // The ring reacts quickly when connections turn bad, while the histogram remembers older
  // trouble; the larger estimate keeps either from cutting the retries short.
  maximum = fromHistory > fromRecent ? fromHistory : fromRecent;
  m_maximum[category] = maximum;
  if (feedback) {
    const int kind = 2;
    feedback->messagef(kind, "maximum reconnect attemps for %s is %i", categoryName(category).c_str(), maximum);
  }
  return maximum;
}

int32_t CReconnect::estimateAttempts(const uint32_t histogram[kSlots]) {
  // maxReconnectAttempts calls this with the lock already held, which works only because the lock
  // is recursive.
  CTyLockGuard guard(m_lock);
  uint64_t total = 0;
  for (int i = 0; i < kSlots; ++i) total += histogram[i];
  if (total == 0) return kMinimumAttempts;
  double mean = 0;
  for (int i = 0; i < kSlots; ++i) {
    // Slot i means i failures and then a success, so it weighs as i + 1 runs.
    mean += static_cast<double>(i + 1) * (static_cast<double>(histogram[i]) / static_cast<double>(total));
  }
  double p = 1.0 / mean;
  if (!(p > 0)) p = 0.001;
  // p is the chance that one run succeeds, and n the number of runs for which q^n falls to the
  // accepted chance. A mean of 2 runs gives p = 0.5 and n = ceil(23.72 / 0.693) = 35. With p = 1
  // the logarithm of 0 would be infinite; the constant gives n = 2, which is raised to 4 below.
  double q = p < 1 ? 1 - p : kCertainSuccessComplement;
  double n = std::ceil(kLogFailureChance / std::log(q));
  double answer = std::floor(n + 0.1);
  // Written as a negation so that a NaN also answers the minimum.
  if (!(answer >= kMinimumAttempts)) return kMinimumAttempts;
  if (answer > kMaximumAttempts) return kMaximumAttempts;
  return static_cast<int32_t>(answer);
}

EReconnectDecision CReconnect::afterFailure(int32_t& attempt, SReconnectAttempt& step, EErrorCode& status) {
  step.maximum = 0;
  if ((status.m_bNoRetry && !step.aroundRetries) || status.isStopped()) return reconnect_fail;
  if (!step.anyFailure && !(status.m_bNetwork || status.m_bRelogin)) return reconnect_fail;
  const int32_t n = attempt;
  const int32_t maximum = maxReconnectAttempts(n, step.category, step.feedback);
  step.maximum = maximum;
  if (n >= maximum || step.neverRetry) {
    // The flag tells an enclosing loop that the retries of this operation ran out; only a loop
    // with aroundRetries goes on after it.
    if (!step.aroundRetries) status.m_bNoRetry = true;
    if (step.giveUp) step.giveUp(status, maximum);
    return reconnect_fail;
  }

  if (step.dropConnection) step.dropConnection();

  if (step.stopBeforeAnnounce) {
    // checkStop reports through status, so the failure is set aside and put back for the
    // announcement.
    const EErrorCode failure = status;
    status.clear();
    if (step.feedback && step.feedback->checkStop(status)) return reconnect_stopped;
    status = failure;
  }

  // 2^n, capped before it can overflow; every n from 7 on waits the full 120 seconds.
  const int32_t power = step.waitEveryRetry ? n + 1 : n;
  // In the default mode failed attempt 0 is retried at once, attempt 1 announces 2 seconds and
  // waits 2 to 4, and attempt 3 announces 8 and waits 8 to 10.
  const int32_t doubling = power >= 7 ? 128 : 1 << power;
  const int32_t announced = power == 0 ? 0 : doubling < 120 ? doubling : 120;
  if (step.announce) {
    step.announce(status, n + 1, maximum, announced);
  } else {
    announceRetry(step.feedback, status, n + 1, maximum, announced);
  }
  status.clear();
  if (step.beforeWait && !step.beforeWait(status)) return reconnect_fail;
  status.clear();

  if (power >= 1) {
    // The jitter only spreads the retries of parallel workers; it needs no secure source.
    int32_t wait = doubling + rand() % 3;
    // Capped after the jitter, so the longest waits are exactly 120 seconds.
    if (wait > 120) wait = 120;
    platform::CTimeSource& time = step.time ? *step.time : platform::timeOr(m_pTime);
    const bool stopped = time.sleepUnless(int64_t{wait} * 1000,
                                          [&] { return step.feedback && step.feedback->checkStop(status); });
    if (stopped && status.isFailure()) return reconnect_stopped;
  }
  status.clear();
  ++attempt;
  return reconnect_again;
}

EReconnectDecision CReconnect::retry(SReconnectAttempt& step, const std::function<void(EErrorCode& status)>& operation,
                                     EErrorCode& status) {
  for (int32_t attempt = 0;;) {
    // Later runs start with a clear status, because afterFailure clears it before it answers
    // reconnect_again.
    operation(status);
    if (status.isSuccess()) {
      recordAttempts(step.category, attempt);
      status.clear();
      return reconnect_again;
    }
    const EReconnectDecision decision = afterFailure(attempt, step, status);
    if (decision != reconnect_again) return decision;
  }
}

TString CReconnect::retryWhen(int32_t seconds) {
  return seconds == 0 ? TString("retry immediately") : TString("retry in %i sec(s)", seconds);
}

void CReconnect::announceRetry(COperationFeedback* feedback, const EErrorCode& failure, int32_t attempt,
                               int32_t maximum, int32_t seconds) {
  if (!feedback) return;
  feedback->messagef(kLevelFineDetail, "connection closed, reason %s, reconnect attempt %i (%i max attempts), %s",
                     failure.m_message.c_str(), attempt, maximum, retryWhen(seconds).c_str());
}

void CReconnect::useNetworkProblemTexts(SReconnectAttempt& step) {
  // The pointer is copied into both lambdas: set step.feedback before this call, and keep the
  // object alive as long as the step is used.
  COperationFeedback* feedback = step.feedback;
  step.announce = [feedback](const EErrorCode& failure, int32_t, int32_t, int32_t seconds) {
    if (!feedback) return;
    feedback->messagef(kLevelFineDetail, "Connection closed due to network problem %s, will reconnect (%s)",
                       failure.m_message.c_str(), retryWhen(seconds).c_str());
  };
  step.giveUp = [feedback](const EErrorCode& failure, int32_t) {
    if (feedback)
      feedback->messagef(kLevelFineDetail, "Connection closed due to network problem %s, will NOT reconnect",
                         failure.m_message.c_str());
  };
}

TString CReconnect::categoryName(uint32_t category) {
  return TString(category < kCategories ? kCategoryNames[category] : "error");
}
