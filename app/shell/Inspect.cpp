/*
 * Shows the past events of one job as table rows that can be expanded, copied or followed to their
 * log. setBackupIndex picks the job by its row in the controller's list and reload copies its
 * events into m_events; the table callbacks then read them through events() and stringForRow. Text
 * heights are estimated by textHeight and cut at m_fiveLineHeight until expandRow flips the row's
 * state. m_views and m_guiState are both keyed by row number. awakeFromNib must run before heights
 * are asked for, since it sets the limit and the wrap width.
 */
#include "app/shell/Inspect.h"

#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <cfloat>

#include "app/shell/IAppHandBacks.h"
#include "app/shell/VariableRowTableView.h"
#include "app/ui/Application.h"
#include "app/ui/Pasteboard.h"
#include "engine/controller/CDPBackupList.h"
#include "engine/jobs/CBackupList.h"
#include "engine/jobs/CBackupOutward.h"

namespace {

constexpr double kTextSize = 13;
constexpr const char* kTextColumn = "text";

// The action strings are what setDoubleAction and similar callers use to name a method, so
// "openLog:" here must match the one in awakeFromNib.
ui::ClassInfo makeClassInfo() {
  return ui::ClassBuilder<Inspect>("Inspect", &ui::Object::staticClassInfo())
      .outlet("m_window", &Inspect::m_window)
      .outlet("m_tableView", &Inspect::m_tableView)
      .outlet("m_calcTextField", &Inspect::m_calcTextField)
      .outlet("m_onlyBackupConsistencyProblems", &Inspect::m_onlyBackupConsistencyProblems)
      .action("ok:", &Inspect::ok)
      .action("openLog:", &Inspect::openLog)
      .action("copy:", &Inspect::copy)
      .action("showOnlyBackupConsistencyProblems:", &Inspect::showOnlyBackupConsistencyProblems)
      .action("expandRow:", &Inspect::expandRow)
      .build();
}

}  // namespace

const ui::ClassInfo& Inspect::staticClassInfo() {
  static const ui::ClassInfo info = makeClassInfo();
  return info;
}

void Inspect::registerClasses() {
  ui::registerClass(staticClassInfo());
  ui::registerClass(VariableRowTableView::staticClassInfo());
}

Inspect::~Inspect() {
  // The delayed reload captures a bare this, so it must be cancelled before the object goes.
  if (ui::Application* app = ui::Application::shared()) app->runLoop().cancelPerforms(this);
}

void Inspect::awakeFromNib() {
  // The height the calculation field has on loading becomes the limit for a collapsed row; without
  // the field the limit is 0.
  m_fiveLineHeight = m_calcTextField ? m_calcTextField->frame().height : 0;
  if (!m_tableView) return;
  m_tableView->setTarget(this);
  m_tableView->setDoubleAction("openLog:");
  if (ui::TableColumn* column = m_tableView->columnWithIdentifier(kTextColumn)) m_currentWidth = column->m_width;
}

// ---- the job and its events ----

CBackupOutward* Inspect::job() {
  if (m_backupIndex < 0 || !m_controller) return nullptr;
  // A row the list no longer has (it changed while the window was open) is no job; asking the list
  // for it would end the application.
  if (m_backupIndex >= m_controller->rowCount()) return nullptr;
  // This computer's header row over its empty list.
  CBackupList* local = m_controller->localList();
  // Row 0 is settled from the local list directly; the next two lines apply the same rule when the
  // empty local list's header stands at a later row.
  if (m_backupIndex == 0 && local && local->m_jobs.isEmpty()) return nullptr;
  CBackupList* list = m_controller->backupListAtIndex(m_backupIndex);
  if (list && m_controller->isLocalBackupList(list) && list->m_jobs.isEmpty()) return nullptr;
  return m_controller->backupAtIndex(m_backupIndex);
}

// Without the check box nothing is filtered.
bool Inspect::onlyProblems() const {
  return m_onlyBackupConsistencyProblems && m_onlyBackupConsistencyProblems->state() == 1;
}

// Normally returns the copy made by the last reload. With m_copyEachQuery every call refills
// m_events, so references into an earlier result must not be kept across another call.
const std::vector<SBackupEvent>& Inspect::events() {
  if (m_copyEachQuery) {
    m_events.clear();
    if (CBackupOutward* backup = job()) {
      list<SBackupEvent> copied;
      backup->m_schedule.copyEvents(copied, onlyProblems());
      for (const SBackupEvent& event : copied) m_events.push_back(event);
    }
  }
  return m_events;
}

