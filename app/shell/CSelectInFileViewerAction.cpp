/*
 * Hands the restore's end over with reveal set, then deletes itself.
 */
#include "app/shell/CSelectInFileViewerAction.h"

#include "app/shell/COpenPathAction.h"

void CSelectInFileViewerAction::run(const EErrorCode& status) {
  handRestoreEndToMainThread(m_command, m_path, status, true);
  delete this;
}
