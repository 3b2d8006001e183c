// The wrapper of a stepper (CGuiObject.h: null until connected, every operation on a
// null wrapper does nothing and answers the empty value; main thread only).
#pragma once

#include "app/ui/CGuiObject.h"
#include "app/ui/CGuiOperations.h"
#include "app/ui/Controls.h"
#include "foundation/TString.h"

class CGuiStepper : public CGuiObject,
                    public TGuiViewOperations<CGuiStepper>,
                    public TGuiEnableOperations<CGuiStepper>,
                    public TGuiNumberOperations<CGuiStepper> {
 public:
  ui::Object* object() const override;
  // The wrapped control, typed.
  ui::Stepper* control() const { return m_guiStepper; }

  ui::Stepper* m_guiStepper = nullptr;
};