void Inspect::reload() {
  m_events.clear();
  if (CBackupOutward* backup = job()) {
    // The schedule fills a list of its own, and the rows are then moved into a vector because the
    // table needs access by index.
    list<SBackupEvent> copied;
    backup->m_schedule.copyEvents(copied, onlyProblems());
    m_events.reserve(copied.count());
    for (const SBackupEvent& event : copied) m_events.push_back(event);
  }
  if (m_tableView) m_tableView->reloadData();
}

// ---- showing a job ----

void Inspect::setBackupIndex(int32_t index) {
  m_backupIndex = index;
  reload();
  // The reload above still used the old check box state; the delayed one below fills the table
  // again with the filter off.
  if (m_onlyBackupConsistencyProblems) m_onlyBackupConsistencyProblems->setState(0);
  // Queued for the modal panel mode so that it runs while runAsSheet holds the modal loop.
  if (ui::Application* app = ui::Application::shared())
    app->runLoop().performAfterDelay(this, 0, ui::kModalPanelRunLoopMode, [this] { reloadAfterDelay(); });
}

void Inspect::reloadAfterDelay() { reload(); }

void Inspect::runAsSheet(ui::Window* parent) {
  ui::Application* app = ui::Application::shared();
  if (!app || !m_window) return;
  // These two references keep this object and its window alive until the modal loop has returned,
  // even if an action run inside it drops the last outside owner.
  std::shared_ptr<ui::Object> keep = shared_from_this();
  std::shared_ptr<ui::Object> keepWindow = m_window->shared_from_this();
  ui::Window& sheet = *m_window;
  // A hidden parent, or one that already has a sheet, cannot take this one; the window then runs
  // as a plain modal window.
  const bool onWindow = parent && parent->isVisible() && !parent->attachedSheet();
  if (onWindow) app->beginSheet(sheet, *parent, nullptr);
  // Blocks here until ok calls stopModal.
  app->runModalForWindow(sheet);
  // Ends only what beginSheet began above.
  if (onWindow) app->endSheet(sheet, 0);
  sheet.orderOut();
}

// ---- actions ----

void Inspect::ok(ui::Object*) {
  ui::Application* app = ui::Application::shared();
  if (!app) return;
  // Drops a delayed reload that has not run yet, so it does not fire after the window is closed.
  app->runLoop().cancelPerforms(this);
  app->stopModal();
}

void Inspect::openLog(ui::Object*) {
  if (!job()) return;
  const std::vector<SBackupEvent>& all = events();
  if (all.empty()) return;
  const int32_t selected = m_tableView ? m_tableView->selectedRow() : -1;
  // No selection means the first event. The check below also covers a selection left over from a
  // longer list.
  const size_t row = selected < 0 ? 0 : static_cast<size_t>(selected);
  if (row >= all.size()) return;
  // A copy, since the vector it comes from may be refilled by a later reload.
  const TString path = all[row].m_logPath;
  if (path.isEmpty()) return;
  // Used when no hand-backs were set; its default methods open the path and show alerts
  // themselves.
  static IAppHandBacks fallback;
  IAppHandBacks& handBacks = m_handBacks ? *m_handBacks : fallback;
  // The desktop's opener answers before it looks at the file: a log that was removed since the run
  // is reported here, as the user would expect.
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) {
    handBacks.showAlert(TString("cannot open"), TString("cannot open %s", path.c_str()));
    return;
  }
  handBacks.openPath(path);
}

void Inspect::copy(ui::Object*) {
  ui::Pasteboard& pasteboard = ui::Pasteboard::generalPasteboard();
  pasteboard.clearContents();
  // Without a selection -1 is passed, which stringForRow treats as the first row.
  pasteboard.setString(stringForRow(m_tableView ? m_tableView->selectedRow() : -1));
}

void Inspect::showOnlyBackupConsistencyProblems(ui::Object*) { reload(); }

void Inspect::expandRow(ui::Object* sender) {
  // The sender is one of the views in m_views, and the row is found again by its address.
  const int32_t row = rowForView(sender);
  if (row == -1) return;
  SInspectGuiState& state = m_guiState[row];
  state.m_expanded = !state.m_expanded;
  if (!m_tableView) return;
  // Makes the table ask for heights again, which now follow the flipped flag.
  m_tableView->noteHeightOfRowsChanged();
  m_tableView->reloadDataForRow(row);
  reload();
}

