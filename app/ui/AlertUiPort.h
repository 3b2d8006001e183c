// The interface's answer to IUiPort (foundation/IUiPort.h): the job layer's boxes and questions shown
// as the application's message boxes. Hand it to CBackupList and CDPBackupList through m_pUiPort.
//
// Threads: main thread only, as IUiPort's callers are. Holders keep a plain pointer; the port must
// outlive them.
#pragma once

#include "foundation/IUiPort.h"

namespace ui {

class AlertUiPort : public IUiPort {
 public:
  // showMessage.
  void showMessage(const TString& title, const TString& message) override;
  // askQuestion: answers `button` for the named button, "Cancel" for Cancel or a box ended without a
  // button.
  TString askQuestion(const TString& title, const TString& message, const TString& button) override;
  // showErrorAndExit: the application terminates on either button.
  void showErrorAndExit(const TString& title, const TString& message) override;
  // runAlert: the application's three-button box without a window of its own.
  int32_t runAlert(const TString& title, const TString& message, const TString& defaultButton,
                   const TString& otherButton) override;
};

}  // namespace ui
