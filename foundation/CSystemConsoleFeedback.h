// The feedback of application-level work outside any job (start-up, command-line switches, helper
// installation, updates, saving the configuration): error lines go to the system log, other lines are
// dropped, and the owner can ask the running operation to stop.
#pragma once

#include <atomic>

#include "foundation/COperationFeedback.h"

class CSystemConsoleFeedback : public COperationFeedback {
 public:
  // An error line is written to the system log as "ERROR: <text>" when the text is valid UTF-8 (else
  // nothing is written); other lines are dropped.
  void message(const int& level, bool error, const TString& text) override;
  // With the stop flag set: "stopped by CSystemConsoleFeedback", level 2, no flags, and true.
  bool checkStop(EErrorCode& status) override;

  // Set by the owner (from any thread) to make the running operation stop.
  std::atomic<bool> m_bStop{false};
};
