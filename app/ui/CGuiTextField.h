// The wrapper of a text field or label (CGuiObject.h: null until connected, every operation on a
// null wrapper does nothing and answers the empty value; main thread only).
#pragma once

#include "app/ui/CGuiObject.h"
#include "app/ui/Controls.h"
#include "foundation/TString.h"

class CGuiTextField : public CGuiObject {
 public:
  ui::Object* object() const override;

  void show(bool visible);
  bool isHidden() const;
  void enable(bool enabled);
  bool isEnabled() const;
  void setText(const TString& text);
  TString text() const;
  void setNumber(int64_t number);
  int64_t number() const;

  ui::TextField* m_ptextfield = nullptr;
  bool m_static = false;
  bool m_userChange = true;
};
