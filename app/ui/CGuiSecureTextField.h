// The wrapper of a password field (CGuiObject.h: null until connected, every operation on a
// null wrapper does nothing and answers the empty value; main thread only).
#pragma once

#include "app/ui/CGuiObject.h"
#include "app/ui/CGuiOperations.h"
#include "app/ui/Controls.h"
#include "foundation/TString.h"

class CGuiSecureTextField : public CGuiObject,
                            public TGuiViewOperations<CGuiSecureTextField>,
                            public TGuiEnableOperations<CGuiSecureTextField>,
                            public TGuiTextOperations<CGuiSecureTextField> {
 public:
  ui::Object* object() const override;
  // The wrapped control, typed.
  ui::TextField* control() const { return m_pSecureTextField; }

  ui::TextField* m_pSecureTextField = nullptr;
  bool m_userChange = true;
};
