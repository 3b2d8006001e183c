// The wrapper of a pop-up button (CGuiObject.h: null until connected, every operation on a
// null wrapper does nothing and answers the empty value; main thread only).
#pragma once

#include "app/ui/CGuiObject.h"
#include "app/ui/CGuiOperations.h"
#include "app/ui/Controls.h"
#include "foundation/TString.h"

class CGuiPopUpButton : public CGuiObject,
                        public TGuiViewOperations<CGuiPopUpButton>,
                        public TGuiEnableOperations<CGuiPopUpButton> {
 public:
  ui::Object* object() const override;
  // The wrapped control, typed.
  ui::PopUpButton* control() const { return m_pbutton; }

  void removeAllItems();
  void addItem(const TString& title);
  void selectItem(int32_t index);
  int32_t indexOfSelectedItem() const;
  TString titleOfSelectedItem() const;

  ui::PopUpButton* m_pbutton = nullptr;
};
