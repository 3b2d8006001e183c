// Split views: where a divider may go and where a drag puts it, how the panes follow a resize, what the
// page is sent, and a browser dragging the divider against its limit.
#include "app/ui/SplitView.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <numeric>

#include "app/ui/Controls.h"
#include "app/ui/snapshot.h"
#include "tests/app/ui/UiTestSupport.h"
#include "tests/support/BuildPaths.h"
#include "tests/support/HeadlessChromium.h"
#include "tests/support/TempFolder.h"
#include "tests/support/WebFixture.h"

namespace {

using namespace ui;

// Minimum pane widths, as the main window keeps them: a divider leaves each pane its minimum.
class CMinimumWidths : public ISplitViewDelegate {
 public:
  explicit CMinimumWidths(std::vector<double> minimums) : m_minimums(std::move(minimums)) {}
  double splitViewConstrainMinCoordinate(SplitView& split, double proposed, int32_t index) override {
    double before = 0;
    for (int32_t i = 0; i < index; ++i) before += split.subviews()[static_cast<size_t>(i)]->frame().width;
    return std::max(proposed, before + m_minimums[static_cast<size_t>(index)]);
  }
  double splitViewConstrainMaxCoordinate(SplitView& split, double proposed, int32_t index) override {
    double after = 0;
    for (size_t i = static_cast<size_t>(index) + 2; i < split.subviews().size(); ++i) after += split.subviews()[i]->frame().width;
    return std::min(proposed, split.frame().width - after - m_minimums[static_cast<size_t>(index) + 1]);
  }
  std::vector<double> m_minimums;
};

// A split view of two panes in a window on screen.
std::shared_ptr<SplitView> twoPanes(Window& window, double width, double leftWidth) {
  auto split = std::make_shared<SplitView>();
  split->setIdentifier("split");
  split->setFrame(Rect{0, 0, width, 300});
  for (const char* name : {"list", "browser"}) {
    auto pane = std::make_shared<Box>();
    pane->setIdentifier(name);
    pane->setTitle(name);
    split->addSubview(pane);
  }
  split->subviews()[0]->setFrame(Rect{0, 0, leftWidth, 300});
  split->adjustSubviews();
  window.contentView()->addSubview(split);
  return split;
}

TEST(SplitViewTest, ADragStopsAtTheDelegatesLimitsAndThePanesFollow) {
  uitest::SUiFixture f;
  auto window = f.window("Backup jobs");
  auto split = twoPanes(*window, 800, 300);
  CMinimumWidths minimums({270, 456});
  split->setDelegate(&minimums);
  EXPECT_EQ(split->numberOfDividers(), 1);
  EXPECT_EQ(split->minPossiblePositionOfDivider(0), 270);
  EXPECT_EQ(split->maxPossiblePositionOfDivider(0), 344);  // the divider's thickness does not enter

  struct SCase {
    int32_t dragTo;
    double position;
  } cases[] = {{100, 270}, {300, 300}, {344, 344}, {500, 344}, {-20, 270}, {271, 271}};
  for (const SCase& c : cases) {
    EXPECT_TRUE(f.m_driver.dragDivider(split.get(), 0, c.dragTo)) << c.dragTo;
    EXPECT_EQ(split->positionOfDivider(0), c.position) << c.dragTo;
    EXPECT_EQ(split->subviews()[0]->frame(), (Rect{0, 0, c.position, 300})) << c.dragTo;
    EXPECT_EQ(split->subviews()[1]->frame(), (Rect{c.position + 1, 0, 800 - c.position - 1, 300})) << c.dragTo;
  }
  // No such divider: nothing moves.
  EXPECT_FALSE(f.m_driver.dragDivider(split.get(), 1, 400));
  EXPECT_FALSE(f.m_driver.dragDivider(split.get(), -1, 400));
  EXPECT_EQ(split->positionOfDivider(0), 271);
  // The program's own move is bounded by the panes only.
  split->setPositionOfDivider(100, 0);
  EXPECT_EQ(split->positionOfDivider(0), 100);
  split->setPositionOfDivider(2000, 0);
  EXPECT_EQ(split->positionOfDivider(0), 799);
  // Without a delegate a drag may go from one pane's left edge to the next pane's right edge.
  split->setDelegate(nullptr);
  EXPECT_TRUE(f.m_driver.dragDivider(split.get(), 0, 5));
  EXPECT_EQ(split->positionOfDivider(0), 5);
}

TEST(SplitViewTest, AResizeKeepsTheFirstPanesWidthUnlessTheDelegateLaysOut) {
  uitest::SUiFixture f;
  auto window = f.window("Backup jobs");
  auto split = twoPanes(*window, 800, 300);
  split->setFrame(Rect{0, 0, 1000, 400});
  EXPECT_EQ(split->subviews()[0]->frame(), (Rect{0, 0, 300, 400}));
  EXPECT_EQ(split->subviews()[1]->frame(), (Rect{301, 0, 699, 400}));
  split->setFrame(Rect{20, 0, 1000, 400});  // a move alone lays nothing out
  EXPECT_EQ(split->subviews()[1]->frame(), (Rect{301, 0, 699, 400}));

  struct CHalves : ISplitViewDelegate {
    bool splitViewResizeSubviews(SplitView& view, const Size& oldSize) override {
      m_old = oldSize;
      view.setPositionOfDivider(view.frame().width / 2, 0);
      return true;
    }
    Size m_old;
  } halves;
  split->setDelegate(&halves);
  split->setFrame(Rect{20, 0, 600, 400});
  EXPECT_EQ(halves.m_old.width, 1000);
  EXPECT_EQ(split->positionOfDivider(0), 300);
  EXPECT_EQ(split->subviews()[1]->frame().width, 699);  // setPosition keeps the right pane's right edge
  // A thicker divider takes its room from the panes after it.
  split->setDelegate(nullptr);
  split->setDividerThickness(9);
  EXPECT_EQ(split->subviews()[1]->frame(), (Rect{309, 0, 291, 400}));
}

TEST(SplitViewTest, TheSnapshotCarriesTheDividersWithTheirLimits) {
  uitest::SUiFixture f;
  auto window = f.window("Backup jobs");
  auto split = twoPanes(*window, 800, 300);
  CMinimumWidths minimums({270, 456});
  split->setDelegate(&minimums);
  const std::string json = modelSnapshotJson(f.m_app, 0);
  EXPECT_NE(json.find("\"kind\":\"split\",\"name\":\"split\""), std::string::npos) << json;
  EXPECT_NE(json.find("\"thickness\":1,\"dividers\":[{\"position\":300,\"min\":270,\"max\":344}]"), std::string::npos)
      << json;
}

// A real browser: the divider dragged far right stops at the limit; the program gets the bounded spot.
TEST(SplitViewWebTest, ChromiumDragsTheDividerUpToItsLimit) {
  std::string reason = testsupport::playwrightUnavailableReason(testsupport::sourceDir());
  if (!reason.empty()) GTEST_SKIP() << reason;
  testsupport::SWebFixture f;
  auto window = std::make_shared<Window>();
  window->setTitle("Backup jobs");
  window->setFrame(Rect{100, 200, 800, 300});
  auto split = twoPanes(*window, 800, 300);
  CMinimumWidths minimums({270, 456});
  split->setDelegate(&minimums);
  window->makeKeyAndOrderFront();
  const std::string shots = testsupport::screenshotDir();
  mkdir(shots.c_str(), 0755);
  testsupport::CTempFolder profile;
  testsupport::SScriptRun run;
  f.runWhile([&] {
    run =
        testsupport::runPlaywrightScript(testsupport::sourceDir(), testsupport::sourcePath("tests/app/ui/splitview.js"),
                                         profile.path(), {"ENTRY=" + f.m_web.entryAddress(), "SHOTS=" + shots}, 240);
  });
  EXPECT_EQ(run.m_status, 0) << run.m_output;
  EXPECT_EQ(split->positionOfDivider(0), 344);
  struct stat info;
  EXPECT_EQ(stat((shots + "/ui-splitview.png").c_str(), &info), 0);
}

}  // namespace
