/*
 * Builds a message box from a layout, sizes it to its text and runs it either as a modal window or
 * as a sheet on another window. The buttons share one action, which passes the pressed button's
 * tag to the application as the result code; whether the box's window has a sheet parent decides
 * which of the two runs is ended.
 */
#include "app/ui/Alert.h"

#include <algorithm>
#include <cmath>

#include "app/ui/Application.h"
#include "app/ui/Layout.h"
#include "foundation/tracelog.h"

namespace ui {

const ClassInfo& Alert::staticClassInfo() {
  static const ClassInfo info = ClassBuilder<Alert>("Alert", &Object::staticClassInfo())
                                    .outlet("m_window", &Alert::m_window)
                                    .outlet("m_caption", &Alert::m_caption)
                                    .outlet("m_text", &Alert::m_text)
                                    .outlet("m_defaultButton", &Alert::m_defaultButton)
                                    .outlet("m_alternateButton", &Alert::m_alternateButton)
                                    .outlet("m_otherButton", &Alert::m_otherButton)
                                    .action("buttonPressed:", &Alert::buttonPressed)
                                    .build();
  return info;
}

std::shared_ptr<Alert> Alert::alertWithMessageText(const std::string& caption, const std::string& defaultButton,
                                                   const std::string& alternateButton, const std::string& otherButton,
                                                   const std::string& text) {
  auto alert = std::make_shared<Alert>();
  NibInstance instance;
  EErrorCode status;
  loadLayoutText(layoutTextNamed("alert"), "alert.json", alert.get(), instance, status);
  if (status.isFailure() || !alert->m_window || !alert->m_caption || !alert->m_text || !alert->m_defaultButton ||
      !alert->m_alternateButton || !alert->m_otherButton) {
    logMessage(kTraceAlways, "cannot build message box, %s", status.m_message.c_str());
    return nullptr;
  }
  // The outlets are plain pointers, so the box has to hold the layout's objects itself.
  alert->m_objects = instance.m_allObjects;
  alert->m_window->setPanel(true);
  alert->m_caption->setStringValue(caption);
  alert->m_text->setStringValue(text);
  alert->m_defaultButton->setTitle(defaultButton.empty() ? "OK" : defaultButton);
  alert->m_alternateButton->setTitle(alternateButton);
  alert->m_alternateButton->setHidden(alternateButton.empty());
  alert->m_otherButton->setTitle(otherButton);
  alert->m_otherButton->setHidden(otherButton.empty());

  // Grow the text to its lines (the layer's one text metric, at the size the page draws texts) and the
  // window with it. A wrapped line ends before the width is full (the word that does not fit goes on
  // to the next line), so the lines are counted on a narrower width: a box a little too tall rather
  // than a text cut off.
  constexpr double kTextSize = 13;
  constexpr double kWrapLoss = 0.85;
  const Rect textFrame = alert->m_text->frame();
  // The lower bound of 1 keeps the division below from meeting a zero width.
  const double lineWidth = std::max(textFrame.width * kWrapLoss, 1.0);
  double lines = 0;
  size_t start = 0;
  // With `<=` an empty text still counts as one line, and a text ending in a newline gets a last
  // empty line; substr accepts a start equal to the size.
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // A text field 300 wide gives a line width of 255, so a paragraph measuring 600 counts as 3
    // lines. An empty paragraph still takes one.
    lines += std::max(1.0, std::ceil(Graphics::textWidth(line, kTextSize) / lineWidth));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  // The box only grows; a text shorter than the layout's field leaves the frame as it was.
  const double extra = std::max(0.0, lines * Graphics::lineHeight(kTextSize) - textFrame.height);
  Rect frame = alert->m_window->frame();
  frame.height += extra;
  alert->m_window->setFrame(frame);
  // The y axis runs upwards, so the added height appears at the top: the caption and icon move up
  // by it, the text grows into it, and the buttons keep their place at the bottom.
  for (View* view : alert->m_window->allSubviews()) {
    if (view == alert->m_window->contentView()) continue;
    Rect f = view->frame();
    if (view == alert->m_text) f = Rect{f.x, f.y, f.width, f.height + extra};
    else if (view == alert->m_caption || view->identifier() == "icon") f.y += extra;  // both stay at the top
    view->setFrame(f);
  }
  return alert;
}

void Alert::buttonPressed(Object* sender) {
  auto* button = dynamic_cast<Button*>(sender);
  Application* app = Application::shared();
  if (!button || !app) return;
  const int32_t code = button->tag();
  // Ending the run can drop the last other reference to the box, for instance the one in the
  // sheet's callback, so this one keeps it alive until the method returns.
  std::shared_ptr<Object> keep = shared_from_this();
  if (m_window->sheetParent()) app->endSheet(*m_window, code);
  else app->stopModalWithCode(code);
}

int32_t Alert::runModal() {
  Application* app = Application::shared();
  if (!app) return 0;
  std::shared_ptr<Object> keep = shared_from_this();
  int32_t code = app->runModalForWindow(*m_window);
  // A window that is a sheet is left alone here, since endSheet is what ends it.
  if (!m_window->sheetParent()) m_window->orderOut();
  // Any code other than 1, 0 and -1 is turned into 0, so callers need to handle just these three.
  return code == 1 || code == 0 || code == -1 ? code : 0;
}

void Alert::beginSheetModalForWindow(Window& window, std::function<void(int32_t)> didEnd) {
  Application* app = Application::shared();
  if (!app) return;
  // The callback captures this shared pointer, so the caller may drop its own reference as soon as
  // the sheet has begun.
  std::shared_ptr<Alert> self = std::static_pointer_cast<Alert>(shared_from_this());
  // The sheet holds the box until it ends.
  app->beginSheet(*m_window, window, [self, didEnd](int32_t code) {
    if (didEnd) didEnd(code);
  });
}

}  // namespace ui
