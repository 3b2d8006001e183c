// The wrapper of a text field or label (CGuiObject.h: null until connected, every operation on a
// null wrapper does nothing and answers the empty value; main thread only).
#pragma once

#include "app/ui/CGuiObject.h"
#include "app/ui/CGuiOperations.h"
#include "app/ui/Controls.h"
#include "foundation/TString.h"

class CGuiTextField : public CGuiObject,
                      public TGuiViewOperations<CGuiTextField>,
                      public TGuiEnableOperations<CGuiTextField>,
                      public TGuiTextOperations<CGuiTextField>,
                      public TGuiNumberOperations<CGuiTextField> {
 public:
  ui::Object* object() const override;
  // The wrapped control, typed.
  ui::TextField* control() const { return m_ptextfield; }

  ui::TextField* m_ptextfield = nullptr;
  bool m_static = false;
  bool m_userChange = true;
};
