/*
 * Fills the job options window from a backup job and writes the window back into that job.
 * setBackup copies the job, its storage row and the retention of the matching local storage into
 * the controls. chooseSelectedStorage and updateWindow then keep the row index and the enabled
 * states in step with what is chosen. store reads the controls back, relying on the pointers and
 * the row index the earlier calls left. The static text functions come in pairs, one to show a
 * value and one to read it, and must change together.
 */
#include "app/shell/COptions.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "app/ui/Window.h"
#include "engine/controller/storagekinds.h"
#include "foundation/textutil.h"

namespace {

// Copies by length rather than up to the first zero byte, so a zero byte inside a path does not
// cut it short.
std::string text(const TString& value) { return std::string(value.c_str(), static_cast<size_t>(value.length())); }

// Controls may be null: these helpers skip a missing one, and the two readers below answer
// unchecked and 0 for it.
void setShown(ui::View* view, bool shown) {
  if (view) view->setHidden(!shown);
}
void setEnabled(ui::Control* control, bool enabled) {
  if (control) control->setEnabled(enabled);
}
bool checked(ui::Button* box) { return box && box->state() == 1; }
// strtol reads the leading digits, so "12 days" gives 12, while an empty or wordy text gives 0.
// store takes that 0 as a retention rule switched off or as no thread number.
int32_t numberIn(ui::TextField* field) {
  return field ? static_cast<int32_t>(std::strtol(field->stringValue().c_str(), nullptr, 10)) : 0;
}

}  // namespace

// Rounds to a tenth of an hour and drops a closing ".0": 5400 seconds give 1.5 and "1.5", 86400
// give "24.0" and then "24". The value -1 marks a period switched off, for which `off` is shown as
// the suggestion.
std::string COptions::periodText(int64_t seconds, double off) {
  const double hours = seconds == -1 ? off : std::round(static_cast<double>(seconds) / 3600.0 * 10.0) / 10.0;
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.1f", hours);
  std::string shown = buffer;
  if (shown.size() > 2 && shown.compare(shown.size() - 2, 2, ".0") == 0) shown.resize(shown.size() - 2);
  return shown;
}

// The reverse of periodText: "1.5" gives 5400. A text that is no number reads as 0 and so ends as
// -1, the same as an unchecked box.
int64_t COptions::periodSeconds(bool enabled, const std::string& hours) {
  const double value = std::strtod(hours.c_str(), nullptr);
  // The test is negated so that a NaN, which strtod accepts as text, also ends as -1.
  if (!enabled || !(value > 0.01)) return -1;
  return static_cast<int64_t>(value * 60 * 60);
}

// The "%" has to be escaped along with the line ends, or a path that really contains "%41" would
// come back from decodePath as "A". It is shown as "%2541" and decodes to "%41" again.
std::string COptions::pathsText(const array<TString>& paths, bool escape) {
  std::string shown;
  for (uint64_t i = 0; i < paths.count(); ++i) {
    for (char c : text(paths[i])) {
      if (escape && (c == '\n' || c == '\r' || c == '%')) {
        char code[4];
        std::snprintf(code, sizeof code, "%%%02X", static_cast<unsigned char>(c));
        shown += code;
      } else {
        shown += c;
      }
    }
    shown += '\n';
  }
  return shown;
}

// Works on bytes, not characters, and builds the result by length, so an escape may stand for any
// byte value, zero included.
TString COptions::decodePath(const TString& line) {
  const std::string in = text(line);
  std::string out;
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] != '%') {
      out += in[i];
      continue;
    }
    if (i + 2 >= in.size()) break;  // fewer than two characters behind: the line ends here
    const int high = hexDigitValue(in[i + 1]), low = hexDigitValue(in[i + 2]);
    if (high < 0 || low < 0) {
      // Just the "%" is consumed here, and the characters after it are looked at again: "%%41"
      // gives "%" and then decodes "%41", ending as "%A".
      out += '%';  // not an escape of ours: kept as typed
      continue;
    }
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return TString::fromBytes(out.data(), static_cast<int32_t>(out.size()));
}

// Replaces what `paths` held. `decode` must match the `escape` given to pathsText for the same
// field: true for the include and exclude lists, false for the patterns.
void COptions::pathsFromText(const std::string& shown, bool decode, array<TString>& paths) {
  array<TString> lines;
  linesWithText(TString::fromBytes(shown.data(), static_cast<int32_t>(shown.size())), lines, false);
  paths.removeAll();
  for (uint64_t i = 0; i < lines.count(); ++i) paths.add(decode ? decodePath(lines[i]) : lines[i]);
}

