// The wrapper of a plain view (a panel that can be shown, hidden or removed) (CGuiObject.h: null until connected, every operation on a
// null wrapper does nothing and answers the empty value; main thread only).
#pragma once

#include "app/ui/CGuiObject.h"
#include "app/ui/CGuiOperations.h"
#include "app/ui/View.h"
#include "foundation/TString.h"

class CGuiView : public CGuiObject,
                 public TGuiViewOperations<CGuiView> {
 public:
  ui::Object* object() const override;
  // The wrapped control, typed.
  ui::View* control() const { return m_pView; }

  void remove();

  ui::View* m_pView = nullptr;
};
