// The wrapper of a push button, check box or radio button (CGuiObject.h: null until connected, every operation on a
// null wrapper does nothing and answers the empty value; main thread only).
#pragma once

#include "app/ui/CGuiObject.h"
#include "app/ui/Controls.h"
#include "foundation/TString.h"

class CGuiButton : public CGuiObject {
 public:
  ui::Object* object() const override;

  void show(bool visible);
  bool isHidden() const;
  void enable(bool enabled);
  bool isEnabled() const;
  void setTitle(const TString& title);
  void setState(int32_t state);
  int32_t state() const;
  void setImage(const char* name);

  ui::Button* m_pbutton = nullptr;
};
