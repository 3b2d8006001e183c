// The main window's placeholders over the file tree ("Getting information..." while the selected
// job's tree is being read, "Not available" when it cannot be shown): a translated view
// (NSViewTrans) that paints its whole rectangle a neutral grey under the label it holds, so the
// tree's rows never show through.
//
// Threads: main thread only.
#pragma once

#include "app/ui/NSViewTrans.h"

class NSGettingInformationView : public NSViewTrans {
 public:
  static const ui::ClassInfo& staticClassInfo();
  const ui::ClassInfo& classInfo() const override { return staticClassInfo(); }

  // The grey: calibrated 0.65 in each of red, green and blue, opaque.
  static constexpr const char* kFillColor = "#a6a6a6";

  // Translates its tree, then draws.
  void awakeFromNib() override;
  // What the view it is draws (nothing), then the grey over the view's bounds.
  void drawRect(ui::Graphics& graphics) override;
};
