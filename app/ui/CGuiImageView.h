// The wrapper of a image view (CGuiObject.h: null until connected, every operation on a
// null wrapper does nothing and answers the empty value; main thread only).
#pragma once

#include "app/ui/CGuiObject.h"
#include "app/ui/CGuiOperations.h"
#include "app/ui/Controls.h"
#include "foundation/TString.h"

class CGuiImageView : public CGuiObject,
                      public TGuiViewOperations<CGuiImageView> {
 public:
  ui::Object* object() const override;
  // The wrapped control, typed.
  ui::ImageView* control() const { return m_pimageView; }

  void setImage(const char* name);

  ui::ImageView* m_pimageView = nullptr;
};
