// The wrapper of a stepper (CGuiObject.h: null until connected, every operation on a
// null wrapper does nothing and answers the empty value; main thread only).
#pragma once

#include "app/ui/CGuiObject.h"
#include "app/ui/Controls.h"
#include "foundation/TString.h"

class CGuiStepper : public CGuiObject {
 public:
  ui::Object* object() const override;

  void show(bool visible);
  bool isHidden() const;
  void enable(bool enabled);
  bool isEnabled() const;
  void setNumber(int64_t number);
  int64_t number() const;

  ui::Stepper* m_guiStepper = nullptr;
};
