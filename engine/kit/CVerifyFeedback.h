// The feedback of one verification: passes everything on to the wrapped feedback, except that
// progress counts no bytes (a re-read is no progress of the run) and reservedOperation14 answers 0.
// Built on the stack around the caller's feedback for the length of one check; holds no state.
#pragma once

#include "foundation/COperationFeedback.h"

class CVerifyFeedback : public COperationFeedback {
 public:
  // wrapped: not owned; null stands for the default feedback.
  explicit CVerifyFeedback(COperationFeedback* wrapped) : m_pFeedback(wrapped ? wrapped : &g_defaultFeedback) {}

  void message(const int& level, bool error, const TString& text) override;
  bool checkStop(EErrorCode& status) override;
  void progress(const TString& item, int64_t bytes, const int& flags) override;
  void resetProgress(uint64_t total) override;
  void takeMessages(TString& text) override;
  void updateInterface(const TString& reason) override;
  void backupInfoProvided(bool valid, const array<int64_t>& times, const array<int64_t>& generations,
                          const TString& device, int64_t storedSize, int64_t lastBackupTime) override;
  void addEvent(const TString& word, const TString& event) override;
  bool askAccess(const TString& path, const TString& prompt, TString& user, TString& password) override;
  void updateAccessParam(const TString& path, const TString& user, const TString& password) override;
  int64_t reservedOperation13(int64_t a, int64_t b, int64_t c, int64_t d, int64_t e, int64_t f, int64_t g) override;
  int64_t reservedOperation14(int64_t a, int64_t b, int64_t c, int64_t d, int64_t e) override;

  COperationFeedback* m_pFeedback;
};
