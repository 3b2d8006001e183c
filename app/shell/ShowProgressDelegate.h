// The progress sheet (layout "progress"): a text and an indeterminate bar shown over the main window
// while the update check downloads. awakeFromNib makes the bar indeterminate and starts its animation
// (its value stays 0); setText shows the text; close takes the window off and ends the sheet.
//
// ProgressSheetPort is the interface's port for the update check's steps: showProgress and
// stopProgress may be called from any thread; each is carried to the main thread in the common modes
// and returns once the sheet is shown (its text set) or gone. The sheet goes on the application's main
// window unless that window carries a sheet already, which stays; it then stands as a window alone. A second showProgress while the sheet
// stands only changes its text; stopProgress without a sheet changes nothing.
//
// Threads: ShowProgressDelegate on the main thread only; ProgressSheetPort's two steps from any thread
// (the rest of the port is AlertUiPort's, main thread only).
#pragma once

#include <memory>
#include <string>

#include "app/ui/AlertUiPort.h"
#include "app/ui/Controls.h"
#include "app/ui/Window.h"

class ShowProgressDelegate : public ui::Object {
 public:
  static const ui::ClassInfo& staticClassInfo();
  const ui::ClassInfo& classInfo() const override { return staticClassInfo(); }

  ui::TextField* m_text = nullptr;
  ui::ProgressIndicator* m_progress = nullptr;
  ui::Window* m_window = nullptr;

  void awakeFromNib() override;
  void setText(const std::string& text);
  void close();

 private:
  bool m_awaked = false;
};

class ProgressSheetPort : public ui::AlertUiPort {
 public:
  ~ProgressSheetPort() override;
  void showProgress(const TString& text) override;
  void stopProgress() override;
  // The sheet's controller while the sheet stands (main thread).
  ShowProgressDelegate* sheet() const { return m_sheet.get(); }

 private:
  std::shared_ptr<ShowProgressDelegate> m_sheet;  // main thread only
};
