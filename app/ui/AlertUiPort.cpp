/*
 * Passes each box request of the port to the global function of the same name, and turns a
 * question's numeric answer into a button title.
 */
#include "app/ui/AlertUiPort.h"

#include "app/ui/messageboxes.h"

namespace ui {

// The leading :: matters: without it the name finds this member, which would call itself.
void AlertUiPort::showMessage(const TString& title, const TString& message) { ::showMessage(title, message); }

TString AlertUiPort::askQuestion(const TString& title, const TString& message, const TString& button) {
  return ::askQuestion(title, message, button) != 0 ? button : TString("Cancel");
}

void AlertUiPort::showErrorAndExit(const TString& title, const TString& message) {
  ::showErrorAndExit(title, message);
}

int32_t AlertUiPort::runAlert(const TString& title, const TString& message, const TString& defaultButton,
                              const TString& otherButton) {
  return ::runAlert(nullptr, title.c_str(), message, true, defaultButton, true, otherButton);
}

}  // namespace ui