// ---- texts and heights ----

std::string Inspect::eventText(const SBackupEvent& event) {
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const time_t when = static_cast<time_t>(event.m_time);
  struct tm local = {};
  localtime_r(&when, &local);
  const char* month = local.tm_mon >= 0 && local.tm_mon < 12 ? kMonths[local.tm_mon] : "";
  // Local time with two-digit fields, giving for example "05 Mar 14:07:09 backup finished
  // successfully".
  TString time("%.2i %s %.2i:%.2i:%.2i", local.tm_mday, month, local.tm_hour, local.tm_min, local.tm_sec);
  const char* kind = event.m_verification ? "verify" : "backup";
  TString text;
  if (!event.m_error.isEmpty() && event.m_consistencyProblem)
    text = TString("%s %s", time.c_str(), event.m_error.c_str());
  else if (!event.m_error.isEmpty())
    text = TString("%s %s finished with error(s): %s", time.c_str(), kind, event.m_error.c_str());
  else
    text = TString("%s %s finished successfully", time.c_str(), kind);
  return text.c_str();
}

std::string Inspect::stringForRow(int32_t row) {
  if (!job()) return std::string();
  // An empty list still yields a text, because numberOfRowsInTableView reports one row for it.
  const std::vector<SBackupEvent>& all = events();
  if (all.empty())
    return onlyProblems() ? "No consistency problems for this backup" : "No events available for this backup";
  const size_t index = row < 0 ? 0 : static_cast<size_t>(row);
  return index < all.size() ? eventText(all[index]) : std::string();
}

