// What the application object does on the main thread for work that ends elsewhere: a restored file is
// opened or shown in the file viewer, and a failure of another thread is put before the user.
//
// Threads: every operation runs on the main thread only; other threads reach them by handing work to
// the main thread (postToMainThread). The object outlives every command and action that names it.
// Later parts of the application add their hand-backs here.
#pragma once

#include "foundation/EErrorCode.h"
#include "foundation/TString.h"

class IAppHandBacks {
 public:
  virtual ~IAppHandBacks() = default;

  // Opens the file or folder at `path` (absolute) with the desktop's default application, through the
  // system's opener tool. A failure is shown as the message box "cannot open" with "cannot open %s"
  // (the path). The default does exactly that.
  virtual void openPath(const TString& path);
  // Shows the item at `path` in the desktop's file viewer: its folder is opened through the opener
  // tool. A failure is shown as openPath shows it. The default does exactly that.
  virtual void selectInFileViewer(const TString& path);
  // A message box with the caption and the text, answered by its one button. The default shows it
  // with showMessage.
  virtual void showAlert(const TString& caption, const TString& text);
};

// Opens `path` (absolute) with the opener tool (platform/toolpaths.h, ESystemTool::urlOpener) as a
// "file://" address whose every byte outside letters, digits, "/", "-", ".", "_" and "~" is written as
// %XX, so no name can be taken for an option or a second argument. Fails with "cannot open %s" (the
// path) for a relative or empty path, or when the tool cannot be run or reports a failure. Blocks
// until the tool ended or about five seconds passed. Any thread.
void openPathWithOpener(const TString& path, EErrorCode& status);