// The list goes into the storage table first, since the row found further down is an index into
// it. m_ok is cleared here and set again at the end of store, so it tells whether the settings
// were written.
void COptions::setBackup(CBackupOutward* job, CBackupList* list, bool externalBackup, bool selectStorageMode) {
  m_externalBackup = externalBackup;
  m_selectStorageMode = selectStorageMode;
  m_pbackup = job;
  m_ok = false;
  if (m_pstorageList) m_pstorageList->setBackupList(list, TString());
  ui::TableView* table = m_pstorageList ? m_pstorageList->m_storageTableView : nullptr;
  if (selectStorageMode) {
    if (m_pstorageList && m_pstorageList->m_window) m_pstorageList->m_window->setToolbar(nullptr);
    if (m_tabView) m_tabView->selectTabViewItemAtIndex(0);
    // The list type is spelled out because the controls have different classes and are handled
    // here through their common base.
    for (ui::View* view : std::initializer_list<ui::View*>{
             m_schedulePeriodEnable, m_stepperPeriod, m_textfieldPeriod, m_periodText1, m_periodText2,
             m_verifyPeriodEnable, m_stepperVerifyPeriod, m_textfieldVerifyPeriod, m_verifyPeriodText1,
             m_verifyPeriodText2, m_backupRedundancyText})
      setShown(view, false);
    setShown(m_selectStorageText, true);
  } else {
    setShown(m_selectStorageText, false);
  }
  // Without a job just the mode, the storage list and the views above are set; store returns at
  // once in that case, as m_pbackup is null.
  if (!job) return;
  // Periods.
  const int64_t period = job->m_schedule.m_schedulePeriod, verify = job->m_schedule.m_verifyPeriod;
  if (m_schedulePeriodEnable) m_schedulePeriodEnable->setState(period != -1 ? 1 : 0);
  // The stepper gets its number from the same rounded text as the field, so both start from one
  // value. A period of -1 shows 1 hour here and 168 hours, a week, for the check, each with its
  // box unchecked.
  if (m_textfieldPeriod) m_textfieldPeriod->setStringValue(periodText(period, 1));
  if (m_stepperPeriod) m_stepperPeriod->setDoubleValue(std::strtod(periodText(period, 1).c_str(), nullptr));
  if (m_verifyPeriodEnable) m_verifyPeriodEnable->setState(verify != -1 ? 1 : 0);
  if (m_textfieldVerifyPeriod) m_textfieldVerifyPeriod->setStringValue(periodText(verify, 168));
  if (m_stepperVerifyPeriod) m_stepperVerifyPeriod->setDoubleValue(std::strtod(periodText(verify, 168).c_str(), nullptr));
  // Paths and patterns.
  array<TString> paths;
  job->m_backupSelection.m_include.paths(paths);
  if (m_included) m_included->setString(pathsText(paths, true));
  job->m_backupSelection.m_exclude.paths(paths);
  if (m_excluded) m_excluded->setString(pathsText(paths, true));
  // Patterns are shown unescaped, because store reads them back without decoding and a "%" in them
  // has to stay as typed.
  if (m_excludedMatches) m_excludedMatches->setString(pathsText(job->m_backupSelection.m_patterns, false));
  // Title, check column, the job's storage row.
  if (m_pstorageList && m_pstorageList->m_window)
    m_pstorageList->m_window->setTitle(text(TString("Options - %s", job->m_name.c_str())));
  if (table)
    if (ui::TableColumn* check = table->columnWithIdentifier("check")) {
      check->m_hidden = false;
      check->changed();
    }
  // Counts along the list until a URL matches, so the position serves as the table row. It stays
  // -1 when the job's storage is not in the list, and OK is then disabled until a row is chosen.
  m_backupStorageIndex = -1;
  int32_t position = 0;
  if (list)
    for (CBackupStorage& storage : list->m_storages.m_storages) {
      if (storage.m_url == job->m_storageUrl) {
        m_backupStorageIndex = position;
        break;
      }
      ++position;
    }
  if (m_tabView && !selectStorageMode) m_tabView->selectTabViewItemAtIndex(0);
  // Retention lives on this computer's entry of the storage.
  m_pbackupStorage = nullptr;
  // This looks in the local list, which need not be the `list` shown. m_pbackupStorage points at
  // the entry itself, so store changes the retention in place; it stays null when no local entry
  // has the job's URL.
  CBackupList* local = m_pbackupListDelegate ? m_pbackupListDelegate->localList() : nullptr;
  if (local)
    for (CBackupStorage& storage : local->m_storages.m_storages)
      if (storage.m_url == job->m_storageUrl) {
        m_pbackupStorage = &storage;
        break;
      }
  if (m_pbackupStorage) {
    const SDeleteAndCopyOption& retention = m_pbackupStorage->m_retention;
    // One row per retention rule, so that all three are filled the same way. A value above 0 means
    // the rule is on; the preset is the number suggested while it is off.
    const struct {
      int32_t value;
      ui::Button* box;
      ui::TextField* number;
      const char* preset;
    } rules[] = {{retention.m_deleteAfterMonths, m_deleteAfterMonths, m_deleteAfterMonthsNumber, "24"},
                 {retention.m_dailyAfterDays, m_leaveDaylyAfterDays, m_leaveDaylyAfterDaysNumber, "30"},
                 {retention.m_monthlyAfterMonths, m_leaveMonthlyAfterMonths, m_leaveMonthlyAfterMonthsNumber, "6"}};
    bool any = false;
    for (const auto& rule : rules) {
      // The preset goes in first and a stored value replaces it: a daily rule of 0 shows an
      // unchecked box and "30", one of 14 a checked box and "14".
      if (rule.number) rule.number->setStringValue(rule.preset);
      if (rule.box) rule.box->setState(rule.value > 0 ? 1 : 0);
      if (rule.value > 0 && rule.number) rule.number->setStringValue(std::to_string(rule.value));
      any = any || rule.value > 0;
    }
    // The main box has no stored value of its own: it is checked when at least one rule is on.
    if (m_deleteAnything) m_deleteAnything->setState(any ? 1 : 0);
    if (m_backupStorageDescription)
      m_backupStorageDescription->setStringValue(
          text(TString("Remove old backup settings for backup storage %s", m_pbackupStorage->m_url.c_str())));
  } else if (m_backupStorageDescription) {
    m_backupStorageDescription->setStringValue(std::string());
  }
  if (table) {
    table->reloadData();
    if (m_backupStorageIndex != -1 && m_backupStorageIndex < table->numberOfRows()) {
      const int32_t row = m_backupStorageIndex;
      m_backupStorageIndex = -1;  // so that choosing it below is a change
      table->selectRowIndexes(row, false);
      table->scrollRowToVisible(row);
      chooseSelectedStorage();
    }
  }
  // The job's own zip flag stands, whatever choosing its row above said.
  if (m_threadsNumber) m_threadsNumber->setStringValue(std::to_string(job->m_threadNumber > 0 ? job->m_threadNumber : 0));
  if (m_smallFilesInZip) m_smallFilesInZip->setState((job->m_jobFlags & 1u) ? 1 : 0);
  updateWindow();
}

