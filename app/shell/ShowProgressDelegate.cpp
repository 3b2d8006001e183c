/*
 * Shows the text of running work in a window owned by one controller, whichever thread asks for
 * it. The port copies the text and hands a block to the main thread; the first block loads the
 * layout and shows the window, later ones only replace the text. A set m_sheet means that a window
 * was loaded and shown, and the stop step empties it again.
 */
#include "app/shell/ShowProgressDelegate.h"

#include "app/shell/mainthreadhandoff.h"
#include "app/ui/Application.h"
#include "app/ui/Layout.h"

const ui::ClassInfo& ShowProgressDelegate::staticClassInfo() {
  static const ui::ClassInfo info =
      ui::ClassBuilder<ShowProgressDelegate>("ShowProgressDelegate", &ui::Object::staticClassInfo())
          .outlet("m_text", &ShowProgressDelegate::m_text)
          .outlet("m_progress", &ShowProgressDelegate::m_progress)
          .outlet("m_window", &ShowProgressDelegate::m_window)
          .build();
  return info;
}

void ShowProgressDelegate::awakeFromNib() {
  // The flag is set before the bar is looked at, so a layout without a bar counts as awakened too.
  if (m_awaked) return;
  m_awaked = true;
  if (!m_progress) return;
  m_progress->setIndeterminate(true);
  m_progress->startAnimation();
}

void ShowProgressDelegate::setText(const std::string& text) {
  if (m_text) m_text->setStringValue(text);
}

void ShowProgressDelegate::close() {
  if (!m_window) return;
  ui::Application* app = ui::Application::shared();
  // The sheet run ends while the window still has its parent; a window standing alone has none and
  // is only ordered out.
  if (app && m_window->sheetParent()) app->endSheet(*m_window, 0);
  m_window->orderOut();
}

ProgressSheetPort::~ProgressSheetPort() {
  // Closes directly, without a hand-over, so the port has to be destroyed on the main thread.
  if (!m_sheet) return;
  m_sheet->close();
  releaseNibsOfOwner(m_sheet.get());
}

void ProgressSheetPort::showProgress(const TString& text) {
  const std::string shown(text.c_str(), static_cast<size_t>(text.length()));
  handToMainThread(
      [this, shown] {
        if (!m_sheet) {
          auto sheet = std::make_shared<ShowProgressDelegate>();
          if (!loadNibNamed("progress", sheet.get(), nullptr) || !sheet->m_window) return;
          // Stored only once the layout and its window are there: after a failed load m_sheet
          // stays null and the next call tries again.
          m_sheet = sheet;
          ui::Application* app = ui::Application::shared();
          ui::Window* parent = app ? app->mainWindow() : nullptr;
          // A sheet that already stands there (the password sheet waiting for its answer) is never
          // ended for this one: the progress then shows as a window of its own.
          if (parent && !parent->attachedSheet()) app->beginSheet(*m_sheet->m_window, *parent, nullptr);
          else m_sheet->m_window->makeKeyAndOrderFront();
        }
        m_sheet->setText(shown);
      },
      true);
}

void ProgressSheetPort::stopProgress() {
  handToMainThread(
      [this] {
        if (!m_sheet) return;
        // Moving empties m_sheet before the window closes, while the local pointer keeps the
        // controller alive until its layout is released.
        std::shared_ptr<ShowProgressDelegate> sheet = std::move(m_sheet);
        sheet->close();
        releaseNibsOfOwner(sheet.get());
      },
      true);
}
