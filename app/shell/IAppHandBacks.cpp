/*
 * Opens restored items and shows failures on the desktop by default. Both open calls go through
 * openPathWithOpener, which turns the path into a file address for openUrl; a failure comes back
 * in the status and is shown through the virtual showAlert, so an override of showAlert receives
 * these messages too.
 */
#include "app/shell/IAppHandBacks.h"

#include "app/shell/CTrayFeedback.h"

#include "app/ui/messageboxes.h"
#include "foundation/pathutil.h"
#include "foundation/systeminfo.h"

namespace {

bool keptInFileUrl(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

}  // namespace

void openPathWithOpener(const TString& path, EErrorCode& status) {
  if (!path.startsWith("/")) {
    status.setFailuref("cannot open %s", path.c_str());
    return;
  }
  TString address("file://");
  for (int32_t i = 0; i < path.length(); ++i) {
    const unsigned char c = static_cast<unsigned char>(path[i]);
    if (keptInFileUrl(c))
      address.append(static_cast<char>(c));
    else
      address.appendFormat("%%%02X", c);
  }
  openUrl(address, status);
  // Replaces the message openUrl left, so the user reads the plain path.
  if (status.isFailure()) status.setFailuref("cannot open %s", path.c_str());
}

void IAppHandBacks::openPath(const TString& path) {
  EErrorCode status;
  openPathWithOpener(path, status);
  if (status.isFailure()) showAlert(TString("cannot open"), status.m_message);
}

void IAppHandBacks::selectInFileViewer(const TString& path) {
  // The desktop has no common way to point at one item, so its folder is opened.
  EErrorCode status;
  openPathWithOpener(parentFolder(path), status);
  // Names the item asked for, not the folder that was tried.
  if (status.isFailure()) showAlert(TString("cannot open"), TString("cannot open %s", path.c_str()));
}

void IAppHandBacks::showAlert(const TString& caption, const TString& text) { showMessage(caption, text); }

void IAppHandBacks::updateTrayInterface(const TString& text) {
  (void)text;
  if (m_pTrayFeedback) m_pTrayFeedback->allowProgress();
}

void IAppHandBacks::updateTrayProgress() {
  if (m_pTrayFeedback) m_pTrayFeedback->allowProgress();
}

void IAppHandBacks::askAccess(AskAccessParam& param) {
  if (param.m_result) *param.m_result = false;
}
