// The shared visual helpers: rotation and glow images as the layer's drawing records them, the glowing
// toolbar item on the virtual clock, the split-view limits and resizing, and the progress sheet that
// the update check's thread shows and takes away while it waits.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

#include "app/shell/BackupList.h"
#include "app/shell/NSAttentionToolbarItem.h"
#include "app/shell/NSImageEffects.h"
#include "app/shell/ShowProgressDelegate.h"
#include "app/shell/SplitViewConstraint.h"
#include "app/ui/Layout.h"
#include "app/ui/resources.h"
#include "foundation/CTyEvent.h"
#include "tests/app/shell/ShellTestSupport.h"
#include "tests/app/ui/UiTestSupport.h"

namespace {

TEST(ImageEffectsTest, RotationSizesAndTheRecordedTurn) {
  const TEffectImage image = plainImage("statusOk.png", ui::Size{40, 24});
  struct SCase {
    double angle;
    bool same;  // the image itself
    double width, height, turned;
  } cases[] = {
      {0, true, 40, 24, 0},       {360, true, 40, 24, 0},     {-360, true, 40, 24, 0},   {720, true, 40, 24, 0},
      {90, false, 24, 40, 90},    {-90, false, 24, 40, -90},  {270, false, 24, 40, 270}, {450, false, 24, 40, 90},
      {180, false, 40, 24, 180},  {-180, false, 40, 24, -180}, {45, false, 60, 60, 45},  {9, false, 60, 60, 9},
  };
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.angle);
    const TEffectImage rotated = rotateImage(image, c.angle);
    EXPECT_EQ(rotated == image, c.same);
    EXPECT_EQ(rotated->m_size.width, c.width);
    EXPECT_EQ(rotated->m_size.height, c.height);
    if (c.same) continue;
    ASSERT_EQ(rotated->m_drawing.operations().size(), 1u);
    const ui::DrawOperation& op = rotated->m_drawing.operations().front();
    EXPECT_EQ(op.m_text, "statusOk.png");
    EXPECT_EQ(op.m_angle, c.turned);
    EXPECT_EQ(op.m_operation, 1);  // copy
    EXPECT_EQ(op.m_size, 1.0);
    // Centred on the canvas at the image's own size.
    EXPECT_EQ(op.m_rect, (ui::Rect{(c.width - 40) / 2, (c.height - 24) / 2, 40, 24}));
  }
  const std::vector<TEffectImage> frames = rotationAnimation(image);
  ASSERT_EQ(frames.size(), 41u);
  EXPECT_EQ(frames.front(), image);
  EXPECT_EQ(frames.back(), image);
  EXPECT_EQ(frames[10]->m_size.width, 24);  // 90 degrees
}

TEST(ImageEffectsTest, ScaledImagesOnlyOfBundledNames) {
  const std::vector<std::string> names = ui::bundledImageNames();
  if (names.empty()) GTEST_SKIP() << "no bundled images in this build";
  const TEffectImage scaled = imageWithNameAndSize(names.front(), ui::Size{16, 16});
  ASSERT_NE(scaled, nullptr);
  ASSERT_EQ(scaled->m_drawing.operations().size(), 1u);
  EXPECT_EQ(scaled->m_drawing.operations().front().m_rect, (ui::Rect{0, 0, 16, 16}));
  for (const char* missing : {"no-such-image.png", "../layouts/main.json", ""}) EXPECT_EQ(imageWithNameAndSize(missing, ui::Size{16, 16}), nullptr) << missing;
}

