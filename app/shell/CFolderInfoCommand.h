// Checks, on a GUI worker, whether a folder can serve as backup storage (the storage set-up's remote
// browser), and hands the verdict to the owner view (IOwnerView::folderInfo) on the main thread:
//
//   no backup there, for another computer's use  "Backup storage does not exist."                  not ok
//   no backup there, for this computer           "You may use folder %s as backup storage. Press "Next" to continue."  ok
//   another computer's backup, to read           "Backup storage for computer "%s" avaliable. Size %s. Press "Next" to continue."  ok
//   another computer's backup, for this one      "This backup is not from this computer. Backup created from "%s". Choose another folder for backup."  not ok
//   this computer's backup                       "Backup created from "%s" (this computer). Size %s. Press "Next" to continue."  ok
//   the check failed                             "Cannot backup to folder %s, reason:  %s"           not ok
//
// The check runs on a temporary job list with one job "folderInfo" whose feedbacks are the command's
// own; stopping the command stops a check in progress ("tessaly stopped") and its verdict is never
// shown.
//
// Threads: built and made ready on the main thread; `execute` on the worker; `stop` any thread.
#pragma once

#include <atomic>

#include "app/shell/IAsyncGuiCommand.h"
#include "engine/jobs/CApplicationFeedback.h"
#include "foundation/COperationFeedback.h"
#include "foundation/TString.h"

struct CGuiCommand;

class CFolderInfoCommand : public IAsyncGuiCommand {
 public:
  // `command` (not owned) names the owner view that gets the verdict.
  CFolderInfoCommand(CGuiCommand* command, const TString& url, const TString& user, const TString& password,
                     bool thisComputer);

  void execute(CGuiWorker& worker) override;
  // Also stops the check in progress.
  void stop() override;
  void ready() override;

  TString m_url;
  TString m_user;
  TString m_password;
  bool m_thisComputer;
  TString m_message;
  bool m_ok = false;
  CGuiCommand* m_command;

 private:
  // The operation feedback of the check: it only answers the stop question.
  class CStopFeedback : public COperationFeedback {
   public:
    bool checkStop(EErrorCode& status) override;
    std::atomic<bool> m_stop{false};
  };
  // The application feedback of the check: no runs, no questions; passwords go to the keychain.
  class CCheckApplicationFeedback : public CApplicationFeedback {
   public:
    void runNext() override {}
    void setRunningBackup(CBackupOutward*) override {}
    void addLog(const TString&, const EErrorCode&) override {}
    bool requestStoragePassword(const TString&, TString&) override { return false; }
    void storeKeychainPassword(const TString& name, const TString& password) override;
    bool keychainPassword(const TString&, TString&) override { return false; }
    bool isAnyBackupRunning() override { return false; }
    bool stopAll() override { return false; }
    void updateRunningBackup(CBackup*, CBackupOutward*) override {}
  };

  CStopFeedback m_feedback;
  CCheckApplicationFeedback m_application;
};
