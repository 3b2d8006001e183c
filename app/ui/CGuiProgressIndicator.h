// The wrapper of a progress indicator (CGuiObject.h: null until connected, every operation on a
// null wrapper does nothing and answers the empty value; main thread only).
#pragma once

#include "app/ui/CGuiObject.h"
#include "app/ui/CGuiOperations.h"
#include "app/ui/Controls.h"
#include "foundation/TString.h"

class CGuiProgressIndicator : public CGuiObject,
                              public TGuiViewOperations<CGuiProgressIndicator> {
 public:
  ui::Object* object() const override;
  // The wrapped control, typed.
  ui::ProgressIndicator* control() const { return m_progessIndicator; }

  void setIndeterminate(bool flag);
  void setRange(double minimum, double maximum);
  void setValue(double value);
  void incrementBy(double delta);
  double value() const;
  void start();
  void stop();

  ui::ProgressIndicator* m_progessIndicator = nullptr;
};