// A toolbar's glowing item on the virtual clock: 20 steps of 0.05 seconds grow the glow through the ten
// frames and shrink it back, each frame drawn with its blur; a click stops it and still acts.
TEST(AttentionToolbarItemTest, GlowsThroughTwentyStepsAndStopsOnClick) {
  uitest::SUiFixture f;
  struct CTarget : ui::Object {
    static const ui::ClassInfo& staticClassInfo() {
      static const ui::ClassInfo info =
          ui::ClassBuilder<CTarget>("AttentionTarget", &ui::Object::staticClassInfo()).action("inspectBackup:", &CTarget::inspect).build();
      return info;
    }
    const ui::ClassInfo& classInfo() const override { return staticClassInfo(); }
    void inspect(ui::Object* sender) { senders.push_back(sender); }
    std::vector<ui::Object*> senders;
  } target;
  auto item = std::make_shared<NSAttentionToolbarItem>();
  item->m_image = "statusWarning.png";
  item->m_action = "inspectBackup:";
  item->m_target = &target;
  item->awakeFromNib();
  item->stopAnimation();  // idle: nothing
  EXPECT_FALSE(item->isGlowing());
  EXPECT_EQ(item->m_image, "statusWarning.png");

  item->setAnimation(true);
  ASSERT_TRUE(item->isGlowing());
  EXPECT_TRUE(item->m_attention);
  const TEffectImage first = item->current();
  item->animate();  // already glowing: nothing changes
  EXPECT_EQ(item->current(), first);

  std::vector<double> blurs;
  std::vector<int32_t> shown;
  for (int step = 0; step < 20; ++step) {
    f.m_driver.advance(NSAttentionToolbarItem::kInterval);
    shown.push_back(item->currentFrame());
    const ui::DrawOperation& op = item->current()->m_drawing.operations().front();
    EXPECT_EQ(op.m_shadowColor, kGlowColor);
    blurs.push_back(op.m_shadowBlur);
  }
  EXPECT_EQ(shown, (std::vector<int32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 0}));
  for (size_t i = 0; i < shown.size(); ++i) EXPECT_NEAR(blurs[i], shown[i] * 0.7, 1e-9);

  // A copy of a glowing item glows on its own from the resting image.
  std::shared_ptr<NSAttentionToolbarItem> copy = item->copy();
  EXPECT_TRUE(copy->isGlowing());
  EXPECT_EQ(copy->m_image, "statusWarning.png");
  EXPECT_EQ(copy->currentFrame(), 0);
  copy->stopAnimation();

  item->interceptAction(item.get());
  EXPECT_FALSE(item->isGlowing());
  EXPECT_FALSE(item->m_attention);
  EXPECT_EQ(item->m_image, "statusWarning.png");
  EXPECT_EQ(target.senders, (std::vector<ui::Object*>{item.get()}));
  // The timer is gone: time passes without a frame.
  f.m_driver.advance(1.0);
  EXPECT_EQ(item->current(), nullptr);
  EXPECT_FALSE(item->copy()->isGlowing());
}

TEST(SplitViewConstraintTest, LimitsTheDividerAndResizesOnlyTheLastPane) {
  auto split = std::make_shared<ui::View>();
  split->setFrame(ui::Rect{0, 0, 800, 500});
  auto left = std::make_shared<ui::View>();
  auto right = std::make_shared<ui::View>();
  left->setFrame(ui::Rect{0, 0, 300, 500});
  right->setFrame(ui::Rect{301, 0, 499, 500});
  split->addSubview(left);
  split->addSubview(right);
  BackupListSplitViewConstraint constraint;
  struct SCase {
    double proposed, low, high;
  } cases[] = {{100, 270, 100}, {270, 270, 270}, {300, 300, 300}, {344, 344, 344}, {500, 500, 344}};
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.proposed);
    EXPECT_EQ(constraint.constrainMinCoordinate(*split, c.proposed, 0), c.low);
    EXPECT_EQ(constraint.constrainMaxCoordinate(*split, c.proposed, 0), c.high);
  }
  // Three panes: the first divider's highest place leaves the panes after the second their widths.
  SplitViewConstraint three({100, 100, 100});
  auto third = std::make_shared<ui::View>();
  third->setFrame(ui::Rect{0, 0, 150, 500});
  split->addSubview(third);
  EXPECT_EQ(three.constrainMaxCoordinate(*split, 900, 0), 800 - 150 - 100);
  EXPECT_EQ(three.constrainMinCoordinate(*split, 0, 1), 300 + 100);
  third->removeFromSuperview();

  // The window grows and shrinks: the list keeps its width, the browser takes the rest.
  for (double width : {1000.0, 760.5}) {
    SCOPED_TRACE(width);
    const ui::Size old{split->frame().width, split->frame().height};
    split->setFrame(ui::Rect{0, 0, width, 480});
    constraint.resizeSubviewsWithOldSize(*split, old, 1);
    EXPECT_EQ(left->frame(), (ui::Rect{0, 0, 300, 480}));
    EXPECT_EQ(right->frame(), (ui::Rect{301, 0, std::round(width - 301), 480}));
  }
}

