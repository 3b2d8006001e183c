// The wrapper of a table column (CGuiObject.h: null until connected, every operation on a
// null wrapper does nothing and answers the empty value; main thread only).
#pragma once

#include "app/ui/CGuiObject.h"
#include "app/ui/TableView.h"
#include "foundation/TString.h"

class CGuiColumn : public CGuiObject {
 public:
  ui::Object* object() const override;
  // The wrapped control, typed.
  ui::TableColumn* control() const { return m_column; }

  void show(bool visible);
  bool isHidden() const;

  ui::TableColumn* m_column = nullptr;
};