// A null table counts as no selection. The zip box is overwritten just when the row differs from
// the remembered one, so choosing the same row again keeps what the user ticked.
void COptions::chooseSelectedStorage() {
  ui::TableView* table = m_pstorageList ? m_pstorageList->m_storageTableView : nullptr;
  const int32_t row = table ? table->selectedRow() : -1;
  if (row != m_backupStorageIndex) {
    bool internet = false;
    if (row != -1 && m_pbackupListDelegate && m_pstorageList && m_pstorageList->m_pbackupList)
      internet = m_pbackupListDelegate->isInternetStorageAtIndex(*m_pstorageList->m_pbackupList, row);
    if (m_smallFilesInZip) m_smallFilesInZip->setState(internet ? 1 : 0);
    m_backupStorageIndex = row;
    if (table) table->reloadData();
  }
  updateWindow();
}

// Also called from setBackup and chooseSelectedStorage, so it has to give the same result however
// often it runs.
void COptions::updateWindow() {
  if (m_externalBackup) {
    setShown(m_addButton, false);
    setShown(m_removeButton, false);
    setShown(m_nextToAddButton, false);
    for (ui::Button* box : {m_schedulePeriodEnable, m_verifyPeriodEnable}) {
      // Unchecking is more than display: store reads these boxes, so both periods of an external
      // backup are written as -1.
      if (box) box->setState(0);
      setEnabled(box, false);
    }
    setEnabled(m_smallFilesInZip, false);
  } else {
    setShown(m_addButton, true);
    setShown(m_removeButton, true);
    setShown(m_nextToAddButton, true);
    setEnabled(m_schedulePeriodEnable, true);
    setEnabled(m_verifyPeriodEnable, true);
    setEnabled(m_smallFilesInZip, true);
    setEnabled(m_deleteAnything, m_pbackupStorage != nullptr);
    const bool any = checked(m_deleteAnything);
    const std::pair<ui::Button*, ui::TextField*> rules[] = {{m_deleteAfterMonths, m_deleteAfterMonthsNumber},
                                                            {m_leaveDaylyAfterDays, m_leaveDaylyAfterDaysNumber},
                                                            {m_leaveMonthlyAfterMonths, m_leaveMonthlyAfterMonthsNumber}};
    // A rule's box follows the main box, and its number needs both of them checked.
    for (const auto& [box, number] : rules) {
      setEnabled(box, any);
      setEnabled(number, any && checked(box));
    }
  }
  // These four come after the branch above because it may just have unchecked the boxes they
  // depend on.
  setEnabled(m_stepperPeriod, checked(m_schedulePeriodEnable));
  setEnabled(m_textfieldPeriod, checked(m_schedulePeriodEnable));
  setEnabled(m_stepperVerifyPeriod, checked(m_verifyPeriodEnable));
  setEnabled(m_textfieldVerifyPeriod, checked(m_verifyPeriodEnable));
  if (m_toolbar) m_toolbar->validateVisibleItems();
  setEnabled(m_okButton, m_backupStorageIndex != -1);
}

