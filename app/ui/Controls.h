// The controls of the interface layer: buttons, pop-ups, text fields, steppers, images, progress
// indicators, text views, scroll views, boxes and tab views. Each setter that changes what a person
// sees stamps the view (View::changed). A user event reaches a control through
// Application::sendEvent (test driver and window page alike), which calls the control's user* method;
// those act as a person's action would: change the value, tell the delegate, send the action.
//
// Threads: main thread only. Targets and delegates are not owned.
#pragma once

#include <string>
#include <vector>

#include "app/ui/View.h"

namespace ui {

// A control: enabled flag, value, target and action. sendAction delivers the action to the target,
// or, with no target, to the window's delegate and then to the application's delegate (the first
// whose class has the action); nothing when none has it.
class Control : public View {
 public:
  static const ClassInfo& staticClassInfo();
  const ClassInfo& classInfo() const override { return staticClassInfo(); }

  bool isEnabled() const { return m_enabled; }
  void setEnabled(bool enabled);
  bool acceptsEvents() const override { return m_enabled; }

  const std::string& stringValue() const { return m_stringValue; }
  virtual void setStringValue(const std::string& value);
  int64_t integerValue() const;
  void setIntegerValue(int64_t value);
  double doubleValue() const;
  void setDoubleValue(double value);

  Object* target() const { return m_target; }
  void setTarget(Object* target) { m_target = target; }
  const std::string& action() const { return m_action; }
  void setAction(const std::string& action) { m_action = action; }
  // Answers whether some object took the action.
  bool sendAction();

  // A click of a person on the control; the default sends the action.
  virtual void userClick();

 protected:
  std::string m_stringValue;

 private:
  bool m_enabled = true;
  Object* m_target = nullptr;
  std::string m_action;
};

class Button : public Control {
 public:
  enum class EType { push, checkBox, radio };
  static constexpr int32_t kHelpBezelStyle = 9;
  static const ClassInfo& staticClassInfo();
  const ClassInfo& classInfo() const override { return staticClassInfo(); }
  const char* kind() const override { return "button"; }

  const std::string& title() const { return m_stringValue; }
  void setTitle(const std::string& title) { setStringValue(title); }
  EType buttonType() const { return m_type; }
  void setButtonType(EType type);
  // 0 off, 1 on, -1 mixed.
  int32_t state() const { return m_state; }
  void setState(int32_t state);
  int32_t bezelStyle() const { return m_bezelStyle; }
  void setBezelStyle(int32_t style);
  const std::string& imageName() const { return m_image; }
  void setImage(const std::string& name);
  const std::string& keyEquivalent() const { return m_keyEquivalent; }
  void setKeyEquivalent(const std::string& key) { m_keyEquivalent = key; }

  // Check boxes flip between off and on (mixed becomes on), radio buttons turn on; then the action.
  void userClick() override;

 private:
  EType m_type = EType::push;
  int32_t m_state = 0;
  int32_t m_bezelStyle = 1;
  std::string m_image;
  std::string m_keyEquivalent;
};

class PopUpButton : public Control {
 public:
  static const ClassInfo& staticClassInfo();
  const ClassInfo& classInfo() const override { return staticClassInfo(); }
  const char* kind() const override { return "popup"; }

  const std::vector<std::string>& itemTitles() const { return m_items; }
  void removeAllItems();
  void addItemWithTitle(const std::string& title);
  int32_t numberOfItems() const { return static_cast<int32_t>(m_items.size()); }
  // -1 when nothing is selected.
  int32_t indexOfSelectedItem() const { return m_selected; }
  // Selects an item; an index outside the items selects nothing.
  void selectItemAtIndex(int32_t index);
  // The index of the first item with this title, or -1.
  int32_t indexOfItemWithTitle(const std::string& title) const;
  std::string titleOfSelectedItem() const;

  // A person's choice: selects the item, then sends the action.
  void userSelect(int32_t index);

 private:
  std::vector<std::string> m_items;
  int32_t m_selected = -1;
};

class TextField;
class ITextFieldDelegate {
 public:
  virtual ~ITextFieldDelegate() = default;
  // The text changed because a person typed (never for the program's own setStringValue).
  virtual void controlTextDidChange(TextField& field) = 0;
};

// A label (not editable) or an input field; a secure field shows its text masked on the page and
// never sends it there.
class TextField : public Control {
 public:
  static const ClassInfo& staticClassInfo();
  const ClassInfo& classInfo() const override { return staticClassInfo(); }
  const char* kind() const override { return "textfield"; }

  bool isEditable() const { return m_editable; }
  void setEditable(bool editable);
  bool isSecure() const { return m_secure; }
  void setSecure(bool secure);
  const std::string& placeholder() const { return m_placeholder; }
  void setPlaceholder(const std::string& text);
  ITextFieldDelegate* delegate() const { return m_delegate; }
  void setDelegate(ITextFieldDelegate* delegate) { m_delegate = delegate; }

  // A person typed: the whole new text; refused (nothing changes) when the field is not editable.
  void userType(const std::string& text);
  // Return in the field sends the action.
  void userClick() override {}

