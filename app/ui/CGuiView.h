// The wrapper of a plain view (a panel that can be shown, hidden or removed) (CGuiObject.h: null until connected, every operation on a
// null wrapper does nothing and answers the empty value; main thread only).
#pragma once

#include "app/ui/CGuiObject.h"
#include "app/ui/View.h"
#include "foundation/TString.h"

class CGuiView : public CGuiObject {
 public:
  ui::Object* object() const override;

  void show(bool visible);
  bool isHidden() const;
  void remove();

  ui::View* m_pView = nullptr;
};
