// The restore window (layout "restore"): before a restore the user picks the version (one generation
// of the job's backup, listed by its local date and time, "07 March 2016 09:05:03") and an empty folder
// to restore into. A folder that holds anything but ".DS_Store" is refused both in the Choose panel and
// on OK; a folder that does not exist yet is accepted. With no version listed OK refuses too, so no
// restore starts without one.
//
// Entry point for the file browser: runRestoreSheet shows the sheet on its window and hands back the
// answers; the caller then starts the restore itself (CBackupList::startRestore).
//
// chooseFolder is the plain folder or file chooser of the storage set-up dialog.
//
// Threads: main thread only. Ownership: shared; the job is not owned and must outlive the window.
#pragma once

#include <memory>
#include <string>

#include "app/ui/Controls.h"
#include "app/ui/Window.h"
#include "engine/jobs/CBackupOutward.h"
#include "foundation/TString.h"
#include "foundation/array.h"

class Restore : public ui::Object {
 public:
  static const ui::ClassInfo& staticClassInfo();
  const ui::ClassInfo& classInfo() const override { return staticClassInfo(); }
  ~Restore() override;

  // A loaded restore window, or null when its layout cannot be loaded.
  static std::shared_ptr<Restore> load();
  // "%.2i %s %i %.2i:%.2i:%.2i" of the time in local time, English month names.
  static std::string dateText(int64_t seconds);

  // Lists the job's versions (from its last information run) and selects the last one whose
  // generation is `generation`, else the first.
  void setBackup(CBackupOutward* job, int64_t generation);
  TString restoreLocation() const;
  bool isOk() const { return m_bok; }
  // The generation of the selected version; -1 when none is listed.
  int64_t generation() const;
  // Whether a restore may go into the path; else the text of the refusal ("You cannot restore to …").
  bool acceptsTarget(const std::string& path, std::string& refusal, bool inPanel);

  void awakeFromNib() override;
  void chooseStorage(ui::Object* sender);
  void ok(ui::Object* sender);
  void cancel(ui::Object* sender);

  ui::Window* m_window = nullptr;
  ui::TextField* m_restoreAddress = nullptr;
  ui::PopUpButton* m_timestampsCombobox = nullptr;

 private:
  bool m_awaked = false;
  CBackupOutward* m_pbackup = nullptr;
  int64_t m_generation = -1;
  bool m_bok = false;
  array<int64_t> m_timestamps;
  array<int64_t> m_generations;
};

// Shows the restore sheet on the parent (null: a modal window of its own) for the job with the
// generation preselected; answers true with the folder and the version when the user pressed OK.
bool runRestoreSheet(ui::Window* parent, CBackupOutward& job, int64_t generation, TString& location,
                     int64_t& chosenGeneration);

// An open panel in the home folder that may create folders, with the prompt (its OK button), title and
// message; answers the chosen path, or the empty string when the user cancels.
TString chooseFolder(const TString& prompt, const TString& title, const TString& message, bool filesAllowed,
                     bool foldersAllowed);
