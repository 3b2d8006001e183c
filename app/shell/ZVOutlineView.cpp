/*
 * Paints alternating row bands behind an outline and answers its right click and space key. The
 * constructor fills m_colors, and both drawing methods return early when that list is empty or the
 * system is not banded. drawRect runs the background first, then the grid pass, which paints again
 * from the last row down; both use fillBand to turn top-down offsets into the view's bottom-up
 * coordinates.
 */
#include "app/shell/ZVOutlineView.h"

#include "app/ui/Application.h"
#include "app/ui/Layout.h"

const ui::ClassInfo& ZVOutlineView::staticClassInfo() {
  static const ui::ClassInfo info =
      ui::ClassBuilder<ZVOutlineView>("ZVOutlineView", &ui::OutlineView::staticClassInfo()).build();
  return info;
}

ZVOutlineView::ZVOutlineView() { initColors(); }

bool ZVOutlineView::bandedSystem() {
  int32_t major = 0, minor = 0;
  ui::systemVersion(major, minor);
  return major == 10 && (minor == 10 || minor == 11);
}

void ZVOutlineView::initColors() {
  m_colors.clear();
  if (!bandedSystem()) return;
  // The system's alternating row backgrounds, white and a light grey.
  m_colors = {"#ffffffff", "#f5f5f5ff"};
}

std::shared_ptr<ui::Menu> ZVOutlineView::menuForEvent(int32_t row) {
  if (row < 0 || row >= numberOfRows()) return nullptr;
  selectRowIndexes(row);
  display();
  ui::Application* app = ui::Application::shared();
  ui::Menu* main = app ? app->mainMenu() : nullptr;
  ui::MenuItem* item = main ? main->itemWithTag(kRowMenuTag) : nullptr;
  return item ? item->m_submenu : nullptr;
}

bool ZVOutlineView::keyDown(const std::string& key) {
  if (key != " ") return false;
  auto* target = dynamic_cast<ui::Object*>(delegate());
  if (target) target->performAction("includeClicked:", nullptr);
  // Space counts as taken even when the delegate is missing or is no ui::Object; nothing is sent
  // then.
  return true;
}

void ZVOutlineView::fillBand(ui::Graphics& graphics, const ui::Rect& clip, double top, uint64_t colorIndex) {
  // Flipped band [top, top + rowHeight) across the clip's width from x = 0, in the view's own coordinates.
  const double height = frame().height;
  // In a frame 100 high with rows of 17, the band at top 17 gets y = 100 - 17 - 17 = 66. The
  // modulo needs a non-empty m_colors, which both callers check first.
  graphics.fillRect(ui::Rect{0, height - top - m_rowHeight, clip.x + clip.width, m_rowHeight},
                    m_colors[colorIndex % m_colors.size()]);
}

void ZVOutlineView::drawBackgroundInClipRect(ui::Graphics& graphics, const ui::Rect& clip) {
  if (!bandedSystem() || m_colors.empty()) return;
  const double h = m_rowHeight;
  const int32_t rows = numberOfRows();
  const double clipBottom = clip.y + clip.height;
  for (int32_t row = 0; row < rows; ++row) {
    const double top = row * h;
    if (top + h > clip.y && top < clipBottom) fillBand(graphics, clip, top, static_cast<uint64_t>(row));
  }
  if (clip.y < 0) {
    // Above the first row: the alternation continues upwards, band -1, -2, ...
    for (int64_t k = 1;; ++k) {
      const double top = -static_cast<double>(k) * h;
      // With clip.y = -20 and h = 17 the bands start at -17 and -34, where the loop stops. The
      // cast wraps -k to a huge number but keeps its parity, so two colours still alternate.
      fillBand(graphics, clip, top, static_cast<uint64_t>(-k));
      if (top <= clip.y) break;
    }
  }
  const double bottom = rows * h;
  for (int64_t k = 1;; ++k) {
    // k = 1 covers the last row again: index rows + 1 has the parity of rows - 1, so its colour
    // stays. The loop ends only because h is positive, which setRowHeight ensures.
    const double top = bottom - h + static_cast<double>(k - 1) * h;
    fillBand(graphics, clip, top, static_cast<uint64_t>(rows) + static_cast<uint64_t>(k));
    if (top + h >= clipBottom + h) break;
  }
}

void ZVOutlineView::drawGridInClipRect(ui::Graphics& graphics, const ui::Rect& clip) {
  if (!bandedSystem() || m_colors.empty()) return;
  const double h = m_rowHeight;
  const int32_t rows = numberOfRows();
  const double bottom = rows * h;
  const double clipBottom = clip.y + clip.height;
  for (int64_t k = 1;; ++k) {
    const double top = bottom - h + static_cast<double>(k - 1) * h;
    fillBand(graphics, clip, top, static_cast<uint64_t>(rows) + static_cast<uint64_t>(k));
    if (top + h >= clipBottom) break;
  }
}

void ZVOutlineView::reloadData() {
  ui::OutlineView::reloadData();
  ui::View::display();
}

void ZVOutlineView::display() {
  ui::TableView::display();
  ui::View::display();
}

void ZVOutlineView::drawRect(ui::Graphics& graphics) {
  const ui::Rect clip{0, 0, frame().width, frame().height};
  drawBackgroundInClipRect(graphics, clip);
  drawGridInClipRect(graphics, clip);
}
