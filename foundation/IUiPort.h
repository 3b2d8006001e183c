// The one way in which the engine, the job layer and the controllers reach the user's windows and
// message boxes. The interface layer implements it; until it runs, a headless run uses the console
// port below and tests use a recording port (tests/support/RecordingUiPort.h), so no caller changes
// when a real interface arrives.
//
// Threads: callers call it from the main thread (the thread that runs the scheduler pass and the
// backup-list operations). Ownership: holders keep a plain pointer and never free it.
#pragma once

#include <cstdint>

#include "foundation/TString.h"

class IUiPort {
 public:
  virtual ~IUiPort() = default;

  // Shows a box with the title, the message and an "OK" button, and returns once the user closed it.
  virtual void showMessage(const TString& title, const TString& message) = 0;

  // Asks a question with two buttons, the named one and "Cancel", and answers the text of the button
  // the user chose (`button` or "Cancel").
  virtual TString askQuestion(const TString& title, const TString& message, const TString& button) = 0;

  // The fatal box: the title, the message and an "Exit" button, after which the application ends
  // whatever the user chooses. In the application it never returns; a test port may return, and a
  // caller then stops what it was doing at once and leaves its state as it is.
  virtual void showErrorAndExit(const TString& title, const TString& message) = 0;

  // Asks with three buttons: the default button, "Cancel" and the other button, in that order. Answers
  // 1 for the default button, 0 for "Cancel" (also a box ended without a button), -1 for the other one.
  virtual int32_t runAlert(const TString& title, const TString& message, const TString& defaultButton,
                           const TString& otherButton) = 0;

  // The steps of the update check, which runs on a thread of its own: unlike the operations above,
  // any thread may call these, and the port carries each to the main thread. The defaults suit a port
  // without windows.
  // Shows the main window; returns once it is shown.
  virtual void showApplication() {}
  // Shows the progress sheet with the text; returns once it is shown.
  virtual void showProgress(const TString& text) { (void)text; }
  // Takes the progress sheet away; returns once it is gone.
  virtual void stopProgress() {}
  // Shows a box with the caption and the text and returns at once, without waiting for the user.
  virtual void showNotice(const TString& caption, const TString& text) { (void)caption, (void)text; }
  // Hands the verified update image at `path` to the application's self-update and returns at once.
  virtual void updateApplication(const TString& path) { (void)path; }
};

// The port of a run without an interface: messages go to the standard error stream as
// "title: message"; every question is answered "Cancel" (runAlert: 0); the fatal box writes its line and ends the
// process with exit status 1. The update check's notices and its progress text are written the same way, the
// image it hands over as "update image: <path>" (nothing installs it).
class CConsoleUiPort : public IUiPort {
 public:
  void showMessage(const TString& title, const TString& message) override;
  TString askQuestion(const TString& title, const TString& message, const TString& button) override;
  void showErrorAndExit(const TString& title, const TString& message) override;
  int32_t runAlert(const TString& title, const TString& message, const TString& defaultButton,
                   const TString& otherButton) override;
  void showProgress(const TString& text) override;
  void showNotice(const TString& caption, const TString& text) override;
  void updateApplication(const TString& path) override;
};

// The process-wide console port, for holders that were given no port of their own. Never freed; any
// thread may fetch it.
IUiPort* consoleUiPort();
