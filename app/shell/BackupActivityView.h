// The activity panel under the backup list. Besides the lines, bars and buttons that BackupList places
// on it, the panel itself draws a hint when the selected job has nothing to show yet: helper mode 1
// asks the user to pick files for a backup, mode 2 for a restore, mode 0 draws nothing. The hint's
// text is laid out for a width of 260 points (words wrapped by the layer's one text metric) at
// x = width - 260, y = 130, and the arrow image "select_files_arrow" is drawn at (width - 200, 50).
//
// Threads: main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/ui/View.h"

class BackupActivityView : public ui::View {
 public:
  static const ui::ClassInfo& staticClassInfo();
  const ui::ClassInfo& classInfo() const override { return staticClassInfo(); }
  const char* kind() const override { return "view"; }

  static constexpr double kHintWidth = 260;
  static constexpr double kHintSize = 18;
  // sRGB (0.0117, 0.176, 0.313) at alpha 0.8.
  static constexpr const char* kHintColor = "#032d50cc";
  static constexpr const char* kArrowImage = "select_files_arrow";
  static constexpr double kArrowWidth = 150, kArrowHeight = 70;

  int32_t helperMode() const { return m_helperMode; }
  // Redraws only when the mode changes.
  void setHelperMode(int32_t mode);
  // The hint of a mode (empty for modes without one).
  static std::string hintText(int32_t mode);
  // The text broken into lines no wider than `width` at `size` (words wrapped; a word wider than the
  // width stands on a line of its own).
  static std::vector<std::string> wrapText(const std::string& text, double width, double size);

  void drawRect(ui::Graphics& graphics) override;

 private:
  int32_t m_helperMode = 0;
};