// Returns the number of wrapped lines times the line height. With 10 characters to a line, "hello
// big world" uses 5, then 9; "world" would need 15, so it starts a second line.
double Inspect::textHeight(const std::string& text, double width) {
  // Word wrap with the layer's metric: a word that does not fit on the line begins a new one, a word
  // wider than the line takes lines of its own; a line break always begins a new line.
  const double charWidth = ui::Graphics::textWidth("x", kTextSize);
  // At least one character per line, which also keeps the divisions below from dividing by zero
  // when the column is very narrow.
  const auto perLine = static_cast<size_t>(std::max(1.0, width / charWidth));
  size_t lines = 0;
  size_t start = 0;
  while (true) {
    const size_t end = text.find('\n', start);
    const std::string paragraph = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    size_t used = 0;
    size_t paragraphLines = 1;
    size_t i = 0;
    while (i < paragraph.size()) {
      const size_t wordEnd = std::min(paragraph.find(' ', i), paragraph.size());
      size_t word = 0;
      // Counts characters rather than bytes by skipping UTF-8 continuation bytes.
      for (size_t j = i; j < wordEnd; ++j)
        if ((static_cast<unsigned char>(paragraph[j]) & 0xC0) != 0x80) ++word;
      // The extra 1 is the space before the word, which is not counted at the start of a line.
      const size_t needed = used == 0 ? word : used + 1 + word;
      if (needed <= perLine) {
        used = needed;
      } else if (word <= perLine) {
        ++paragraphLines;
        used = word;
      } else {
        // A word longer than a line: it fills lines of its own; what remains begins the last one.
        if (used > 0) ++paragraphLines;
        // With 10 per line, a word of 25 adds 24 / 10 = 2 further lines and leaves 5 on the last.
        // Subtracting 1 first makes a word of exactly 20 fill two lines, with 10 used on the
        // second, and not open an empty third.
        paragraphLines += (word - 1) / perLine;
        used = word - (word - 1) / perLine * perLine;
      }
      i = wordEnd + 1;
    }
    // An empty paragraph counts as one line, so an empty text is one line high and "a" followed by
    // a line break is two.
    lines += paragraphLines;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return static_cast<double>(lines) * ui::Graphics::lineHeight(kTextSize);
}

double Inspect::fitHeightForRow(int32_t row, int32_t column) {
  (void)column;
  const std::string text = stringForRow(row);
  if (m_calcTextField) m_calcTextField->setStringValue(text);
  return textHeight(text, m_currentWidth);
}

// With a limit of 80 and a full height of 112, a collapsed row is 80 high and an expanded one 112;
// a text of 32 stays at 32 either way.
double Inspect::heightForRow(int32_t row, int32_t column) {
  const double full = fitHeightForRow(row, column);
  auto state = m_guiState.find(row);
  if (state != m_guiState.end()) {
    if (state->second.m_expanded) return full;
    const bool fitsNow = full <= m_fiveLineHeight;
    // The row was last prepared when its text fitted differently, so its expand button is out of
    // date; viewForRow stores the new m_fits when the row is displayed again.
    if (state->second.m_fits != fitsNow && m_tableView) m_tableView->reloadDataForRow(row);
  }
  return std::min(full, m_fiveLineHeight);
}

InspectCellView* Inspect::viewForRow(int32_t row) {
  // One view is made per row and reused. m_views owns it, and its address must stay the same
  // because rowForView identifies rows by it.
  std::shared_ptr<InspectCellView>& view = m_views[row];
  if (!view) view = std::make_shared<InspectCellView>();
  view->m_inspect = this;
  view->m_text = stringForRow(row);
  if (m_tableView)
    if (ui::TableColumn* column = m_tableView->columnWithIdentifier(kTextColumn)) view->frameChanged(column->m_width);
  // Creates the row's state on first display; until then heightForRow finds none and treats the
  // row as collapsed.
  SInspectGuiState& state = m_guiState[row];
  const double full = fitHeightForRow(row, 0);
  view->m_expand = full > m_fiveLineHeight;
  state.m_fits = !view->m_expand;
  view->m_statusIcon.clear();
  if (job()) {
    const std::vector<SBackupEvent>& all = events();
    const size_t index = row < 0 ? 0 : static_cast<size_t>(row);
    // The placeholder row of an empty list fails the index check and so keeps no icon.
    if (index < all.size()) view->m_statusIcon = all[index].m_error.isEmpty() ? "statusOk.png" : "statusError.png";
  }
  view->m_currentHeigth = full;
  view->m_fiveLineHeight = m_fiveLineHeight;
  return view.get();
}

int32_t Inspect::rowForView(const ui::Object* view) const {
  for (const auto& [row, made] : m_views)
    if (made.get() == view) return row;
  return -1;
}

// ---- the table ----

int32_t Inspect::numberOfRowsInTableView(ui::TableView&) {
  if (!job()) return 0;
  // The minimum of 1 makes room for the "No events" text; without a job the table is empty.
  return std::max<int32_t>(static_cast<int32_t>(events().size()), 1);
}

std::string Inspect::objectValue(ui::TableView&, ui::TableColumn& column, int32_t row) {
  return column.m_identifier == kTextColumn ? stringForRow(row) : std::string();
}

void Inspect::willDisplayCell(ui::TableView&, ui::Cell& cell, ui::TableColumn& column, int32_t row) {
  // The row's view is prepared once per filling of the row, with its first column.
  InspectCellView* view = nullptr;
  if (m_tableView && !m_tableView->tableColumns().empty() && m_tableView->tableColumns().front().get() == &column)
    view = viewForRow(row);
  else if (auto found = m_views.find(row); found != m_views.end())
    view = found->second.get();
  else
    view = viewForRow(row);
  if (column.m_identifier == kTextColumn) {
    cell.m_text = view->m_text;
  } else if (column.m_cellKind == "button") {
    // The expand button: a closed row offers to open, an open one to close.
    const auto state = m_guiState.find(row);
    // A row without stored state counts as closed.
    const bool expanded = state != m_guiState.end() && state->second.m_expanded;
    // Only a text higher than the limit gets an arrow, pointing up when open and down when closed.
    cell.m_text = view->m_expand ? (expanded ? "\u25B4" : "\u25BE") : "";
  } else {
    cell.m_text.clear();
    cell.m_image = view->m_statusIcon;
  }
}

double Inspect::heightOfRow(ui::TableView&, int32_t row, ui::TableColumn& column) {
  // Only the text decides a row's height; the icon and the button fit into one line.
  if (column.m_identifier != kTextColumn) return 0;
  return heightForRow(row, 0);
}

void Inspect::tableViewColumnDidResize(ui::TableView& table, ui::TableColumn& column) {
  (void)column;
  ui::TableColumn* text = table.columnWithIdentifier(kTextColumn);
  if (!text) return;
  // Passes the new width to the views already made; later ones receive it in viewForRow.
  for (auto& [row, view] : m_views) view->frameChanged(text->m_width);
}

void Inspect::cellButtonPressed(ui::TableView&, ui::TableColumn&, int32_t row) {
  // expandRow expects a view as its sender, so the row is translated first; a row that was never
  // displayed has none and the press is ignored.
  auto found = m_views.find(row);
  if (found != m_views.end()) expandRow(found->second.get());
}
