/*
 * Stands in for the user's windows by writing each request to standard error and answering at
 * once, so a run without an interface never blocks on a question. Every question gets the answer
 * that changes nothing.
 */
#include "foundation/IUiPort.h"

#include <cstdio>
#include <cstdlib>

void CConsoleUiPort::showMessage(const TString& title, const TString& message) {
  fprintf(stderr, "%s: %s\n", title.c_str(), message.c_str());
}

TString CConsoleUiPort::askQuestion(const TString& title, const TString& message, const TString& button) {
  (void)button;
  // Nobody is there to answer: the safe choice is to do nothing.
  fprintf(stderr, "%s: %s [Cancel]\n", title.c_str(), message.c_str());
  // Callers compare the answer with the button texts, so this must stay exactly "Cancel".
  return TString("Cancel");
}

void CConsoleUiPort::showErrorAndExit(const TString& title, const TString& message) {
  fprintf(stderr, "%s: %s\n", title.c_str(), message.c_str());
  fflush(stderr);
  // exit runs the static destructors but does not unwind the stack, so local objects of the
  // callers are not destroyed.
  exit(1);
}

int32_t CConsoleUiPort::runAlert(const TString& title, const TString& message, const TString& defaultButton,
                                 const TString& otherButton) {
  fprintf(stderr, "%s: %s [%s | Cancel | %s: Cancel]\n", title.c_str(), message.c_str(), defaultButton.c_str(),
          otherButton.c_str());
  return 0;
}

void CConsoleUiPort::showProgress(const TString& text) { fprintf(stderr, "%s\n", text.c_str()); }

void CConsoleUiPort::showNotice(const TString& caption, const TString& text) { showMessage(caption, text); }

void CConsoleUiPort::updateApplication(const TString& path) { fprintf(stderr, "update image: %s\n", path.c_str()); }

IUiPort* consoleUiPort() {
  // The language makes this first initialisation thread-safe, so concurrent first callers get the
  // same port.
  static CConsoleUiPort port;
  return &port;
}