// As a split view's delegate: a person's drag stays within the limits, and a resize keeps the list's width.
TEST(SplitViewConstraintTest, BoundsADraggedDividerOfASplitView) {
  uitest::SUiFixture f;
  auto window = f.window("Tessaly");
  auto split = std::make_shared<ui::SplitView>();
  window->contentView()->addSubview(split);
  split->setFrame(ui::Rect{0, 0, 800, 500});
  for (double x : {0.0, 301.0}) {
    auto pane = std::make_shared<ui::View>();
    pane->setFrame(ui::Rect{x, 0, x == 0 ? 300.0 : 499.0, 500});
    split->addSubview(pane);
  }
  BackupListSplitViewConstraint constraint;
  split->setDelegate(&constraint);
  for (auto [asked, got] : std::vector<std::pair<int32_t, double>>{{10, 270}, {700, 344}, {300, 300}, {344, 344}}) {
    EXPECT_TRUE(f.m_driver.dragDivider(split.get(), 0, asked));
    EXPECT_EQ(split->positionOfDivider(0), got) << asked;
  }
  split->setFrame(ui::Rect{0, 0, 1100, 500});
  EXPECT_EQ(split->subviews()[0]->frame().width, 344);
  EXPECT_EQ(split->subviews()[1]->frame(), (ui::Rect{345, 0, 755, 500}));
}

// The update check's thread shows the sheet over the main window, changes its text and takes it away;
// each call returns only once the main thread has done it.
TEST(ProgressSheetTest, ShowAndStopRunTheSheetWhileTheirSenderWaits) {
  uitest::SUiFixture f;
  registerBackupListClasses();
  auto main = f.window("Tessaly");
  ProgressSheetPort port;
  port.stopProgress();  // no sheet: nothing
  EXPECT_EQ(port.sheet(), nullptr);

  std::atomic<int> step{0};
  CTyEvent checked;
  std::thread sender([&] {
    port.showProgress("Please wait while the new version is downloading.");
    step = 1;
    checked.wait(60);
    port.stopProgress();
    step = 2;
  });
  ASSERT_TRUE(shelltest::runUntil(f.m_app, [&] { return step >= 1; }, 60));
  // When the sender's call returned, the sheet stood over the main window with its text.
  ASSERT_NE(port.sheet(), nullptr);
  EXPECT_EQ(main->attachedSheet(), port.sheet()->m_window);
  EXPECT_EQ(port.sheet()->m_text->stringValue(), "Please wait while the new version is downloading.");
  checked.set();
  ASSERT_TRUE(shelltest::runUntil(f.m_app, [&] { return step >= 2; }, 60));
  sender.join();
  EXPECT_EQ(port.sheet(), nullptr);
  EXPECT_EQ(main->attachedSheet(), nullptr);
  EXPECT_EQ(f.m_app.windows().size(), 1u);
}

TEST(ProgressSheetTest, TheSheetStandsOverTheMainWindowWithItsText) {
  uitest::SUiFixture f;
  registerBackupListClasses();
  auto main = f.window("Tessaly");
  ProgressSheetPort port;
  port.showProgress("Please wait");  // on the main thread it runs at once
  ASSERT_NE(port.sheet(), nullptr);
  ShowProgressDelegate& sheet = *port.sheet();
  EXPECT_EQ(main->attachedSheet(), sheet.m_window);
  EXPECT_EQ(sheet.m_text->stringValue(), "Please wait");
  EXPECT_TRUE(sheet.m_progress->isIndeterminate());
  EXPECT_TRUE(sheet.m_progress->isAnimating());
  f.m_driver.advance(5);
  EXPECT_EQ(sheet.m_progress->doubleValue(), 0);  // the animation moves no frame of the value
  port.showProgress("<script>alert(1)</script>");
  EXPECT_EQ(port.sheet()->m_text->stringValue(), "<script>alert(1)</script>");
  port.stopProgress();
  EXPECT_EQ(main->attachedSheet(), nullptr);
}

}  // namespace
