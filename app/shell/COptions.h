// The logic of the job options window (Options): which storage the job writes to, its backup and
// verify periods, its include and exclude lists and wildcard patterns, the retention of old versions
// on its storage, the worker threads and the small-files-in-zip flag. The window is filled from the
// job each time it opens (setBackup) and writes the job back only on OK (ok), then saves the job lists
// once; a job whose run is under way is asked to stop and start again with the new settings.
//
// Path lists are shown one path a line; a line feed, carriage return or "%" inside a path is written
// "%0A", "%0D", "%25" so that every path stays one line. Reading back, "%" and two hexadecimal digits
// (either case) give that byte, any other "%" stays as it is, and a "%" with fewer than two characters
// behind it ends the line.
//
// Threads: main thread only. The controls, job, lists and controller are not owned.
#pragma once

#include <string>

#include "app/shell/CStorageList.h"
#include "app/ui/Controls.h"
#include "app/ui/Menu.h"

class COptions {
 public:
  // Hours shown for a period in seconds: one decimal ("1.5", "24"); `off` for -1.
  static std::string periodText(int64_t seconds, double off);
  // Seconds stored for a period field: hours x 3600 cut to whole seconds when enabled and above 0.01
  // hours; otherwise -1.
  static int64_t periodSeconds(bool enabled, const std::string& hours);
  // The paths as the window shows them, every line ended by "\n".
  static std::string pathsText(const array<TString>& paths, bool escape);
  // The lines of a path list as the job takes them (empty lines dropped; decoded when `decode`).
  static void pathsFromText(const std::string& text, bool decode, array<TString>& paths);
  // One line with its escapes decoded.
  static TString decodePath(const TString& line);

  // Fills every control from the job. `list` is the job list whose storages the window shows.
  void setBackup(CBackupOutward* job, CBackupList* list, bool externalBackup, bool selectStorageMode);
  // The selected row becomes the job's storage; the zip box follows the storage's kind on a change.
  void chooseSelectedStorage();
  // The enabling rules, after every change.
  void updateWindow();
  // Writes everything into the job, saves the job lists once and restarts a running job.
  void store();

  CBackupOutward* m_pbackup = nullptr;
  CBackupStorage* m_pbackupStorage = nullptr;
  int32_t m_backupStorageIndex = -1;
  ui::Toolbar* m_toolbar = nullptr;
  ui::TabView* m_tabView = nullptr;
  ui::Button* m_okButton = nullptr;
  ui::Button* m_schedulePeriodEnable = nullptr;
  ui::TextField* m_textfieldPeriod = nullptr;
  ui::Stepper* m_stepperPeriod = nullptr;
  ui::TextField* m_periodText1 = nullptr;
  ui::TextField* m_periodText2 = nullptr;
  ui::TextField* m_backupRedundancyText = nullptr;
  ui::TextField* m_selectStorageText = nullptr;
  ui::Button* m_verifyPeriodEnable = nullptr;
  ui::TextField* m_textfieldVerifyPeriod = nullptr;
  ui::Stepper* m_stepperVerifyPeriod = nullptr;
  ui::TextField* m_verifyPeriodText1 = nullptr;
  ui::TextField* m_verifyPeriodText2 = nullptr;
  ui::ScrollView* m_scrollView = nullptr;
  ui::TextView* m_included = nullptr;
  ui::TextView* m_excluded = nullptr;
  ui::TextView* m_excludedMatches = nullptr;
  ui::Button* m_addButton = nullptr;
  ui::Button* m_removeButton = nullptr;
  ui::Button* m_nextToAddButton = nullptr;
  ui::Button* m_deleteAnything = nullptr;
  ui::Button* m_deleteAfterMonths = nullptr;
  ui::Button* m_leaveDaylyAfterDays = nullptr;
  ui::Button* m_leaveMonthlyAfterMonths = nullptr;
  ui::TextField* m_deleteAfterMonthsNumber = nullptr;
  ui::TextField* m_leaveDaylyAfterDaysNumber = nullptr;
  ui::TextField* m_leaveMonthlyAfterMonthsNumber = nullptr;
  ui::TextField* m_backupStorageDescription = nullptr;
  bool m_externalBackup = false;
  bool m_selectStorageMode = false;
  ui::TextField* m_threadsNumber = nullptr;
  ui::Button* m_smallFilesInZip = nullptr;
  CDPBackupList* m_pbackupListDelegate = nullptr;
  CStorageList* m_pstorageList = nullptr;
  bool m_ok = false;
};
