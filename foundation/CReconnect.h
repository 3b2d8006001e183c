// The retry policy of a file system: how many times an operation that failed with a connection-class
// error may be tried again, learnt from experience.
//
// Per category of operation the policy keeps how many failed attempts the successful operations
// needed (a histogram of attempt numbers 0 to 99, and a ring of the last 100 records). A retry loop
// asks maxReconnectAttempts after a failed attempt n (0 for the first try) and gives up when n is not
// below the answer; after a success it records the attempt number with recordAttempts. When a loop
// has used up the current maximum, the maximum is estimated again from both histories: the number of
// attempts after which a final failure has a chance of at most about 5e-11, between 4 and 100.
//
// Threads: every thread that uses one file system shares its policy; all operations except
// disableRetries run under the policy's own recursive lock (disableRetries is called before the file
// system is used).
#pragma once

#include <cstdint>

#include "foundation/CTyCriticalSection.h"
#include "foundation/TString.h"

class COperationFeedback;

enum EReconnectCategory : uint32_t {
  reconnect_upload = 0,      // "upload": writing a file or settings file, creating an empty file
  reconnect_download = 1,    // "download": reading a file or settings file
  reconnect_command = 2,     // "command": every other file-system operation
  reconnect_check = 3,       // "check": not used by any operation
  reconnect_verify = 4,      // "verify": re-reading a stored file to compare its digests
  reconnect_reupload = 5,    // "reupload": uploading again after a failed verification
  reconnect_retransact = 6,  // "retransact": repeating a folder's transaction in the engine
};

class CReconnect {
 public:
  static constexpr int kCategories = 7;
  static constexpr int kSlots = 100;
  static constexpr uint32_t kEmptySlot = 0xFFFFFFFF;
  static constexpr int32_t kMinimumAttempts = 4;
  static constexpr int32_t kMaximumAttempts = 100;

  // A new policy is reset (see reset).
  CReconnect();
  virtual ~CReconnect();
  CReconnect(const CReconnect&) = delete;
  CReconnect& operator=(const CReconnect&) = delete;

  // Empties every history: retries enabled, histogram counts 0, ring slots empty, ring positions 0,
  // every maximum 4.
  void reset();

  // Records that an operation of the category succeeded at attempt number n: the histogram count of n
  // grows by 1 (it stops at 0xFFFFFFFF) and n enters the ring. A number above 99 counts in slot 99 and
  // a negative one in slot 0; an unknown category records nothing.
  void recordAttempts(uint32_t category, int32_t attempt);

  // The attempt number from which a failure of the category is final, asked after the failed attempt
  // n. While n is below the current maximum the answer is that maximum; otherwise the maximum is
  // estimated again (the larger of the estimates over the histogram and over the ring), reported as
  // "maximum reconnect attemps for %s is %i" through feedback (message level 2, when a feedback is
  // given) and answered; it may still not exceed n, and the caller then gives up. With retries
  // disabled the answer is 1. An unknown category answers 4 and changes nothing.
  int32_t maxReconnectAttempts(int32_t attempt, uint32_t category, COperationFeedback* feedback);

  // The attempts needed for a final failure to be practically impossible when the successes took the
  // attempts counted in histogram[0..99] (count i: successes after i failed attempts), from 4 to 100;
  // an empty histogram answers 4.
  int32_t estimateAttempts(const uint32_t histogram[kSlots]);

  // "upload", "download", "command", "check", "verify", "reupload", "retransact"; "error" otherwise.
  static TString categoryName(uint32_t category);

  // Every later question is answered 1 (one retry at most). Not under the lock: call it before the
  // policy is shared.
  void disableRetries() { m_bretriesDisabled = true; }

 private:
  CTyCriticalSection m_lock;
  uint32_t m_histogram[kCategories][kSlots];
  uint32_t m_recent[kCategories][kSlots];
  int32_t m_maximum[kCategories];
  int32_t m_ringPosition[kCategories];
  bool m_bretriesDisabled;
};
