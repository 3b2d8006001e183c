// The wrapper of a outline view (CGuiObject.h: null until connected, every operation on a
// null wrapper does nothing and answers the empty value; main thread only).
#pragma once

#include "app/ui/CGuiObject.h"
#include "app/ui/TableView.h"
#include "foundation/TString.h"

class CGuiOutlineView : public CGuiObject {
 public:
  ui::Object* object() const override;

  void show(bool visible);
  bool isHidden() const;
  void enable(bool enabled);
  bool isEnabled() const;
  void reloadData();
  int32_t numberOfRows() const;
  int32_t selectedRow() const;
  void selectRow(int32_t row);
  void scrollRowToVisible(int32_t row);
  void setDelegate(ui::ITableViewDelegate* delegate);
  void setAllowsEmptySelection(bool allows);
  void setDataSource(ui::IOutlineViewDataSource* source);

  ui::OutlineView* m_poutlineView = nullptr;
};
