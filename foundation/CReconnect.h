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
#include <functional>

#include "foundation/CTyCriticalSection.h"
#include "foundation/EErrorCode.h"
#include "foundation/TString.h"

namespace platform {
class CTimeSource;
}

class COperationFeedback;

// What the retry rule decided about a failed attempt.
enum EReconnectDecision {
  reconnect_again,    // the status is clear: start the operation again
  reconnect_fail,     // the failure stands (with the no-retry flag when the attempts ran out)
  reconnect_stopped,  // a stop was reported during the wait: the status holds it
};

// What an operation tells the retry rule (`CReconnect::retry`, `CReconnect::afterFailure`) about
// itself. Every storage and every generic operation of the file-system layer retries through it; only
// the texts are the caller's own.
struct SReconnectAttempt {
  uint32_t category = 2;                   // EReconnectCategory of the operation
  COperationFeedback* feedback = nullptr;  // messages and stop questions; null: none
  bool neverRetry = false;                 // the storage does not retry (fs_noreconnect)
  // Retry without the network flag: every failure is retried, not only those with the network or
  // relogin flag (a read whose item should be there and is not yet, such as a node file). A stop and
  // the no-retry flag still end the operation.
  bool anyFailure = false;
  // Gives the calling thread's connection back before the wait (the failing file system's
  // `destroyThread`, a guard released first). Null: nothing to give back.
  std::function<void()> dropConnection;
  // Sends the caller's text of a coming retry, given the failure, the attempt about to start (1 for the
  // first retry), the maximum and the seconds announced (0: at once). Null: `announceRetry`'s text.
  std::function<void(const EErrorCode& failure, int32_t attempt, int32_t maximum, int32_t seconds)> announce;
  // Sends the caller's text when the attempts ran out (the status then carries the no-retry flag).
  // Null: nothing is sent.
  std::function<void(const EErrorCode& failure, int32_t maximum)> giveUp;
  // The loop runs whole operations that retry on their own (a read-back, a journal write, a folder's
  // transaction): a failure with the no-retry flag, which says their retries ran out, is tried again,
  // and giving up leaves the flag as the failure had it.
  bool aroundRetries = false;
  // The stop question is asked before each announcement, the first retry's included: a stop ends the
  // loop (reconnect_stopped) before anything is sent.
  bool stopBeforeAnnounce = false;
  // The wait comes before every retry, the first included, and is counted from the attempt about to
  // start: min(2^(attempt + 1) + 0..2, 120) seconds after failed attempt `attempt`.
  bool waitEveryRetry = false;
  // The caller's own step between two attempts, after the announcement and before the wait (removing
  // what the failed attempt left). False ends the loop with the status it filled (reconnect_fail).
  // Null: none.
  std::function<bool(EErrorCode& status)> beforeWait;
  // The source of the waits; null: the policy's (`setTimeSource`). Not owned.
  platform::CTimeSource* time = nullptr;
  // Out: the maximum the policy answered for this failure (0 when it was not asked).
  int32_t maximum = 0;
};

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

  // The retry helper: how a back-end or a generic operation gets retries without a loop of its own.
  // Runs `operation` (one attempt: it fills the status it is given) and, after each failure, applies
  // the rule of `afterFailure` with `step`; after the success that ends it, records the attempt number
  // (recordAttempts). On return the status is clear, or holds the failure that stood (the caller puts
  // its own prefix in front) or the stop. Answers what ended it: reconnect_again stands for success.
  // A back-end writes, for example:
  //     SReconnectAttempt step;
  //     step.category = reconnect_command;
  //     step.feedback = m_pFeedback;
  //     step.dropConnection = [this] { EErrorCode scratch; destroyThread(scratch); };
  //     m_reconnect.retry(step, [&](EErrorCode& attempt) { sendCommand(..., attempt); }, status);
  // Any thread.
  EReconnectDecision retry(SReconnectAttempt& step, const std::function<void(EErrorCode& status)>& operation,
                           EErrorCode& status);

  // The retry rule of every storage operation, after failed attempt `attempt` (0 for the first try):
  //   - a failure without the network or relogin flag (unless `anyFailure`), a stop, or a failure with
  //     the no-retry flag (unless `aroundRetries`) stands (reconnect_fail, status unchanged);
  //   - the maximum m is asked (maxReconnectAttempts); when attempt is not below m, or the storage
  //     never retries, the no-retry flag is set (not with `aroundRetries`), `giveUp` is told, and the
  //     failure stands;
  //   - `dropConnection` gives the thread's connection back, so that the next attempt gets a new one;
  //   - with `stopBeforeAnnounce`, the status is cleared and a stop ends the loop (reconnect_stopped);
  //   - the retry is announced: seconds 0 for the first retry, else min(2^attempt, 120) (with
  //     `waitEveryRetry`: min(2^(attempt + 1), 120));
  //   - `beforeWait` runs; its false ends the loop (reconnect_fail);
  //   - the status is cleared and, from the second retry on (every retry with `waitEveryRetry`), the
  //     loop waits min(2^attempt + 0..2, 120) seconds (2^(attempt + 1) with `waitEveryRetry`) in
  //     one-second sleeps of the step's or the policy's time source, asking the feedback's `checkStop`
  //     before each: a stop with a failure level ends the loop (reconnect_stopped, the status holds
  //     the stop), a stop without one starts the next attempt at once;
  //   - attempt counts up and reconnect_again is answered.
  // After the final success the loop records its attempt number with recordAttempts. Any thread.
  EReconnectDecision afterFailure(int32_t& attempt, SReconnectAttempt& step, EErrorCode& status);

  // The common announcement: "connection closed, reason %s, reconnect attempt %i (%i max attempts), %s"
  // (message kind 2) with the failure's message, the attempt, the maximum and "retry immediately" or
  // "retry in %i sec(s)". Nothing without a feedback.
  static void announceRetry(COperationFeedback* feedback, const EErrorCode& failure, int32_t attempt, int32_t maximum,
                            int32_t seconds);

  // The texts of the network storages' retries, set as the step's `announce` and `giveUp` for its
  // feedback (message kind 2): each repetition "Connection closed due to network problem %s, will
  // reconnect (%s)" with the failure's message and "retry immediately" or "retry in %i sec(s)", the end
  // of the attempts "Connection closed due to network problem %s, will NOT reconnect". Nothing is sent
  // without a feedback.
  static void useNetworkProblemTexts(SReconnectAttempt& step);

  // "retry immediately" for 0 seconds, else "retry in %i sec(s)": the end of every retry announcement.
  static TString retryWhen(int32_t seconds);

  // "upload", "download", "command", "check", "verify", "reupload", "retransact"; "error" otherwise.
  static TString categoryName(uint32_t category);

  // Every later question is answered 1 (one retry at most). Not under the lock: call it before the
  // policy is shared.
  void disableRetries() { m_bretriesDisabled = true; }

  // The time source of the waits (null, the default: platform::processTime() at each wait). Not under
  // the lock: set it before the policy is shared. Not owned.
  void setTimeSource(platform::CTimeSource* time) { m_pTime = time; }

 private:
  CTyCriticalSection m_lock;
  uint32_t m_histogram[kCategories][kSlots];
  uint32_t m_recent[kCategories][kSlots];
  int32_t m_maximum[kCategories];
  int32_t m_ringPosition[kCategories];
  bool m_bretriesDisabled;
  platform::CTimeSource* m_pTime = nullptr;
};