void COptions::store() {
  CBackupOutward* job = m_pbackup;
  if (!job) return;
  IUiPort* port = m_pbackupListDelegate ? m_pbackupListDelegate->m_pUiPort : nullptr;
  job->m_schedule.m_schedulePeriod =
      periodSeconds(checked(m_schedulePeriodEnable), m_textfieldPeriod ? m_textfieldPeriod->stringValue() : "");
  job->m_schedule.m_verifyPeriod = periodSeconds(checked(m_verifyPeriodEnable),
                                                 m_textfieldVerifyPeriod ? m_textfieldVerifyPeriod->stringValue() : "");
  if (m_excludedMatches) pathsFromText(m_excludedMatches->string(), false, job->m_backupSelection.m_patterns);
  array<TString> paths;
  if (m_included) {
    pathsFromText(m_included->string(), true, paths);
    job->m_backupSelection.m_include.setPaths(paths);
  }
  if (m_excluded) {
    // pathsFromText empties `paths` first, so the include list read above does not leak into the
    // exclude list.
    pathsFromText(m_excluded->string(), true, paths);
    job->m_backupSelection.m_exclude.setPaths(paths);
  }
  // The storage; a changed one renames the job after it (saved below with everything else).
  if (m_backupStorageIndex == -1) {
    job->m_storageUrl = TString();
  } else {
    CBackupStorage* entry = m_pstorageList ? m_pstorageList->storageAt(m_backupStorageIndex) : nullptr;
    // The return skips the save and leaves m_ok false, as setBackup set it.
    if (!entry) {
      if (port)
        port->showErrorAndExit(TString("cannot find backup storage"),
                               TString("cannot find backup storage with index %i", m_backupStorageIndex));
      return;
    }
    if (!(entry->m_url == job->m_storageUrl)) {
      job->m_storageUrl = entry->m_url;
      const int32_t row = m_pbackupListDelegate ? m_pbackupListDelegate->indexOfBackup(job) : -1;
      CBackupList* owner = row != -1 ? m_pbackupListDelegate->backupListAtIndex(row) : nullptr;
      if (owner) {
        const TString templateName = storageDisplayName(entry->m_url);
        const TString name = owner->uniqueJobName(m_pbackupListDelegate->isLocalBackupList(owner), templateName);
        // Recorded before the rename, while m_name still holds the old name. A rename that fails
        // shows a message, and the remaining settings are still stored.
        m_pbackupListDelegate->m_submitReport.addUserAction("nameBackupWithTemplate %s -> %s", job->m_name.c_str(),
                                                            templateName.c_str());
        EErrorCode status;
        owner->renameBackup(job->m_name, name, false, status);
        if (status.isFailure() && port) port->showMessage(TString("cannot rename backup"), status.m_message);
      }
    }
  }
  // Goes to the storage that setBackup found and that the description field names, even if another
  // row was chosen since. An unchecked main box writes 0 to all three rules.
  if (m_pbackupStorage) {
    const bool any = checked(m_deleteAnything);
    SDeleteAndCopyOption& retention = m_pbackupStorage->m_retention;
    retention.m_deleteAfterMonths = any && checked(m_deleteAfterMonths) ? numberIn(m_deleteAfterMonthsNumber) : 0;
    retention.m_dailyAfterDays = any && checked(m_leaveDaylyAfterDays) ? numberIn(m_leaveDaylyAfterDaysNumber) : 0;
    retention.m_monthlyAfterMonths =
        any && checked(m_leaveMonthlyAfterMonths) ? numberIn(m_leaveMonthlyAfterMonthsNumber) : 0;
  }
  const int32_t threads = numberIn(m_threadsNumber);
  job->m_threadNumber = threads > 0 ? threads : -1;
  if (checked(m_smallFilesInZip))
    job->m_jobFlags |= 1u;
  else
    job->m_jobFlags &= ~1u;
  if (m_pbackupListDelegate) {
    m_pbackupListDelegate->saveBackupLists();
    m_pbackupListDelegate->initMatchLists();
    m_pbackupListDelegate->m_pWindow->updateLayout();
  }
  // A run under way stops and starts again with these settings; one that ended meanwhile is left be.
  int32_t expected = work_working;
  // The exchange succeeds from work_working alone, in one atomic step, so a job in any other state
  // keeps it and gets no stop request.
  if (job->m_workState.compare_exchange_strong(expected, work_restart)) job->m_runFeedback.m_stopRequest = true;
  m_ok = true;
}
