// The submitted-report store, "~/Library/Application Support/tessaly/reports.settings": what of the
// improvement programme has gone out and what still waits across restarts: the crash reports already
// sent, the run logs not yet uploaded, and the number of user actions counted so far.
//
// File: plain frame; 'a' sent crash reports and 'b' pending logs (string maps, each entry a path as key
// and value, in the map's iteration order), 'c' the count (int64). Reading replaces both maps (an
// absent field empties its map) and keeps the count when 'c' is absent.
//
// Usage reports: while the improvement programme is on, addUserAction counts each call and queues its
// text while the count is below the limit; one sender thread at a time sends the queued texts to the
// maker's server, each on a connection of its own, as request 70 with "userAction="<text>"". A text
// that cannot be sent is dropped; texts still queued at the end of the application are lost. A
// storage address in a text loses its "user:password@" before it is queued.
//
// Threads: the report lock serialises every change of the stored members with load and save, and the
// queue and the sender's handle and running flag with the sender; any thread may call addUserAction.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "foundation/CSystemConsoleFeedback.h"
#include "foundation/array.h"

#include "filesystem/TSettingsFile.h"
#include "foundation/CTyCriticalSection.h"
#include "foundation/fieldstream.h"

class CAppSettings;
struct SThreadHandle;

class CSubmitReport : public TSettingsFile<CSubmitReport> {
 public:
  // The store on the process-wide local file system; empty maps, count 0.
  CSubmitReport();
  // Sets the stop flag and joins the sender.
  ~CSubmitReport() override;

  void deserialize(bool compressed, const TString& path, const SEncryptionParams& params, SSha256& sha,
                   CBaseFileSystem* fileSystem, CCalculate* calculate, COperationFeedback* feedback,
                   EErrorCode& status) override;

  // Counts a user action and answers whether it is still to be reported (the count was below the
  // limit). Takes the report lock.
  bool countUserAction();

  // With the programme on (m_pappSettings' m_checkImprovmentProgram; a null pointer counts as on):
  // counts the call and, while the count was below the limit and a maker's host is set, queues the
  // formatted text (a storage address in it without its user information) and starts the sender
  // unless it runs. Off: nothing,
  // not even the count. Any thread.
  void addUserAction(const char* format, ...) __attribute__((format(printf, 2, 3)));

  // Sets the stop flags (the store's and its feedback's: a text being sent ends at once) and waits for
  // the sender.
  // Called by the owner at the end.
  void stopSenders();
  // Whether the usage sender runs, and the texts waiting for it (under the report lock).
  bool userActionSenderRunning();
  uint64_t queuedUserActions();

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

  // Set by the owner before use.
  CAppSettings* m_pappSettings = nullptr;  // the programme's switch; not owned
  std::string m_makerHost;                 // the maker's server; empty: nothing is sent
  bool m_makerTls = true;
  int32_t m_makerTimeout = -1;             // seconds for each connection; -1: the pool's default

  CSystemConsoleFeedback m_consoleFeedback;  // feedback of the senders' client file systems
  std::atomic<bool> m_bstop{false};

 private:
  bool programmeOn() const;
  static void* userActionThread(void* store);

  array<TString> m_userActions;              // queued texts, oldest first; under the report lock
  SThreadHandle* m_userActionThread = nullptr;  // under the report lock
  bool m_buserActionRunning = false;          // the sender takes texts; under the report lock
};
