// The submitted-report store, "~/Library/Application Support/tessaly/reports.settings": what of the
// improvement programme has gone out and what still waits across restarts: the crash reports already
// sent, the run logs not yet uploaded, and the number of user actions counted so far.
//
// File: plain frame; 'a' sent crash reports and 'b' pending logs (string maps, each entry a path as key
// and value, in the map's iteration order), 'c' the count (int64). Reading replaces both maps (an
// absent field empties its map) and keeps the count when 'c' is absent.
//
// Threads: the report lock serialises every change of the stored members with load and save.
#pragma once

#include <cstdint>

#include "filesystem/TSettingsFile.h"
#include "foundation/CTyCriticalSection.h"
#include "foundation/fieldstream.h"

class CSubmitReport : public TSettingsFile<CSubmitReport> {
 public:
  // The store on the process-wide local file system; empty maps, count 0.
  CSubmitReport();

  void deserialize(bool compressed, const TString& path, const SEncryptionParams& params, SSha256& sha,
                   CBaseFileSystem* fileSystem, CCalculate* calculate, COperationFeedback* feedback,
                   EErrorCode& status) override;

  // Counts a user action and answers whether it is still to be reported (the count was below the
  // limit). Takes the report lock.
  bool countUserAction();

  template <class TVisitor>
  void fieldList(TVisitor& visit) {
    visit('a', m_sentCrashReports);
    visit('b', m_pendingLogs);
    visit('c', m_userActionCount);
  }

  CTyCriticalSection m_reportLock;
  TStringMap m_sentCrashReports;   // path -> path of each crash report sent
  TStringMap m_pendingLogs;        // path -> path of each run log waiting for upload
  int32_t m_userActionLimit = 1000;  // actions are reported only while the count is below it
  int64_t m_userActionCount = 0;   // grows with every counted action, also past the limit
};
