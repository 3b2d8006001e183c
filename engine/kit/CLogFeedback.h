// A feedback that only writes: every line an operation reports goes into a log file of its own in
// "~/Library/Logs/Quorvel" (named as CLog names files, after `name`), and every other operation keeps
// its default (no stop, no progress). The storage checks report through it.
//
// Threads: lines may come from several threads; each is appended whole (CLog opens a handle per line).
#pragma once

#include "engine/kit/CLog.h"
#include "foundation/COperationFeedback.h"
#include "foundation/CTyCriticalSection.h"

class CLogFeedback : public COperationFeedback {
 public:
  // `name` names the log file and must outlive the feedback. No file exists until the first line; the
  // log's path reads "logs have not been created" until then.
  explicit CLogFeedback(const TString* name);

  // Appends the text and "\n" to the log; a line the file does not take is dropped.
  void message(const int& level, bool error, const TString& text) override;

  CLog m_log;

 private:
  CTyCriticalSection m_lock;  // one line at a time: CLog has no lock of its own
};