 private:
  bool m_editable = true;
  bool m_secure = false;
  std::string m_placeholder;
  ITextFieldDelegate* m_delegate = nullptr;
};

// A search field: a text field whose every typed change also sends the action (the search runs as
// the person types), with a cancel button that empties it. The page draws the button while there is
// text; a click on the field is a click on that button.
class SearchField : public TextField {
 public:
  static const ClassInfo& staticClassInfo();
  const ClassInfo& classInfo() const override { return staticClassInfo(); }
  const char* kind() const override { return "searchfield"; }
  // Types as TextField::userType does, then sends the action; nothing when not editable.
  void userType(const std::string& text);
  // The cancel button: empties the text, tells the delegate and sends the action; nothing when the
  // field is empty already or not editable.
  void userClick() override;
};

class Stepper : public Control {
 public:
  static const ClassInfo& staticClassInfo();
  const ClassInfo& classInfo() const override { return staticClassInfo(); }
  const char* kind() const override { return "stepper"; }
  double minValue = 0, maxValue = 100, increment = 1;
  // A click: m_index 1 steps up, anything else down, within the bounds; then the action.
  void userStep(bool up);
};

class ImageView : public View {
 public:
  static const ClassInfo& staticClassInfo();
  const ClassInfo& classInfo() const override { return staticClassInfo(); }
  const char* kind() const override { return "image"; }
  const std::string& imageName() const { return m_image; }
  void setImage(const std::string& name);

 private:
  std::string m_image;
};

class ProgressIndicator : public View {
 public:
  static const ClassInfo& staticClassInfo();
  const ClassInfo& classInfo() const override { return staticClassInfo(); }
  const char* kind() const override { return "progress"; }
  bool isIndeterminate() const { return m_indeterminate; }
  void setIndeterminate(bool flag);
  double minValue() const { return m_min; }
  double maxValue() const { return m_max; }
  void setMinValue(double value);
  void setMaxValue(double value);
  double doubleValue() const { return m_value; }
  void setDoubleValue(double value);
  void incrementBy(double delta) { setDoubleValue(m_value + delta); }
  bool isAnimating() const { return m_animating; }
  void startAnimation() { setAnimating(true); }
  void stopAnimation() { setAnimating(false); }

 private:
  void setAnimating(bool flag);
  bool m_indeterminate = false;
  double m_min = 0, m_max = 100, m_value = 0;
  bool m_animating = false;
};

// A text box of many lines (the run log, path lists). The page gets the text once and then only what
// was appended, so a long log costs little to keep showing.
class TextView : public View {
 public:
  static const ClassInfo& staticClassInfo();
  const ClassInfo& classInfo() const override { return staticClassInfo(); }
  const char* kind() const override { return "textview"; }
  const std::string& string() const { return m_text; }
  void setString(const std::string& text);
  // Inserts at the selection (the end unless set) and moves the selection behind the text.
  void insertText(const std::string& text);
  bool isEditable() const { return m_editable; }
  void setEditable(bool editable);
  size_t selectedLocation() const { return m_selection; }
  void setSelectedLocation(size_t location) { m_selection = location > m_text.size() ? m_text.size() : location; }
  // A person typed: the whole new text (refused when not editable).
  void userType(const std::string& text);
  // Raised by every setString (not by insertText), so the page knows when its copy is no longer a
  // prefix of the text and must be replaced rather than appended to.
  uint64_t resetCount() const { return m_resets; }

 private:
  std::string m_text;
  size_t m_selection = 0;
  bool m_editable = true;
  uint64_t m_resets = 0;
};

class ScrollView : public View {
 public:
  static const ClassInfo& staticClassInfo();
  const ClassInfo& classInfo() const override { return staticClassInfo(); }
  const char* kind() const override { return "scroll"; }
  // The first subview is the document view.
  View* documentView() const { return subviews().empty() ? nullptr : subviews().front().get(); }
  Point scrollPoint() const { return m_scroll; }
  void scrollToPoint(const Point& point);

 private:
  Point m_scroll;
};

class Box : public View {
 public:
  static const ClassInfo& staticClassInfo();
  const ClassInfo& classInfo() const override { return staticClassInfo(); }
  const char* kind() const override { return "box"; }
  const std::string& title() const { return m_title; }
  void setTitle(const std::string& title);

 private:
  std::string m_title;
};

// Pages of a dialog: items with a label and a view; only the selected item's view is a subview.
class TabView : public View {
 public:
  struct Item {
    std::string m_label;
    std::shared_ptr<View> m_view;
  };
  static const ClassInfo& staticClassInfo();
  const ClassInfo& classInfo() const override { return staticClassInfo(); }
  const char* kind() const override { return "tabs"; }

  void addItem(const std::string& label, const std::shared_ptr<View>& view);
  const std::vector<Item>& items() const { return m_items; }
  int32_t numberOfItems() const { return static_cast<int32_t>(m_items.size()); }
  int32_t indexOfSelectedItem() const { return m_selected; }
  // Shows the item's view; an index outside the items changes nothing.
  void selectTabViewItemAtIndex(int32_t index);
  // Pages without tabs (a wizard's): only the program turns them, a person's choice of a tab is refused.
  bool isTabless() const { return m_tabless; }
  void setTabless(bool tabless);
  // A person chose a tab.
  void userSelect(int32_t index) {
    if (!m_tabless) selectTabViewItemAtIndex(index);
  }

 private:
  std::vector<Item> m_items;
  int32_t m_selected = -1;
  bool m_tabless = false;
};

}  // namespace ui
