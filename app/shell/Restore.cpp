/*
 * Runs the restore dialog: the user picks a version of a job's backup and a target folder.
 * runRestoreSheet loads the window, has setBackup fill the version list, runs it modally and reads
 * the choice only if ok accepted it. The pop-up's rows and m_generations share one index, which is
 * how a selected date leads back to its generation. A target is checked by acceptsTarget both in
 * the folder panel and again on OK, because the address field's text need not come from the panel.
 */
#include "app/shell/Restore.h"

#include <ctime>

#include "app/ui/Application.h"
#include "app/ui/Layout.h"
#include "app/ui/OpenPanel.h"
#include "app/ui/messageboxes.h"
#include "engine/jobs/jobruns.h"

namespace {

std::string text(const TString& value) { return std::string(value.c_str(), static_cast<size_t>(value.length())); }

const char* const kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                               "July",    "August",   "September", "October", "November", "December"};

}  // namespace

const ui::ClassInfo& Restore::staticClassInfo() {
  static const ui::ClassInfo info = ui::ClassBuilder<Restore>("Restore", &ui::Object::staticClassInfo())
                                        .outlet("m_window", &Restore::m_window)
                                        .outlet("m_restoreAddress", &Restore::m_restoreAddress)
                                        .outlet("m_timestampsCombobox", &Restore::m_timestampsCombobox)
                                        .action("chooseStorage:", &Restore::chooseStorage)
                                        .action("ok:", &Restore::ok)
                                        .action("cancel:", &Restore::cancel)
                                        .build();
  return info;
}

Restore::~Restore() { releaseNibsOfOwner(this); }

// The controller must be held by a shared pointer from the start, since chooseStorage takes a weak
// pointer to it. A layout that loads without connecting m_window counts as failed, so callers may
// use m_window unchecked.
std::shared_ptr<Restore> Restore::load() {
  auto restore = std::make_shared<Restore>();
  if (!loadNibNamed("restore", restore.get(), nullptr) || !restore->m_window) return nullptr;
  return restore;
}

// Formats in local time with English month names: tm_mday 5, tm_mon 2, tm_year 121 and 07:04:09
// give "05 March 2021 07:04:09", as tm_mon counts from 0 and tm_year from 1900.
std::string Restore::dateText(int64_t seconds) {
  const time_t time = static_cast<time_t>(seconds);
  struct tm local = {};
  localtime_r(&time, &local);
  return text(TString("%.2i %s %i %.2i:%.2i:%.2i", local.tm_mday, kMonths[local.tm_mon % 12], local.tm_year + 1900,
                      local.tm_hour, local.tm_min, local.tm_sec));
}

void Restore::awakeFromNib() {
  if (m_awaked) return;
  m_bok = false;
  m_awaked = true;
}

// The old rows and both arrays are emptied before anything else, so a null job or an unavailable
// list leaves nothing selectable and generation() answers -1.
void Restore::setBackup(CBackupOutward* job, int64_t generation) {
  m_pbackup = job;
  m_generation = generation;
  if (m_timestampsCombobox) m_timestampsCombobox->removeAllItems();
  m_timestamps.removeAll();
  m_generations.removeAll();
  if (!job) return;
  bool available = false;
  int64_t storedSize = -1, lastBackup = -1;
  job->m_runFeedback.copyGenerations(available, m_timestamps, m_generations, storedSize, lastBackup);
  if (!available || m_timestamps.count() == 0) {
    m_timestamps.removeAll();
    m_generations.removeAll();
    return;
  }
  int32_t chosen = -1;
  for (uint64_t i = 0; i < m_timestamps.count(); ++i) {
    if (m_timestampsCombobox) m_timestampsCombobox->addItemWithTitle(dateText(m_timestamps[i]));
    // With generations 12, 11, 10 and 11 asked for, chosen becomes 1. If none matches it stays -1
    // and the first row is selected below.
    if (i < m_generations.count() && m_generations[i] == generation) chosen = static_cast<int32_t>(i);
  }
  if (m_timestampsCombobox) m_timestampsCombobox->selectItemAtIndex(chosen != -1 ? chosen : 0);
}

TString Restore::restoreLocation() const {
  return m_restoreAddress ? TString(m_restoreAddress->stringValue().c_str()) : TString();
}

int64_t Restore::generation() const {
  const int32_t index = m_timestampsCombobox ? m_timestampsCombobox->indexOfSelectedItem() : -1;
  // The arrays may differ in length, so a row with a date but no generation also answers -1, which
  // ok treats as nothing to restore.
  if (index < 0 || static_cast<uint64_t>(index) >= m_generations.count()) return -1;
  return m_generations[static_cast<uint64_t>(index)];
}

