// The wrapper of a push button, check box or radio button (CGuiObject.h: null until connected, every operation on a
// null wrapper does nothing and answers the empty value; main thread only).
#pragma once

#include "app/ui/CGuiObject.h"
#include "app/ui/CGuiOperations.h"
#include "app/ui/Controls.h"
#include "foundation/TString.h"

class CGuiButton : public CGuiObject,
                   public TGuiViewOperations<CGuiButton>,
                   public TGuiEnableOperations<CGuiButton> {
 public:
  ui::Object* object() const override;
  // The wrapped control, typed.
  ui::Button* control() const { return m_pbutton; }

  void setTitle(const TString& title);
  void setState(int32_t state);
  int32_t state() const;
  void setImage(const char* name);

  ui::Button* m_pbutton = nullptr;
};
