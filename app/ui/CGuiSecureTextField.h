// The wrapper of a password field (CGuiObject.h: null until connected, every operation on a
// null wrapper does nothing and answers the empty value; main thread only).
#pragma once

#include "app/ui/CGuiObject.h"
#include "app/ui/Controls.h"
#include "foundation/TString.h"

class CGuiSecureTextField : public CGuiObject {
 public:
  ui::Object* object() const override;

  void show(bool visible);
  bool isHidden() const;
  void enable(bool enabled);
  bool isEnabled() const;
  void setText(const TString& text);
  TString text() const;

  ui::TextField* m_pSecureTextField = nullptr;
  bool m_userChange = true;
};
