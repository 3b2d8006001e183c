/*
 * Builds the alert, runs it as a sheet or as a dialog of its own, and turns its end into a button
 * code. The blocking helpers all pass through runAlert, while showAlertOnMainThread only packs the
 * texts and queues an action for the target.
 */
#include "app/ui/messageboxes.h"

#include <memory>

#include "app/ui/Alert.h"
#include "app/ui/Application.h"
#include "app/ui/QuestionDelegate.h"
#include "app/ui/ShowAlert.h"

namespace {

std::string utf8(const TString& text) { return std::string(text.c_str(), static_cast<size_t>(text.length())); }

}  // namespace

int32_t runAlert(ui::Window* window, const char* caption, const TString& text, bool withCancel,
                 const TString& defaultButton, bool withOther, const TString& otherButton) {
  ui::Application* app = ui::Application::shared();
  if (!app) return 0;
  std::shared_ptr<ui::Alert> alert = ui::Alert::alertWithMessageText(
      caption ? caption : "", utf8(defaultButton), withCancel ? "Cancel" : "", withOther ? utf8(otherButton) : "",
      utf8(text));
  if (!alert) return 0;
  // Stays 0, the same answer as "Cancel", when no handler stores a code.
  int32_t result = 0;
  ui::Window* parent = window ? window : app->mainWindow();
  // A given window that is hidden does not fall back to the main window; the box then runs without
  // a parent.
  if (parent && parent->isVisible()) {
    std::shared_ptr<QuestionDelegate> handler = QuestionDelegate::question();
    // The closure shares the handler to keep it alive, but refers to this call's local result,
    // which holds only until runAlert returns.
    alert->beginSheetModalForWindow(*parent, [handler, &result](int32_t code) { handler->alertDidEnd(code, &result); });
    alert->runModal();  // its own answer is dropped: the end handler stored the code
    // Ended without the handler (abortModal): take the sheet away as well.
    if (alert->window()->sheetParent()) app->endSheet(*alert->window(), ui::kModalResponseAbort);
    return result;
  }
  return alert->runModal();
}

void showMessage(const TString& caption, const TString& text) {
  runAlert(nullptr, caption.c_str(), text, false, TString("OK"), false, TString());
}

int32_t askQuestion(const TString& caption, const TString& text, const TString& button) {
  return runAlert(nullptr, caption.c_str(), text, true, button, false, TString());
}

void showErrorAndExit(const TString& caption, const TString& text) {
  askQuestion(caption, text, TString("Exit"));
  if (ui::Application* app = ui::Application::shared()) app->terminate(nullptr);
}

void showAlertOnMainThread(ui::Object* target, const TString& caption, const TString& text) {
  ui::Application* app = ui::Application::shared();
  if (!app || !target) return;
  // Filled before it is queued, so the calling thread writes nothing once the main thread can read
  // it.
  auto carrier = std::make_shared<ShowAlert>();
  carrier->m_caption = caption;
  carrier->m_text = text;
  app->performOnMain([target, carrier] { target->performAction("showAlert:", carrier.get()); }, false,
                     kCommonModesArray);
}
