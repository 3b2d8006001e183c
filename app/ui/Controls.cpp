/*
 * Implements the controls as stored state plus simulated input. Most setters return early when the
 * value is unchanged and otherwise store it and call changed(); they send no action themselves.
 * The user... methods stand for a person's input: they update the state first and then notify,
 * through sendAction() or, for text fields, the delegate, so a receiver reads the new value.
 * Numbers in a Control are kept as text in the same string that setStringValue() writes.
 */
#include "app/ui/Controls.h"

#include <cstdlib>

#include "app/ui/Application.h"
#include "app/ui/Window.h"

namespace ui {

// --- Control ---

const ClassInfo& Control::staticClassInfo() {
  // Built once, on the first call. Asking for the parent's info here makes sure it exists first,
  // whichever class is used first.
  static const ClassInfo info = ClassBuilder<Control>("Control", &View::staticClassInfo()).build();
  return info;
}

void Control::setEnabled(bool enabled) {
  if (m_enabled == enabled) return;
  m_enabled = enabled;
  changed();
}

void Control::setStringValue(const std::string& value) {
  if (m_stringValue == value) return;
  m_stringValue = value;
  changed();
}

// Reads leading digits only: "12abc" gives 12, empty or non-numeric text gives 0, and values
// beyond 64 bits stop at the type's limits.
int64_t Control::integerValue() const { return std::strtoll(m_stringValue.c_str(), nullptr, 10); }
void Control::setIntegerValue(int64_t value) { setStringValue(std::to_string(value)); }
double Control::doubleValue() const { return std::strtod(m_stringValue.c_str(), nullptr); }
void Control::setDoubleValue(double value) {
  char text[64];
  // %g keeps six significant digits and drops trailing zeros, so 3.0 is stored as "3", which
  // integerValue() can read too.
  snprintf(text, sizeof text, "%g", value);
  setStringValue(text);
}

// Looks for a receiver in a fixed order and answers whether the action was handled. A control
// without an action name sends nothing.
bool Control::sendAction() {
  if (m_action.empty()) return false;
  // An explicit target is final: even if it answers false, no delegate is asked.
  if (m_target) return m_target->performAction(m_action, this);
  // The window's delegate may decline by answering false, and the application's delegate is then
  // tried last.
  if (Window* w = window())
    if (w->delegate() && w->delegate()->performAction(m_action, this)) return true;
  Application* app = Application::shared();
  if (app && app->delegate()) return app->delegate()->performAction(m_action, this);
  return false;
}

void Control::userClick() { sendAction(); }

// --- Button ---

const ClassInfo& Button::staticClassInfo() {
  static const ClassInfo info = ClassBuilder<Button>("Button", &Control::staticClassInfo()).build();
  return info;
}

void Button::setButtonType(EType type) {
  if (m_type == type) return;
  m_type = type;
  changed();
}

void Button::setState(int32_t state) {
  if (m_state == state) return;
  m_state = state;
  changed();
}

void Button::setBezelStyle(int32_t style) {
  if (m_bezelStyle == style) return;
  m_bezelStyle = style;
  changed();
}

void Button::setImage(const std::string& name) {
  if (m_image == name) return;
  m_image = name;
  changed();
}

void Button::userClick() {
  // A check box goes from 1 to 0 and from any other state to 1. A radio button only turns itself
  // on; clearing its neighbours is left to others. Clicking one that is already on still sends the
  // action.
  if (m_type == EType::checkBox) setState(m_state == 1 ? 0 : 1);
  else if (m_type == EType::radio) setState(1);
  sendAction();
}

// --- PopUpButton ---

const ClassInfo& PopUpButton::staticClassInfo() {
  static const ClassInfo info = ClassBuilder<PopUpButton>("PopUpButton", &Control::staticClassInfo()).build();
  return info;
}

void PopUpButton::removeAllItems() {
  m_items.clear();
  // Index, title and list must agree: -1 goes with an empty string value.
  m_selected = -1;
  m_stringValue.clear();
  changed();
}

void PopUpButton::addItemWithTitle(const std::string& title) {
  m_items.push_back(title);
  // Selects the first item whenever nothing is selected, so this also applies to a filled list
  // whose selection was cleared.
  if (m_selected < 0) selectItemAtIndex(0);
  changed();
}

void PopUpButton::selectItemAtIndex(int32_t index) {
  // An index out of range clears the selection instead of being ignored: with three items, 3
  // becomes -1.
  if (index < 0 || index >= numberOfItems()) index = -1;
  m_selected = index;
  m_stringValue = index < 0 ? std::string() : m_items[static_cast<size_t>(index)];
  changed();
}

// With duplicate titles the first match wins; -1 means none.
int32_t PopUpButton::indexOfItemWithTitle(const std::string& title) const {
  for (size_t i = 0; i < m_items.size(); ++i)
    if (m_items[i] == title) return static_cast<int32_t>(i);
  return -1;
}

std::string PopUpButton::titleOfSelectedItem() const {
  return m_selected < 0 ? std::string() : m_items[static_cast<size_t>(m_selected)];
}

void PopUpButton::userSelect(int32_t index) {
  // Unlike selectItemAtIndex(), a bad index here keeps the selection and sends no action.
  if (index < 0 || index >= numberOfItems()) return;
  selectItemAtIndex(index);
  sendAction();
}

// --- TextField ---

const ClassInfo& TextField::staticClassInfo() {
  static const ClassInfo info = ClassBuilder<TextField>("TextField", &Control::staticClassInfo()).build();
  return info;
}

void TextField::setEditable(bool editable) {
  if (m_editable == editable) return;
  m_editable = editable;
  changed();
}

void TextField::setSecure(bool secure) {
  if (m_secure == secure) return;
  m_secure = secure;
  changed();
}

void TextField::setPlaceholder(const std::string& text) {
  if (m_placeholder == text) return;
  m_placeholder = text;
  changed();
}

void TextField::userType(const std::string& text) {
  if (!m_editable) return;
  setStringValue(text);
  // The delegate hears only of typing, not of setStringValue() from code, and is called even if
  // the typed text equals the old.
  if (m_delegate) m_delegate->controlTextDidChange(*this);
}

// --- SearchField ---

const ClassInfo& SearchField::staticClassInfo() {
  static const ClassInfo info = ClassBuilder<SearchField>("SearchField", &TextField::staticClassInfo()).build();
  return info;
}

void SearchField::userType(const std::string& text) {
  if (!isEditable()) return;
  // The delegate is told of the new text before the action goes out.
  TextField::userType(text);
  sendAction();
}

void SearchField::userClick() {
  if (!isEditable() || stringValue().empty()) return;
  // A click clears the field as if the person had deleted the text, so delegate and action both
  // fire; an empty field stays silent.
  userType(std::string());
}

// --- Stepper ---

const ClassInfo& Stepper::staticClassInfo() {
  static const ClassInfo info = ClassBuilder<Stepper>("Stepper", &Control::staticClassInfo()).build();
  return info;
}

void Stepper::userStep(bool up) {
  // At 9 with an increment of 2 and a maximum of 10, stepping up gives 11, cut to 10. At the limit
  // the value stays, but the action is still sent.
  double value = doubleValue() + (up ? increment : -increment);
  if (value > maxValue) value = maxValue;
  if (value < minValue) value = minValue;
  setDoubleValue(value);
  sendAction();
}

// --- ImageView ---

const ClassInfo& ImageView::staticClassInfo() {
  static const ClassInfo info = ClassBuilder<ImageView>("ImageView", &View::staticClassInfo()).build();
  return info;
}

void ImageView::setImage(const std::string& name) {
  if (m_image == name) return;
  m_image = name;
  changed();
}

// --- ProgressIndicator ---

const ClassInfo& ProgressIndicator::staticClassInfo() {
  static const ClassInfo info =
      ClassBuilder<ProgressIndicator>("ProgressIndicator", &View::staticClassInfo()).build();
  return info;
}

void ProgressIndicator::setIndeterminate(bool flag) {
  if (m_indeterminate == flag) return;
  m_indeterminate = flag;
  changed();
}
void ProgressIndicator::setMinValue(double value) {
  // Stored without comparing it to the maximum or the current value, and reported even when
  // unchanged.
  m_min = value;
  changed();
}
void ProgressIndicator::setMaxValue(double value) {
  m_max = value;
  changed();
}
void ProgressIndicator::setDoubleValue(double value) {
  if (m_value == value) return;
  m_value = value;
  changed();
}
void ProgressIndicator::setAnimating(bool flag) {
  if (m_animating == flag) return;
  m_animating = flag;
  changed();
}

// --- TextView ---

const ClassInfo& TextView::staticClassInfo() {
  static const ClassInfo info = ClassBuilder<TextView>("TextView", &View::staticClassInfo()).build();
  return info;
}

void TextView::setString(const std::string& text) {
  // Replaces everything even if the text is equal: the insertion point goes to the end and the
  // reset count rises.
  m_text = text;
  m_selection = m_text.size();
  ++m_resets;
  changed();
}

void TextView::insertText(const std::string& text) {
  // std::string::insert throws for a position past the end, so the insertion point is pulled back
  // first.
  if (m_selection > m_text.size()) m_selection = m_text.size();
  if (m_selection != m_text.size()) ++m_resets;  // not an append: the page replaces its copy
  m_text.insert(m_selection, text);
  // With "abcd" and the insertion point at 2, inserting "XY" gives "abXYcd" and moves the point to
  // 4.
  m_selection += text.size();
  changed();
}

void TextView::setEditable(bool editable) {
  if (m_editable == editable) return;
  m_editable = editable;
  changed();
}

void TextView::userType(const std::string& text) {
  // The argument is the whole new text, not an addition at the insertion point.
  if (m_editable) setString(text);
}

// --- ScrollView, Box, TabView ---

const ClassInfo& ScrollView::staticClassInfo() {
  static const ClassInfo info = ClassBuilder<ScrollView>("ScrollView", &View::staticClassInfo()).build();
  return info;
}

void ScrollView::scrollToPoint(const Point& point) {
  m_scroll = point;
  changed();
}

const ClassInfo& Box::staticClassInfo() {
  static const ClassInfo info = ClassBuilder<Box>("Box", &View::staticClassInfo()).build();
  return info;
}

void Box::setTitle(const std::string& title) {
  if (m_title == title) return;
  m_title = title;
  changed();
}

const ClassInfo& TabView::staticClassInfo() {
  static const ClassInfo info = ClassBuilder<TabView>("TabView", &View::staticClassInfo()).build();
  return info;
}

void TabView::addItem(const std::string& label, const std::shared_ptr<View>& view) {
  m_items.push_back(Item{label, view});
  // The first page added is shown at once, so a tab view with pages has a selection.
  if (m_selected < 0) selectTabViewItemAtIndex(0);
  changed();
}

void TabView::setTabless(bool tabless) {
  if (m_tabless == tabless) return;
  m_tabless = tabless;
  changed();
}

void TabView::selectTabViewItemAtIndex(int32_t index) {
  // Reselecting the current page is ignored too, which avoids taking its view out and adding it
  // again.
  if (index < 0 || index >= numberOfItems() || index == m_selected) return;
  // Only the selected page's view is in the view tree. The item's own pointer keeps the old page
  // alive for its next turn.
  if (m_selected >= 0 && m_items[static_cast<size_t>(m_selected)].m_view)
    m_items[static_cast<size_t>(m_selected)].m_view->removeFromSuperview();
  m_selected = index;
  // A page without a view can still be selected; it just adds nothing.
  if (auto& view = m_items[static_cast<size_t>(index)].m_view) addSubview(view);
  changed();
}

}  // namespace ui
