// The submitted-report store, "~/Library/Application Support/tessaly/reports.settings": what of the
// improvement programme has gone out and what still waits across restarts: the crash reports already
// sent, the run logs not yet uploaded, and the number of user actions counted so far.
//
// File: plain frame; 'a' sent crash reports and 'b' pending logs (string maps, each entry a path as key
// and value, in the map's iteration order), 'c' the count (int64). Reading replaces both maps (an
// absent field empties its map) and keeps the count when 'c' is absent; a file with a malformed field
// is refused whole and changes nothing. The file is read once, on the first use of the store, and
// written after every change of a map (replaced in one step, flushed, its folder flushed after).
//
// Nothing goes to the maker's server while the programme is off or no maker's host is set.
//   - Crash reports: CrashesThread walks "~/Library/Logs/DiagnosticReports" once per start and sends
//     each regular file whose name begins with "tessaly" (any case) and that was not sent before to
//     "/tessaly_crashes/2.5.104242_<name>"; links and other entries are passed over.
//   - Run logs: addLog keeps a log pending; logUploadThread zips each pending log in a temporary folder
//     of its own ("/tmp/uploadlogXXXXX", gone after each attempt) and sends it to
//     "/tessaly_logs/<first 10 characters of Base64(computer identifier), "/" as "_">-<name>.zip". A log that cannot
//     be zipped (deleted meanwhile) is dropped; one that cannot be sent stays pending and is tried again
//     after ten one-second waits.
//   - Usage reports: addUserAction counts each call and queues its text while the count is below the
//     limit; one sender thread at a time sends the queued texts, each on a connection of its own, as
//     request 70 with "userAction="<text>"". A text that cannot be sent is dropped; texts still queued
//     at the end of the application are lost. A storage address in a text loses its "user:password@".
//
// Boxes: the store's failures reach the user through m_pUiPort, always handed to the main thread
// (foundation/mainthreadwork.h) after the report lock is released, so a background thread never waits
// for the main thread while it holds the lock. A file that cannot be read shows the fatal box
// "cannot load submit report" and ends the application; until then the store counts as loaded, its
// senders stop, and the damaged file is never written over.
//
// Threads: the report lock serialises every change of the stored members with load and save, the queue,
// and the threads' handles and running flags; any thread may call addLog and addUserAction. A thread
// clears its running flag under the lock as it decides to end, so work queued meanwhile starts the next
// one. The owner calls stopSenders (or destroys the store) at the end.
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
class IUiPort;
struct SThreadHandle;

class CSubmitReport : public TSettingsFile<CSubmitReport> {
 public:
  // The store on the process-wide local file system; empty maps, count 0, the console port.
  CSubmitReport();
  // Stops and joins every sender (stopSenders).
  ~CSubmitReport() override;

  void deserialize(bool compressed, const TString& path, const SEncryptionParams& params, SSha256& sha,
                   CBaseFileSystem* fileSystem, CCalculate* calculate, COperationFeedback* feedback,
                   EErrorCode& status) override;

  // Reads "reports.settings" under the report lock and marks the store loaded, whatever the outcome. A
  // missing file is an empty store. A failure stops the senders, keeps the file as it is and hands the
  // fatal box "cannot load submit report" / "cannot load submit report, error: %s (%i)" to the main
  // thread. Any thread.
  void loadReports();
  // Writes the store under the report lock. A failure keeps the changes in memory (the next save writes
  // them) and hands "cannot save submit report" / "cannot save submit report, error: %s (%i)" to the main
  // thread. After a failed load nothing is written. Any thread.
  void saveReports();

  // With the programme on and a maker's host set: keeps the run log at `path` pending (once, however
  // often it is added), saves the store and starts the log sender unless it runs. Otherwise nothing.
  // Any thread.
  void addLog(const TString& path);
  // Drops `path` from the pending logs (an absent one changes nothing) and saves the store. Any thread.
  void removeLog(const TString& path);

  // At start, once the job lists are loaded: with the programme on and a host set, starts the crash
  // report walk unless it runs, then (the programme still on) the log sender unless it runs. Any thread.
  void startUploadThreads();

  // Counts a user action and answers whether it is still to be reported (the count was below the
  // limit). Takes the report lock.
  bool countUserAction();

  // With the programme on (m_pappSettings' m_checkImprovmentProgram; a null pointer counts as on):
  // counts the call and, while the count was below the limit and a maker's host is set, queues the
  // formatted text (a storage address in it without its user information) and starts the sender
  // unless it runs. Off: nothing, not even the count. Any thread.
  void addUserAction(const char* format, ...) __attribute__((format(printf, 2, 3)));

  // Sets the stop flags (the store's and its feedback's: a transfer under way ends at once) and waits
  // for every sender; a log being sent stays pending. Called by the owner at the end.
  void stopSenders();
  // Whether each sender runs, and the texts waiting for the usage sender (under the report lock).
  bool userActionSenderRunning();
  bool crashesThreadRunning();
  bool logUploadThreadRunning();
  uint64_t queuedUserActions();
  // Whether the file was read (or its reading tried).
  bool reportsLoaded();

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
  IUiPort* m_pUiPort;                      // where the boxes go (on the main thread); not owned

  CSystemConsoleFeedback m_consoleFeedback;  // feedback of the senders' client file systems
  std::atomic<bool> m_bstop{false};

 private:
  bool programmeOn() const;
  // Under the report lock: loads the file when it was not yet read; false when the store is unusable
  // (its file could not be read).
  bool ensureLoaded();
  // Under the report lock: starts the thread unless its running flag is set; an ended one is joined.
  void startUnlessRunning(SThreadHandle*& handle, bool& running, void* (*entry)(void*));
  static void* userActionThread(void* store);
  static void* crashesThread(void* store);
  static void* logUploadThread(void* store);
  void walkCrashReports();
  void uploadLogs();
  // One attempt at the log: true when it went (or was dropped because it cannot be zipped).
  bool uploadLog(const TString& path);

  bool m_reportsLoaded = false;  // under the report lock
  bool m_bloadFailed = false;    // under the report lock
  array<TString> m_userActions;              // queued texts, oldest first; under the report lock
  SThreadHandle* m_userActionThread = nullptr;  // under the report lock
  bool m_buserActionRunning = false;          // the sender takes texts; under the report lock
  SThreadHandle* m_crashesThread = nullptr;     // under the report lock
  bool m_bcrashesRunning = false;
  SThreadHandle* m_logUploadThread = nullptr;   // under the report lock
  bool m_blogUploadRunning = false;
};
