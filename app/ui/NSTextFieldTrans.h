// A text field of a layout whose string value is an interface text (translateMessage), translated
// on load whether the field is editable or not. Main thread only.
#pragma once

#include "app/ui/Controls.h"

class NSTextFieldTrans : public ui::TextField {
 public:
  static const ui::ClassInfo& staticClassInfo();
  const ui::ClassInfo& classInfo() const override { return staticClassInfo(); }
  // Calls translate and nothing else.
  void awakeFromNib() override;
  void translate();

};
