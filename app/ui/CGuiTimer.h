// The wrapper of a timer (CGuiObject.h: null until connected, every operation on a
// null wrapper does nothing and answers the empty value; main thread only).
#pragma once

#include "app/ui/CGuiObject.h"
#include "app/ui/Timer.h"
#include "foundation/TString.h"

class CGuiTimer : public CGuiObject {
 public:
  ui::Object* object() const override;
  // The wrapped control, typed.
  ui::Timer* control() const { return m_ptimer; }

  void stop();

  ui::Timer* m_ptimer = nullptr;
};
