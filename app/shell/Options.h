// The job options window (layout "options"): a storage list (StorageList, with its check column
// marking the job's storage) and the tabs of one job's settings, whose logic is the COptions member.
// Toolbar items select the tabs by their tags; items 1 and 2 are unusable for another computer's job.
//
// Opening: runOptionDialog below, or by hand: Options::load, setBackup, run the window modally, read
// ok(). A window whose job list lost the selected storage refuses an empty selection again one
// second after the removal, also while the window runs modally.
//
// Threads: main thread only. Ownership as StorageList.
#pragma once

#include <memory>

#include "app/shell/COptions.h"
#include "app/shell/StorageList.h"
#include "engine/controller/IBackupListWindow.h"

#define TESSALY_OPTIONS_OUTLETS(X)                                                                         \
  X(ui::Toolbar, m_toolbar) X(ui::TabView, m_tabView) X(ui::Button, m_okButton)                           \
  X(ui::Button, m_schedulePeriodEnable) X(ui::TextField, m_textfieldPeriod) X(ui::Stepper, m_stepperPeriod) \
  X(ui::TextField, m_periodText1) X(ui::TextField, m_periodText2) X(ui::TextField, m_backupRedundancyText) \
  X(ui::TextField, m_selectStorageText) X(ui::Button, m_verifyPeriodEnable)                               \
  X(ui::TextField, m_textfieldVerifyPeriod) X(ui::Stepper, m_stepperVerifyPeriod)                         \
  X(ui::TextField, m_verifyPeriodText1) X(ui::TextField, m_verifyPeriodText2) X(ui::ScrollView, m_scrollView) \
  X(ui::TextView, m_included) X(ui::TextView, m_excluded) X(ui::TextView, m_excludedMatches)              \
  X(ui::Button, m_addButton) X(ui::Button, m_removeButton) X(ui::Button, m_nextToAddButton)               \
  X(ui::Button, m_deleteAnything) X(ui::Button, m_deleteAfterMonths) X(ui::Button, m_leaveDaylyAfterDays)  \
  X(ui::Button, m_leaveMonthlyAfterMonths) X(ui::TextField, m_deleteAfterMonthsNumber)                    \
  X(ui::TextField, m_leaveDaylyAfterDaysNumber) X(ui::TextField, m_leaveMonthlyAfterMonthsNumber)         \
  X(ui::TextField, m_backupStorageDescription) X(ui::TextField, m_threadsNumber) X(ui::Button, m_smallFilesInZip)

class Options : public StorageList, public ui::IUserInterfaceValidation {
 public:
  static const ui::ClassInfo& staticClassInfo();
  const ui::ClassInfo& classInfo() const override { return staticClassInfo(); }
  ~Options() override;

  // A loaded options window for the controller, or null when the layout cannot be loaded.
  static std::shared_ptr<Options> load(CDPBackupList* controller);

  // Fills the window from the job; `list` is the job list whose storages it shows.
  void setBackup(CBackupOutward* job, CBackupList* list, bool externalBackup, bool selectStorageMode);
  bool ok() const { return m_delegate.m_ok; }
  int32_t currentTab() const;
  COptions& options() { return m_delegate; }

  // Actions.
  void selectTab(ui::Object* sender);
  void checkBackupStorage(ui::Object* sender);
  void updateWindow(ui::Object* sender);
  void addStorageAction(ui::Object* sender);
  void removeStorageAction(ui::Object* sender);
  void okAction(ui::Object* sender);
  void cancel(ui::Object* sender);
  void periodStepped(ui::Object* sender);
  void verifyPeriodStepped(ui::Object* sender);
  // With no storage yet, runs the set-up dialog over the window (null: none).
  void showNewStorage(ui::Window* window);
  // An empty selection is no longer allowed in the storage table.
  void disableEmptySelection();

  bool validateToolbarItem(ui::ToolbarItem& item) override;
  std::string objectValue(ui::TableView& table, ui::TableColumn& column, int32_t row) override;
  void tableViewSelectionDidChange(ui::TableView& table) override;
  void windowWillClose(ui::Window& window) override;
  void awakeFromNib() override;

#define TESSALY_OPTIONS_MEMBER(type, name) type* name = nullptr;
  TESSALY_OPTIONS_OUTLETS(TESSALY_OPTIONS_MEMBER)
#undef TESSALY_OPTIONS_MEMBER

  // The toolbar turns the pages (the tab view draws no tabs of its own): its item of the page shown is
  // marked as chosen. Main thread.
  void markSelectedTab();

 private:
  void close();
  COptions m_delegate;
  bool m_optionsAwaked = false;
};

// Runs the options of the job as IBackupListWindow::showOptionDialog asks: in select-storage mode as a
// sheet on the main window, after offering the set-up dialog when the list has no storage yet;
// otherwise as a modal window of its own. Answers whether the window closed with OK.
bool runOptionDialog(CDPBackupList& controller, CBackupOutward* job, CBackupList* list, bool externalBackup,
                     bool selectStorageMode);

// The job options for the controller's showOptionDialog while no main window takes it over: a main
// window forwards its own showOptionDialog to runOptionDialog instead.
class COptionDialogWindow : public IBackupListWindow {
 public:
  explicit COptionDialogWindow(CDPBackupList& controller) : m_controller(controller) {}
  void showOptionDialog(CBackupOutward* job, CBackupList* list, bool externalBackup, bool selectStorageMode) override {
    runOptionDialog(m_controller, job, list, externalBackup, selectStorageMode);
  }

 private:
  CDPBackupList& m_controller;
};
