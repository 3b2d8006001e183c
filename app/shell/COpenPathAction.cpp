#include "app/shell/COpenPathAction.h"

#include "app/shell/CGuiCommand.h"
#include "app/shell/IAppHandBacks.h"
#include "app/shell/mainthreadhandoff.h"
#include "foundation/mainthreadwork.h"
#include "foundation/pathutil.h"
#include "platform/toolpaths.h"

void handRestoreEndToMainThread(CGuiCommand* command, const TString& path, const EErrorCode& status, bool reveal) {
  IAppHandBacks* app = command ? command->app : nullptr;
  if (!app) return;
  if (status.m_level < 2) {
    // Showing the restored files is a courtesy of a desktop session: without one (the windows drawn in
    // a browser elsewhere) there is no viewer to show them in, and an opener that fails takes nothing
    // from a restore that succeeded. Either way the run's log names where the files went.
    if (!platform::desktopSessionPresent()) return;
    // Judged on the main thread, where the end begins: nothing opens once the application ends.
    postToMainThread([path, reveal] {
      if (!handBacksAccepted()) return;
      EErrorCode ignored;
      openPathWithOpener(reveal ? parentFolder(path) : path, ignored);
    });
    return;
  }
  const TString text("cannot restore %s, error %s", path.c_str(), status.m_message.c_str());
  postToMainThread([app, text] {
    if (handBacksAccepted()) app->showAlert(TString("cannot restore"), text);
  });
}

void COpenPathAction::run(const EErrorCode& status) {
  handRestoreEndToMainThread(m_command, m_path, status, false);
  delete this;
}
