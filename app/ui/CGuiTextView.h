// The wrapper of a text view (CGuiObject.h: null until connected, every operation on a
// null wrapper does nothing and answers the empty value; main thread only).
#pragma once

#include "app/ui/CGuiObject.h"
#include "app/ui/CGuiOperations.h"
#include "app/ui/Controls.h"
#include "foundation/TString.h"

class CGuiTextView : public CGuiObject,
                     public TGuiViewOperations<CGuiTextView> {
 public:
  ui::Object* object() const override;
  // The wrapped control, typed.
  ui::TextView* control() const { return m_textView; }

  void setText(const TString& text);
  TString text() const;

  ui::TextView* m_textView = nullptr;
};