// Without a job the answer is false and `refusal` stays untouched. Otherwise the check's message
// completes a sentence starting with "You", and inPanel only adds the hint about the panel's "New
// Folder" button.
bool Restore::acceptsTarget(const std::string& path, std::string& refusal, bool inPanel) {
  if (!m_pbackup) return false;
  EErrorCode status;
  checkRestoreTarget(*m_pbackup, TString(path.c_str()), status);
  if (status.isSuccess()) return true;
  refusal = text(inPanel ? TString("You %s. Please select an empty folder or create a new folder with the \"New "
                                   "Folder\" button.",
                                   status.m_message.c_str())
                         : TString("You %s. Please select an empty folder or create a new folder.",
                                   status.m_message.c_str()));
  return false;
}

void Restore::chooseStorage(ui::Object*) {
  std::shared_ptr<ui::OpenPanel> panel = ui::OpenPanel::openPanel();
  if (!panel) return;
  panel->m_title = "Select restore folder location";
  panel->m_message = "Please select the folder which you would like to use to store your data";
  panel->m_canChooseFiles = false;
  panel->m_canChooseDirectories = true;
  panel->m_canCreateDirectories = true;
  std::weak_ptr<ui::Object> self = weak_from_this();
  // Captures the controller weakly and the panel's window rather than the panel: a shared pointer
  // to the panel inside its own callback would keep the panel alive forever. Once the controller
  // is gone, every path is refused.
  panel->m_validate = [self, panelWindow = panel->m_window](const std::string& path, std::string& message) {
    auto alive = self.lock();
    if (!alive) return false;
    if (static_cast<Restore*>(alive.get())->acceptsTarget(path, message, true)) return true;
    runAlert(panelWindow, "cannot select restore point", TString(message.c_str()), false, TString("OK"), false,
             TString());
    return false;
  };
  if (panel->runModal() == 1 && m_restoreAddress) m_restoreAddress->setStringValue(panel->path());
}

void Restore::ok(ui::Object*) {
  std::string refusal;
  // Comes before the target check: with no job the lists are empty, so the user gets this message
  // instead of an alert with an empty refusal.
  if (generation() == -1) {
    // No version listed: nothing could be restored.
    runAlert(m_window, "cannot select restore point",
             TString("There is no version of this backup to restore. Please check the backup storage."), false,
             TString("OK"), false, TString());
    return;
  }
  if (!acceptsTarget(restoreLocation().c_str(), refusal, false)) {
    runAlert(m_window, "cannot select restore point", TString(refusal.c_str()), false, TString("OK"), false, TString());
    return;
  }
  // Set before the run ends, because runRestoreSheet reads it right after; cancel ends the run
  // without setting it.
  m_bok = true;
  if (ui::Application* app = ui::Application::shared()) app->stopModal();
}

void Restore::cancel(ui::Object*) {
  if (ui::Application* app = ui::Application::shared()) app->stopModal();
}

bool runRestoreSheet(ui::Window* parent, CBackupOutward& job, int64_t generation, TString& location,
                     int64_t& chosenGeneration) {
  ui::Application* app = ui::Application::shared();
  std::shared_ptr<Restore> restore = Restore::load();
  if (!app || !restore) return false;
  restore->setBackup(&job, generation);
  if (parent) app->beginSheet(*restore->m_window, *parent, nullptr);
  app->runModalForWindow(*restore->m_window);
  if (parent) app->endSheet(*restore->m_window, 0);
  restore->m_window->orderOut();
  // On false, both output parameters keep the caller's values. On true they are read from the
  // controls, which `restore` still keeps alive here.
  if (!restore->isOk()) return false;
  location = restore->restoreLocation();
  chosenGeneration = restore->generation();
  return true;
}

TString chooseFolder(const TString& prompt, const TString& title, const TString& message, bool filesAllowed,
                     bool foldersAllowed) {
  std::shared_ptr<ui::OpenPanel> panel = ui::OpenPanel::openPanel();
  if (!panel) return TString();
  panel->m_prompt = text(prompt);
  panel->m_title = text(title);
  panel->m_message = text(message);
  panel->m_canChooseFiles = filesAllowed;
  panel->m_canChooseDirectories = foldersAllowed;
  panel->m_canCreateDirectories = true;
  // Cancelling the panel gives the same empty text as having no panel.
  if (panel->runModal() != 1) return TString();
  return TString(panel->path().c_str());
}
