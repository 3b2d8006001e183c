// The wrapper of a scroll view (CGuiObject.h: null until connected, every operation on a
// null wrapper does nothing and answers the empty value; main thread only).
#pragma once

#include "app/ui/CGuiObject.h"
#include "app/ui/CGuiOperations.h"
#include "app/ui/Controls.h"
#include "foundation/TString.h"

class CGuiScrollView : public CGuiObject,
                       public TGuiViewOperations<CGuiScrollView> {
 public:
  ui::Object* object() const override;
  // The wrapped control, typed.
  ui::ScrollView* control() const { return m_scrollView; }

  ui::ScrollView* m_scrollView = nullptr;
};
