// What the backup-list controller asks of the main window besides message boxes (which go through
// IUiPort): laying out the views again, showing a log text, handing over the expanded rows of the file
// tree, opening the job options, cancelling the file tree's pending listings and installing the
// helper daemon. Until the interface layer implements it, the controller uses the headless window
// below, which does nothing and answers as a window without a user would.
//
// Threads: the main thread. Ownership: the controller keeps a plain pointer and never frees it.
#pragma once

#include "foundation/EErrorCode.h"
#include "foundation/TString.h"

class CBackupList;
class CBackupOutward;
class CExpandState;

class IBackupListWindow {
 public:
  virtual ~IBackupListWindow() = default;
  // The backup list and the file tree are drawn again ("updateLayout").
  virtual void updateLayout() {}
  // The log view shows this text ("updateLog:").
  virtual void updateLog(const TString& text) { (void)text; }
  // The file tree writes its expanded rows into the state ("saveExpandState:").
  virtual void saveExpandState(CExpandState& state) { (void)state; }
  // The job options open on the job, modal; with selectStorageMode on the storage choice. Returns once
  // the sheet closed.
  virtual void showOptionDialog(CBackupOutward* job, CBackupList* list, bool externalBackup, bool selectStorageMode) {
    (void)job;
    (void)list;
    (void)externalBackup;
    (void)selectStorageMode;
  }
  // The file tree's pending and running listings are cancelled.
  virtual void cancelTreeCommands() {}
  // Installs the helper daemon; the headless window cannot.
  virtual void installHelperTool(EErrorCode& status) { status.setFailure("cannot install helper tool here"); }
};

// The window of a run without interface.
IBackupListWindow* headlessBackupListWindow();
