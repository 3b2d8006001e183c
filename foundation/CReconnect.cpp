#include "foundation/CReconnect.h"

#include <cmath>

#include "foundation/COperationFeedback.h"

namespace {

// ln(5.00125e-11): the chance of a final failure that the estimate accepts.
constexpr double kLogFailureChance = -23.718748141745195;
// Stands in for 1 - p when every operation succeeded at once (p = 1).
constexpr double kCertainSuccessComplement = 1.0000000050247593e-8;

const char* const kCategoryNames[CReconnect::kCategories] = {
    "upload", "download", "command", "check", "verify", "reupload", "retransact"};

}  // namespace

CReconnect::CReconnect() { reset(); }

CReconnect::~CReconnect() = default;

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
  if (m_histogram[category][slot] != 0xFFFFFFFF) ++m_histogram[category][slot];
  int32_t& position = m_ringPosition[category];
  m_recent[category][position] = slot;
  position = position + 1 >= kSlots ? 0 : position + 1;
}

int32_t CReconnect::maxReconnectAttempts(int32_t attempt, uint32_t category, COperationFeedback* feedback) {
  CTyLockGuard guard(m_lock);
  if (m_bretriesDisabled) return 1;
  if (category >= kCategories) return kMinimumAttempts;
  int32_t maximum = m_maximum[category];
  if (attempt < maximum) return maximum;

  uint32_t recent[kSlots] = {};
  for (int i = 0; i < kSlots; ++i) {
    uint32_t value = m_recent[category][i];
    if (value != kEmptySlot && value < kSlots) ++recent[value];
  }
  int32_t fromHistory = estimateAttempts(m_histogram[category]);
  int32_t fromRecent = estimateAttempts(recent);
  maximum = fromHistory > fromRecent ? fromHistory : fromRecent;
  m_maximum[category] = maximum;
  if (feedback) {
    const int kind = 2;
    feedback->messagef(kind, "maximum reconnect attemps for %s is %i", categoryName(category).c_str(), maximum);
  }
  return maximum;
}

int32_t CReconnect::estimateAttempts(const uint32_t histogram[kSlots]) {
  CTyLockGuard guard(m_lock);
  uint64_t total = 0;
  for (int i = 0; i < kSlots; ++i) total += histogram[i];
  if (total == 0) return kMinimumAttempts;
  double mean = 0;
  for (int i = 0; i < kSlots; ++i) {
    mean += static_cast<double>(i + 1) * (static_cast<double>(histogram[i]) / static_cast<double>(total));
  }
  double p = 1.0 / mean;
  if (!(p > 0)) p = 0.001;
  double q = p < 1 ? 1 - p : kCertainSuccessComplement;
  double n = std::ceil(kLogFailureChance / std::log(q));
  double answer = std::floor(n + 0.1);
  if (!(answer >= kMinimumAttempts)) return kMinimumAttempts;
  if (answer > kMaximumAttempts) return kMaximumAttempts;
  return static_cast<int32_t>(answer);
}

TString CReconnect::categoryName(uint32_t category) {
  return TString(category < kCategories ? kCategoryNames[category] : "error");
}
