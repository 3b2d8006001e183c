// The wrapper of a pop-up button (CGuiObject.h: null until connected, every operation on a
// null wrapper does nothing and answers the empty value; main thread only).
#pragma once

#include "app/ui/CGuiObject.h"
#include "app/ui/Controls.h"
#include "foundation/TString.h"

class CGuiPopUpButton : public CGuiObject {
 public:
  ui::Object* object() const override;

  void show(bool visible);
  bool isHidden() const;
  void enable(bool enabled);
  bool isEnabled() const;
  void removeAllItems();
  void addItem(const TString& title);
  void selectItem(int32_t index);
  int32_t indexOfSelectedItem() const;
  TString titleOfSelectedItem() const;

  ui::PopUpButton* m_pbutton = nullptr;
};
