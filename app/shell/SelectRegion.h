// The small sheet that asks which region of an object store the storage lies in (layout
// "selectregion"; its owner gets the sheet window and this object through the outlets
// m_selectRegionWindow and m_selectRegionDelegate). OK is its only way out and yields the region
// selected in the pop-up.
//
// Threads: main thread only. Ownership: the layout's instance owns the object and its window.
#pragma once

#include <string>
#include <vector>

#include "app/ui/Controls.h"
#include "foundation/TString.h"

class SelectRegion : public ui::Object {
 public:
  static const ui::ClassInfo& staticClassInfo();
  const ui::ClassInfo& classInfo() const override { return staticClassInfo(); }

  // The pop-up holds one item per region, in list order (none for an empty list); the first is chosen.
  void setRegions(const std::vector<TString>& regions);
  // The title of the selected item; false when nothing is selected.
  bool regionName(std::string& name) const;
  void onOk(ui::Object* sender);

  ui::PopUpButton* m_selectRegionButton = nullptr;
};
