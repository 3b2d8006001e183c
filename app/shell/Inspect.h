// The verification report (layout "inspect"): the history of one job, newest first, one row per
// finished backup or verify run and per consistency problem a verify run found, as the job's schedule
// keeps them. Each row shows a status icon and its text; a text taller than five lines is cut to five
// and gets an expand button that opens the row to its full height and closes it again. A check box
// limits the list to consistency problems; a double click opens the run's log; Copy puts the selected
// row's text (row 0's without a selection) on the pasteboard. The file browser shows it as a sheet on
// the main window that runs modally until OK.
//
// The events are copied from the schedule (under its lock) once per reload of the table and every
// question of that reload (row count, texts, heights, icons) is answered from the copy, so a run that
// ends while the window is open shows on the next reload and a long history costs one copy, not one
// per question. m_copyEachQuery copies again for every question instead, for the benchmark's
// comparison only.
//
// Row display state (SInspectGuiState) belongs to the row number and lives as long as the controller.
//
// Threads: main thread only. Ownership: the layout's instance owns the controller, the table and the
// controls; m_controller and m_handBacks are not owned and outlive the window.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/shell/InspectCellView.h"
#include "app/ui/Controls.h"
#include "app/ui/Object.h"
#include "app/ui/TableView.h"
#include "app/ui/Window.h"
#include "engine/kit/CBackupSchedule.h"

class CBackupOutward;
class CDPBackupList;
class IAppHandBacks;

struct SInspectGuiState {
  bool m_expanded = false;  // the user opened the row to its full height
  bool m_fits = false;      // the text fits into five lines (as the row was last prepared)
};

class Inspect : public ui::Object, public ui::ITableViewDataSource, public ui::ITableViewDelegate {
 public:
  static const ui::ClassInfo& staticClassInfo();
  const ui::ClassInfo& classInfo() const override { return staticClassInfo(); }
  // The classes of the layout "inspect" (the controller, its table); before the layout is loaded.
  static void registerClasses();

  Inspect() = default;
  // Cancels the delayed reload.
  ~Inspect() override;

  // The five-line limit from the measuring field's height (0 without the field); the table's double
  // click opens the log; the width to measure with is the text column's.
  void awakeFromNib() override;

  // Shows the job at the backup list's flattened row (-1: none): reloads, turns the check box off and
  // reloads once more as soon as the sheet's modal run has started (a delayed reload served in the
  // modal-panel mode only).
  void setBackupIndex(int32_t index);
  void reloadAfterDelay();
  // Runs the window as a sheet on `parent` (alone when the parent is not on screen or carries a
  // sheet) until OK, then orders it out.
  void runAsSheet(ui::Window* parent);

  // ---- actions ----
  // Cancels the delayed reload and ends the modal run.
  void ok(ui::Object* sender);
  // Opens the selected row's log (row 0's without a selection) with the desktop's application; a log
  // that is gone is reported as "cannot open %s". Nothing without a job, without events or without
  // a log path.
  void openLog(ui::Object* sender);
  void copy(ui::Object* sender);
  void showOnlyBackupConsistencyProblems(ui::Object* sender);
  // `sender` is a row's view (its expand button's row): flips the row between five lines and its full
  // height. Nothing for a view that is no row's.
  void expandRow(ui::Object* sender);

  // ---- the table ----
  int32_t numberOfRowsInTableView(ui::TableView& table) override;
  std::string objectValue(ui::TableView& table, ui::TableColumn& column, int32_t row) override;
  // Fills a row's cells from its view, preparing the view first (viewForRow).
  void willDisplayCell(ui::TableView& table, ui::Cell& cell, ui::TableColumn& column, int32_t row) override;
  double heightOfRow(ui::TableView& table, int32_t row, ui::TableColumn& column) override;
  void tableViewColumnDidResize(ui::TableView& table, ui::TableColumn& column) override;
  void cellButtonPressed(ui::TableView& table, ui::TableColumn& column, int32_t row) override;

  // The row's text: "" without a job; the explanation when there are no events; else the event's line.
  // A row below 0 gives the first event's text, a row past the events "".
  std::string stringForRow(int32_t row);
  // The row's text's full height at m_currentWidth.
  double fitHeightForRow(int32_t row, int32_t column);
  // The row's height for the table: the full height when expanded, else at most five lines.
  double heightForRow(int32_t row, int32_t column);
  // Prepares the row's view (text, icon, expand button, heights) and answers it.
  InspectCellView* viewForRow(int32_t row);
  // The row of a view this controller made, -1 for any other object.
  int32_t rowForView(const ui::Object* view) const;
  // The height the layer's text metric gives `text` wrapped at `width` (13-point lines).
  static double textHeight(const std::string& text, double width);
  // One event's line: "DD Mon HH:MM:SS" in local time and what the run ended with.
  static std::string eventText(const SBackupEvent& event);

  // Outlets.
  ui::Window* m_window = nullptr;
  ui::TableView* m_tableView = nullptr;
  ui::TextField* m_calcTextField = nullptr;
  ui::Button* m_onlyBackupConsistencyProblems = nullptr;

  // Where the job comes from and where logs are opened (not owned; set by the window's owner).
  CDPBackupList* m_controller = nullptr;
  IAppHandBacks* m_handBacks = nullptr;

  int32_t m_backupIndex = -1;
  double m_fiveLineHeight = 10.0;
  std::unordered_map<int32_t, SInspectGuiState> m_guiState;
  double m_currentWidth = 500.0;
  bool m_copyEachQuery = false;

 private:
  CBackupOutward* job();
  bool onlyProblems() const;
  // Copies the events for this reload and reloads the table.
  void reload();
  // The events the questions of this reload see (a fresh copy each time with m_copyEachQuery).
  const std::vector<SBackupEvent>& events();
  std::vector<SBackupEvent> m_events;
  std::unordered_map<int32_t, std::shared_ptr<InspectCellView>> m_views;
};
