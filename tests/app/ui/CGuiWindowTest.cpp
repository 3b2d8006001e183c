// The window wrapper's two size operations: a fixed size that a person cannot change, and a strip
// taken off the bottom of the window with the views above it moved down.
#include "app/ui/CGuiWindow.h"

#include <gtest/gtest.h>

#include <memory>

#include "app/ui/CGuiView.h"
#include "tests/app/ui/UiTestSupport.h"

namespace {

std::shared_ptr<ui::View> viewAt(const ui::Rect& frame) {
  auto view = std::make_shared<ui::View>();
  view->setFrame(frame);
  return view;
}

TEST(CGuiWindowTest, SetSizeKeepsTheOriginAndFixesTheSizeEvenPastTheFormerBounds) {
  uitest::SUiFixture f;
  for (const bool visible : {false, true}) {
    SCOPED_TRACE(visible);
    auto w = std::make_shared<ui::Window>();
    w->setFrame(ui::Rect{30, 40, 400, 300});
    w->setMinSize(ui::Size{350, 250});
    w->setMaxSize(ui::Size{500, 400});
    if (visible) w->makeKeyAndOrderFront();
    CGuiWindow window;
    window.m_pwindow = w.get();
    // Larger than the old maximum, then smaller than the old minimum: neither bound holds it back.
    for (const CGuiSize size : {CGuiSize{640, 420}, CGuiSize{200, 100}}) {
      window.setSize(size);
      EXPECT_EQ(w->frame(), (ui::Rect{30, 40, size.width, size.height}));
      EXPECT_EQ(w->contentView()->frame(), (ui::Rect{0, 0, size.width, size.height}));
      EXPECT_EQ(w->minSize().width, size.width);
      EXPECT_EQ(w->maxSize().height, size.height);
      // A person's resize is held at the size.
      w->setFrame(ui::Rect{30, 40, 900, 900});
      EXPECT_EQ(w->frame(), (ui::Rect{30, 40, size.width, size.height}));
    }
  }
  CGuiWindow unconnected;
  unconnected.setSize(CGuiSize{10, 10});  // nothing to act on
}

TEST(CGuiWindowTest, RemoveBottomViewShrinksTheWindowByItsHeightAndMovesTheRestDown) {
  uitest::SUiFixture f;
  auto w = std::make_shared<ui::Window>();
  w->setFrame(ui::Rect{10, 20, 300, 244});
  auto strip = viewAt(ui::Rect{0, 0, 300, 44});
  auto page = viewAt(ui::Rect{0, 104, 300, 140});
  auto button = viewAt(ui::Rect{200, 60, 80, 28});
  for (auto& view : {page, strip, button}) w->contentView()->addSubview(view);
  CGuiWindow window;
  window.m_pwindow = w.get();
  CGuiView panel;
  panel.m_pView = strip.get();

  EXPECT_EQ(window.removeBottomView(panel), 44.0f);
  EXPECT_EQ(strip->superview(), nullptr);
  EXPECT_EQ(w->frame(), (ui::Rect{10, 20, 300, 200}));
  EXPECT_EQ(page->frame(), (ui::Rect{0, 60, 300, 140}));
  EXPECT_EQ(button->frame(), (ui::Rect{200, 16, 80, 28}));
  EXPECT_EQ(w->maxSize().height, 200);

  // A view that is no longer (or never was) in the window changes nothing.
  EXPECT_EQ(window.removeBottomView(panel), 0.0f);
  CGuiView unconnected;
  EXPECT_EQ(window.removeBottomView(unconnected), 0.0f);
  EXPECT_EQ(w->frame(), (ui::Rect{10, 20, 300, 200}));
  EXPECT_EQ(page->frame(), (ui::Rect{0, 60, 300, 140}));
}

}  // namespace
