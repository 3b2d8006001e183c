/*
 * Draws the panel's hint as wrapped text with an arrow image below it. setHelperMode stores the
 * mode and asks for a redraw; drawRect then turns the mode into text, breaks it into lines and
 * places them from the top down. A mode without text ends the drawing before anything is measured.
 */
#include "app/shell/BackupActivityView.h"

const ui::ClassInfo& BackupActivityView::staticClassInfo() {
  static const ui::ClassInfo info =
      ui::ClassBuilder<BackupActivityView>("BackupActivityView", &ui::View::staticClassInfo()).build();
  return info;
}

void BackupActivityView::setHelperMode(int32_t mode) {
  if (mode == m_helperMode) return;
  m_helperMode = mode;
  display();
}

std::string BackupActivityView::hintText(int32_t mode) {
  if (mode == 1) return "Select files and folders you want to back up and press the \"Backup\" button";
  if (mode == 2) return "Select files and folders you want to restore and press \"Restore\" or \"Restore item\"";
  return std::string();
}

std::vector<std::string> BackupActivityView::wrapText(const std::string& text, double width, double size) {
  std::vector<std::string> lines;
  std::string line;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find(' ', start);
    if (end == std::string::npos) end = text.size();
    const std::string word = text.substr(start, end - start);
    const std::string candidate = line.empty() ? word : line + " " + word;
    // The first word of a line is taken unmeasured, so an overlong word neither stalls the loop
    // nor leaves an empty line before it. If "aa bb" fits and "aa bb cc" does not, the lines are
    // "aa bb" and "cc".
    if (!line.empty() && ui::Graphics::textWidth(candidate, size) > width) {
      lines.push_back(line);
      line = word;
    } else {
      line = candidate;
    }
    start = end + 1;
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

void BackupActivityView::drawRect(ui::Graphics& graphics) {
  const std::string text = hintText(m_helperMode);
  if (text.empty()) return;
  const double width = frame().width;
  const std::vector<std::string> lines = wrapText(text, kHintWidth, kHintSize);
  const double lineHeight = ui::Graphics::lineHeight(kHintSize);
  // The measured block stands on y = 130; its first line at the top of the block.
  const double top = 130 + lineHeight * static_cast<double>(lines.size());
  // Each line lies lower than the one before: two lines of height 20 give top = 170 and are drawn
  // at y = 150 and y = 130.
  for (size_t i = 0; i < lines.size(); ++i)
    graphics.drawText(lines[i], ui::Point{width - kHintWidth, top - lineHeight * static_cast<double>(i + 1)},
                      kHintSize, kHintColor);
  graphics.drawImage(kArrowImage, ui::Rect{width - 200, 50, kArrowWidth, kArrowHeight}, 2, 1.0);
}
