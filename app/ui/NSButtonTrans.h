// A button of a layout whose title is an interface text: "tmsg_" keys become the catalogue's text,
// "gmsg_" loses its prefix, anything else stays (translateMessage). Translated once, on load; titles
// set later by the program are not translated again. Main thread only.
#pragma once

#include "app/ui/Controls.h"

class NSButtonTrans : public ui::Button {
 public:
  static const ui::ClassInfo& staticClassInfo();
  const ui::ClassInfo& classInfo() const override { return staticClassInfo(); }
  // Calls translate and nothing else.
  void awakeFromNib() override;
  void translate();

};
