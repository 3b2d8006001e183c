// The wrapper of a tab view (pages of a dialog) (CGuiObject.h: null until connected, every operation on a
// null wrapper does nothing and answers the empty value; main thread only).
#pragma once

#include "app/ui/CGuiObject.h"
#include "app/ui/CGuiOperations.h"
#include "app/ui/Controls.h"
#include "foundation/TString.h"

class CGuiTabView : public CGuiObject,
                    public TGuiViewOperations<CGuiTabView> {
 public:
  ui::Object* object() const override;
  // The wrapped control, typed.
  ui::TabView* control() const { return m_ptabView; }

  void showPage(int32_t index);
  int32_t selectedPage() const;

  ui::TabView* m_ptabView = nullptr;
};
