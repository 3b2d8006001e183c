#include "app/shell/COpenPathAction.h"

#include "app/shell/CGuiCommand.h"
#include "app/shell/IAppHandBacks.h"
#include "foundation/mainthreadwork.h"

void handRestoreEndToMainThread(CGuiCommand* command, const TString& path, const EErrorCode& status, bool reveal) {
  IAppHandBacks* app = command ? command->app : nullptr;
  if (!app) return;
  if (status.m_level < 2) {
    postToMainThread([app, path, reveal] {
      if (reveal)
        app->selectInFileViewer(path);
      else
        app->openPath(path);
    });
    return;
  }
  const TString text("cannot restore %s, error %s", path.c_str(), status.m_message.c_str());
  postToMainThread([app, text] { app->showAlert(TString("cannot restore"), text); });
}

void COpenPathAction::run(const EErrorCode& status) {
  handRestoreEndToMainThread(m_command, m_path, status, false);
  delete this;
}
