// The wrapper of a table view (CGuiObject.h: null until connected, every operation on a
// null wrapper does nothing and answers the empty value; main thread only).
#pragma once

#include "app/ui/CGuiObject.h"
#include "app/ui/CGuiOperations.h"
#include "app/ui/TableView.h"
#include "foundation/TString.h"

class CGuiTableView : public CGuiObject,
                      public TGuiViewOperations<CGuiTableView>,
                      public TGuiEnableOperations<CGuiTableView>,
                      public TGuiRowOperations<CGuiTableView, ui::ITableViewDelegate> {
 public:
  ui::Object* object() const override;
  // The wrapped control, typed.
  ui::TableView* control() const { return m_ptableView; }

  void setDataSource(ui::ITableViewDataSource* source);

  ui::TableView* m_ptableView = nullptr;
};
