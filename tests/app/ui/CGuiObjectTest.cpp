// The control wrappers: a wrapper that was never connected ignores every call; a connected one acts
// on its control.
#include "app/ui/CGuiObject.h"

#include <gtest/gtest.h>

#include "app/ui/CGuiButton.h"
#include "app/ui/CGuiColumn.h"
#include "app/ui/CGuiDialogTabs.h"
#include "app/ui/CGuiImageView.h"
#include "app/ui/CGuiOutlineView.h"
#include "app/ui/CGuiPopUpButton.h"
#include "app/ui/CGuiProgressIndicator.h"
#include "app/ui/CGuiScrollView.h"
#include "app/ui/CGuiSecureTextField.h"
#include "app/ui/CGuiStepper.h"
#include "app/ui/CGuiTabView.h"
#include "app/ui/CGuiTableView.h"
#include "app/ui/CGuiTextField.h"
#include "app/ui/CGuiTextView.h"
#include "app/ui/CGuiTimer.h"
#include "app/ui/CGuiView.h"
#include "app/ui/CGuiWindow.h"
#include "tests/app/ui/UiTestSupport.h"

namespace {

// The wrappers reach their control through a plain pointer, such as m_ptextfield or m_pwindow, and
// object() gives null until a caller sets it. The first test leaves that pointer unset, calls
// setters before getters, and expects neutral answers: false, 0, -1 or empty text. The second test
// sets the pointers by hand and checks the effect on the control itself. The controls are owned by
// the test, so they have to stay alive while their wrapper is used.
TEST(CGuiObjectTest, AWrapperNeverConnectedIgnoresEveryCall) {
  uitest::SUiFixture f;
  CGuiButton button;
  CGuiPopUpButton popUp;
  CGuiTextField field;
  CGuiSecureTextField secure;
  CGuiTableView table;
  CGuiOutlineView outline;
  CGuiColumn column;
  CGuiTabView tabs;
  CGuiDialogTabs dialogTabs;
  CGuiWindow window;
  CGuiImageView image;
  CGuiProgressIndicator progress;
  CGuiView view;
  CGuiStepper stepper;
  CGuiScrollView scroll;
  CGuiTextView text;
  CGuiTimer timer;
  const CGuiObject* all[] = {&button, &popUp,  &field, &secure, &table, &outline, &column, &tabs,  &dialogTabs,
                             &window, &image, &progress, &view, &stepper, &scroll, &text, &timer};
  for (const CGuiObject* wrapper : all) EXPECT_EQ(wrapper->object(), nullptr);
  EXPECT_FALSE(field.m_static);
  EXPECT_TRUE(field.m_userChange);
  EXPECT_TRUE(secure.m_userChange);
  EXPECT_FALSE(window.m_property);

  button.show(false);
  // The values set here differ from the answers expected below: enabled and state 1 go in, false
  // and 0 come out. This shows that an unconnected wrapper does not remember what it was told.
  button.enable(true);
  button.setTitle(TString("t"));
  button.setState(1);
  EXPECT_EQ(button.state(), 0);
  EXPECT_FALSE(button.isEnabled());
  popUp.addItem(TString("a"));
  popUp.selectItem(0);
  // No selection is -1, because 0 would mean the first item, the one just asked for.
  EXPECT_EQ(popUp.indexOfSelectedItem(), -1);
  field.setText(TString("x"));
  EXPECT_TRUE(field.text().isEmpty());
  EXPECT_EQ(field.number(), 0);
  secure.setText(TString("secret"));
  table.reloadData();
  table.selectRow(3);
  EXPECT_EQ(table.selectedRow(), -1);
  EXPECT_EQ(outline.numberOfRows(), 0);
  column.show(true);
  tabs.showPage(2);
  EXPECT_EQ(tabs.selectedPage(), -1);
  dialogTabs.validate();
  window.show(true);
  window.setFrame(ui::Rect{0, 0, 10, 10}, true);
  window.endModal();
  EXPECT_FALSE(window.isVisible());
  image.setImage("icon_info.png");
  progress.setValue(5);
  progress.start();
  EXPECT_EQ(progress.value(), 0);
  view.remove();
  stepper.setNumber(4);
  scroll.show(true);
  text.setText(TString("log"));
  EXPECT_TRUE(text.text().isEmpty());
  timer.stop();
  // Showing and sizing the unconnected window wrapper must not have created a window in the
  // application.
  EXPECT_TRUE(f.m_app.windows().empty());
}

TEST(CGuiObjectTest, AConnectedWrapperActsOnItsControl) {
  uitest::SUiFixture f;
  ui::TextField field;
  CGuiTextField wrapper;
  wrapper.m_ptextfield = &field;
  wrapper.setText(TString("Grüße"));
  EXPECT_EQ(field.stringValue(), "Grüße");
  wrapper.setNumber(42);
  EXPECT_EQ(wrapper.number(), 42);
  EXPECT_EQ(wrapper.object(), &field);

  auto w = std::make_shared<ui::Window>();
  CGuiWindow window;
  window.m_pwindow = w.get();
  window.show(true);
  EXPECT_TRUE(w->isVisible());
  // The minimum has to be set before the frame: the 50 by 50 asked for next is then held at the
  // minimum, so the width reads 200.
  window.setMinSize(ui::Size{200, 100});
  window.setFrame(ui::Rect{0, 0, 50, 50}, false);
  EXPECT_EQ(w->frame().width, 200);

  int fired = 0;
  auto t = ui::Timer::scheduledTimer(0.05, true, ui::kCommonRunLoopModes, [&](ui::Timer&) { ++fired; });
  CGuiTimer timer;
  timer.m_ptimer = t.get();
  // The timer repeats every 0.05, so the first advance fires it once. Without the stop, the second
  // advance would bring the count to 2.
  f.m_driver.advance(0.05);
  timer.stop();
  f.m_driver.advance(0.05);
  EXPECT_EQ(fired, 1);
}

}  // namespace
