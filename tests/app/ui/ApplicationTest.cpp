// Windows, sheets, the modal rules of user events, and the subview walk.
#include "app/ui/Application.h"

#include <gtest/gtest.h>

#include <thread>

#include "app/ui/Controls.h"
#include "foundation/mainthreadwork.h"
#include "tests/app/ui/UiTestSupport.h"

namespace {

using namespace ui;

// A controller whose action counts clicks.
class CCounter : public Object {
 public:
  static const ClassInfo& staticClassInfo() {
    static const ClassInfo info =
        ClassBuilder<CCounter>("CCounter", &Object::staticClassInfo()).action("count:", &CCounter::count).build();
    return info;
  }
  const ClassInfo& classInfo() const override { return staticClassInfo(); }
  void count(Object*) { ++m_count; }
  int m_count = 0;
};

std::shared_ptr<Button> addButton(Window& window, Object* target) {
  auto button = std::make_shared<Button>();
  button->setTarget(target);
  button->setAction("count:");
  window.contentView()->addSubview(button);
  return button;
}

TEST(ApplicationTest, EventsForWindowsOutsideTheModalRunAreRefusedWithABeep) {
  uitest::SUiFixture f;
  auto counter = std::make_shared<CCounter>();
  auto mainWindow = f.window("main");
  auto dialog = f.window("dialog");
  auto behind = addButton(*mainWindow, counter.get());
  auto inside = addButton(*dialog, counter.get());
  f.m_driver.onModal([&](Window&) {
    EXPECT_FALSE(f.m_driver.click(behind.get()));
    EXPECT_FALSE(f.m_driver.close(*mainWindow));
    EXPECT_TRUE(f.m_driver.click(inside.get()));
    f.m_app.stopModal();
  });
  f.m_app.runModalForWindow(*dialog);
  EXPECT_EQ(counter->m_count, 1);
  EXPECT_EQ(f.m_app.beepCount(), 2);
  EXPECT_TRUE(mainWindow->isVisible());

  // Outside the modal run both windows take their events again; a disabled or hidden control none.
  EXPECT_TRUE(f.m_driver.click(behind.get()));
  behind->setEnabled(false);
  EXPECT_FALSE(f.m_driver.click(behind.get()));
  inside->setHidden(true);
  EXPECT_FALSE(f.m_driver.click(inside.get()));
  EXPECT_EQ(counter->m_count, 2);
  EXPECT_EQ(f.m_app.beepCount(), 2);
}

// A message box another thread hands over runs on the main thread in a turn of the loop: the waiting
// loop wakes for it, in a modal run as well.
TEST(ApplicationTest, WorkHandedByAnotherThreadRunsInATurnOfTheLoopModalRunsIncluded) {
  uitest::SUiFixture f;
  std::thread::id ranOn;
  std::thread poster([&] {
    postToMainThread([&] {
      ranOn = std::this_thread::get_id();
      f.m_app.stop();
    });
  });
  f.m_app.run();  // waits an hour of the fake clock per turn: only the handed work ends it
  poster.join();
  EXPECT_EQ(ranOn, std::this_thread::get_id());

  auto dialog = f.window("dialog");
  bool ran = false;
  f.m_driver.onModal([&](Window&) {
    std::thread([&] { postToMainThread([&] { ran = true; f.m_app.stopModal(); }); }).join();
  });
  f.m_app.runModalForWindow(*dialog);
  EXPECT_TRUE(ran);
  EXPECT_EQ(pendingMainThreadWork(), 0u);
}

TEST(ApplicationTest, AWindowClosedDuringItsOwnModalRunEndsItWithTheAbortAnswer) {
  uitest::SUiFixture f;
  auto dialog = f.window("dialog");
  f.m_driver.onModal([&](Window& w) { EXPECT_TRUE(f.m_driver.close(w)); });
  EXPECT_EQ(f.m_app.runModalForWindow(*dialog), kModalResponseAbort);
  EXPECT_FALSE(dialog->isVisible());

  // A window without a close box cannot be closed that way; a delegate may keep its window.
  struct CKeeper : Object, IWindowDelegate {
    bool windowShouldClose(Window&) override { return false; }
  } keeper;
  dialog->setDelegate(&keeper);
  f.m_driver.onModal([&](Window& w) {
    EXPECT_TRUE(f.m_driver.close(w));
    EXPECT_TRUE(w.isVisible());
    w.setClosable(false);
    EXPECT_FALSE(f.m_driver.close(w));
    f.m_app.stopModalWithCode(3);
  });
  EXPECT_EQ(f.m_app.runModalForWindow(*dialog), 3);
}

TEST(ApplicationTest, ASheetsParentClosedEndsTheSheetFirst) {
  uitest::SUiFixture f;
  auto parent = f.window("parent");
  auto sheet = std::make_shared<Window>();
  std::vector<std::string> order;
  int32_t sheetCode = 0;
  f.m_app.beginSheet(*sheet, *parent, [&](int32_t code) {
    order.push_back("sheet ended");
    sheetCode = code;
  });
  struct CListener : Object, IWindowDelegate {
    std::vector<std::string>* m_order;
    void windowWillClose(Window&) override { m_order->push_back("parent closes"); }
  } listener;
  listener.m_order = &order;
  parent->setDelegate(&listener);
  EXPECT_EQ(sheet->sheetParent(), parent.get());
  // The sheet blocks its parent's own events.
  EXPECT_FALSE(f.m_driver.close(*parent));
  EXPECT_EQ(f.m_app.beepCount(), 1);

  parent->close();
  EXPECT_EQ(order, (std::vector<std::string>{"sheet ended", "parent closes"}));
  EXPECT_EQ(sheetCode, kModalResponseAbort);
  EXPECT_FALSE(sheet->isVisible());
  EXPECT_EQ(parent->attachedSheet(), nullptr);
}

TEST(ApplicationTest, TerminateTellsTheDelegateOnceAndEndsEveryRun) {
  uitest::SUiFixture f;
  struct CDelegate : Object, IApplicationDelegate {
    int m_told = 0;
    void applicationWillTerminate() override { ++m_told; }
  } delegate;
  f.m_app.setDelegate(&delegate);
  auto dialog = f.window("dialog");
  f.m_driver.onModal([&](Window&) {
    f.m_app.terminate(nullptr);
    f.m_app.terminate(nullptr);
  });
  EXPECT_EQ(f.m_app.runModalForWindow(*dialog), kModalResponseAbort);
  EXPECT_EQ(delegate.m_told, 1);
  EXPECT_EQ(f.m_driver.terminations(), 1);
  f.m_app.run();  // returns at once once terminating
}

TEST(ApplicationTest, AnUnexpectedModalWindowIsAFailureAndDoesNotWait) {
  uitest::SUiFixture f;
  auto dialog = f.window("surprise");
  EXPECT_EQ(f.m_app.runModalForWindow(*dialog), kModalResponseAbort);
  ASSERT_EQ(f.m_driver.failures().size(), 1u);
  EXPECT_EQ(f.m_driver.failures()[0], "unexpected modal window \"surprise\"");
}

// The subview walk: depth-first pre-order, the content view first.
TEST(ApplicationTest, AllSubviewsListsTheWindowsViewsInPreOrder) {
  Window empty;
  ASSERT_EQ(empty.allSubviews().size(), 1u);
  EXPECT_EQ(empty.allSubviews()[0], empty.contentView());

  Window window;
  auto box = std::make_shared<Box>();
  auto first = std::make_shared<Button>();
  auto second = std::make_shared<Button>();
  auto field = std::make_shared<TextField>();
  box->addSubview(first);
  box->addSubview(second);
  window.contentView()->addSubview(box);
  window.contentView()->addSubview(field);
  std::vector<View*> expected = {window.contentView(), box.get(), first.get(), second.get(), field.get()};
  EXPECT_EQ(window.allSubviews(), expected);
}

}  // namespace
