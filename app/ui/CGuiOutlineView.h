// The wrapper of a outline view (CGuiObject.h: null until connected, every operation on a
// null wrapper does nothing and answers the empty value; main thread only).
#pragma once

#include "app/ui/CGuiObject.h"
#include "app/ui/CGuiOperations.h"
#include "app/ui/TableView.h"
#include "foundation/TString.h"

class CGuiOutlineView : public CGuiObject,
                        public TGuiViewOperations<CGuiOutlineView>,
                        public TGuiEnableOperations<CGuiOutlineView>,
                        public TGuiRowOperations<CGuiOutlineView, ui::ITableViewDelegate> {
 public:
  ui::Object* object() const override;
  // The wrapped control, typed.
  ui::OutlineView* control() const { return m_poutlineView; }

  void setDataSource(ui::IOutlineViewDataSource* source);

  ui::OutlineView* m_poutlineView = nullptr;
};
