#include "app/ui/NSViewTrans.h"

#include "app/ui/Application.h"
#include "app/ui/Controls.h"
#include "app/ui/translatedtext.h"

const ui::ClassInfo& NSViewTrans::staticClassInfo() {
  static const ui::ClassInfo info = ui::ClassBuilder<NSViewTrans>("NSViewTrans", &ui::View::staticClassInfo()).build();
  return info;
}

void NSViewTrans::awakeFromNib() { translate(); }

void NSViewTrans::translate() { translateWithView(this); }

void NSViewTrans::translateWithView(ui::View* view) {
  if (!view) return;
  if (auto* field = dynamic_cast<ui::TextField*>(view)) {
    if (!field->isEditable()) field->setStringValue(ui::translatedText(field->stringValue()));
  } else if (auto* button = dynamic_cast<ui::Button*>(view)) {
    button->setTitle(ui::translatedText(button->title()));
    if (button->bezelStyle() == ui::Button::kHelpBezelStyle) {
      // Every help button of every translated window opens the help.
      ui::Application* app = ui::Application::shared();
      button->setTarget(app ? app->delegate() : nullptr);
      button->setAction("help:");
    }
  } else if (auto* box = dynamic_cast<ui::Box*>(view)) {
    box->setTitle(ui::translatedText(box->title()));
  }
  if (auto* tabs = dynamic_cast<ui::TabView*>(view)) {
    for (const auto& item : tabs->items()) translateWithView(item.m_view.get());
    return;
  }
  // Copied: nothing here changes the tree, but a view must not walk a list it could change.
  auto subviews = view->subviews();
  for (auto& child : subviews) translateWithView(child.get());
}
