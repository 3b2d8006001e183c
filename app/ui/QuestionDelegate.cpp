/*
 * Passes a message box's answer to the caller blocked in a modal run: the code is written through
 * the caller's pointer first, and only then is the run stopped, so the caller finds its result
 * set.
 */
#include "app/ui/QuestionDelegate.h"

#include "app/ui/Application.h"

const ui::ClassInfo& QuestionDelegate::staticClassInfo() {
  static const ui::ClassInfo info =
      ui::ClassBuilder<QuestionDelegate>("QuestionDelegate", &ui::Object::staticClassInfo()).build();
  return info;
}

std::shared_ptr<QuestionDelegate> QuestionDelegate::question() { return std::make_shared<QuestionDelegate>(); }

void QuestionDelegate::alertDidEnd(int32_t returnCode, int32_t* contextInfo) {
  if (returnCode != 1 && returnCode != 0 && returnCode != -1) return;  // ended by whoever aborted it
  // With a null pointer the code is dropped, but the run still ends.
  if (contextInfo) *contextInfo = returnCode;
  if (ui::Application* app = ui::Application::shared()) app->stopModal();
}
