// The application feedback of the temporary engines the set-up workers build outside any job: a failed
// run's log goes to the report uploader (not a stopped one), a storage password to the user's
// keychain file (sessionservices.h); no password is ever asked for, and the keychain is never read,
// so a password the person typed is the one that is proved. Everything else does nothing.
//
// Threads: the worker's; the report object has its own lock.
#pragma once

#include "engine/controller/CSubmitReport.h"
#include "engine/jobs/CApplicationFeedback.h"

class CSubmitReportFeedback : public CApplicationFeedback {
 public:
  // `report` may be null (no uploads); not owned.
  explicit CSubmitReportFeedback(CSubmitReport* report) : m_report(report) {}

  void runNext() override {}
  void setRunningBackup(CBackupOutward*) override {}
  void addLog(const TString& logPath, const EErrorCode& status) override;
  bool requestStoragePassword(const TString&, TString&) override { return false; }
  void storeKeychainPassword(const TString& name, const TString& password) override;
  bool keychainPassword(const TString&, TString&) override { return false; }
  bool isAnyBackupRunning() override { return false; }
  bool stopAll() override { return true; }
  void updateRunningBackup(CBackup*, CBackupOutward*) override {}

  // The last keychain store's result (0 or kKeychainStoreFailed).
  int32_t m_keychainResult = 0;

 private:
  CSubmitReport* m_report;
};
