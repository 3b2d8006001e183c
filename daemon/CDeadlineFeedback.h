// A connection's feedback with a deadline. It passes log lines and the daemon's stop on to the
// feedback it wraps and, from its deadline on, asks every wait to stop as well. A socket given it
// asks it before every read and send and every second while it waits, so a deadline ends the
// exchange within about a second, however slowly the peer trickles its bytes: the pre-login time of
// the command port and the whole request of the status page are bounded this way.
//
// Deadlines are read on the monotonic clock of the process's time source (platform/timesource.h).
//
// Threads: a connection's object is set and asked on that connection's thread; the wrapped feedback
// must allow calls from it.
#pragma once

#include <cstdint>

#include "foundation/COperationFeedback.h"

class CDeadlineFeedback : public COperationFeedback {
 public:
  // Wraps `inner` (not owned, never null), with no deadline.
  explicit CDeadlineFeedback(COperationFeedback* inner) : m_inner(inner) {}
  // Wraps another feedback from now on (not owned, never null).
  void wrap(COperationFeedback* inner) { m_inner = inner; }

  // From now on checkStop answers true once `seconds` have passed since `start` (microseconds of the
  // monotonic clock), with `reason` as its failure (level 2, the network-problem flag).
  void setDeadline(int64_t start, int32_t seconds, const TString& reason);
  // No deadline: only the wrapped feedback decides.
  void clearDeadline() { m_deadline = -1; }

  // A failure that came from the deadline, whatever a reader made of it on the way ("cannot parse
  // http header"), becomes the deadline's reason; any other status stays as it is.
  void explainFailure(EErrorCode& status) const;

  // Passed on unchanged.
  void message(const int& level, bool error, const TString& text) override;
  // The wrapped feedback's stop first; then the deadline.
  bool checkStop(EErrorCode& status) override;

 private:
  COperationFeedback* m_inner;
  int64_t m_deadline = -1;  // monotonic microseconds; -1 for none
  TString m_reason;
};

// Monotonic microseconds of platform::processTime(), where the deadlines above are measured.
int64_t deadlineClockNow();

// The seconds one of the daemon's deadlines lasts: `seconds`, or the value of TESSALY_DEADLINE_SECONDS
// when that is a whole number from 1 to `seconds`. The one place that shortens the daemon's
// deadlines, for tests that cannot wait minutes; it never lengthens one. Any thread.
int32_t deadlineSeconds(int32_t seconds);
