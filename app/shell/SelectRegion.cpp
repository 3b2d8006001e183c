/*
 * Fills a pop-up with region names, ends the modal run on OK and reports the title selected. The
 * choice stays in the pop-up, so setRegions belongs before the run and regionName after it.
 */
#include "app/shell/SelectRegion.h"

#include "app/ui/Application.h"

const ui::ClassInfo& SelectRegion::staticClassInfo() {
  static const ui::ClassInfo info = ui::ClassBuilder<SelectRegion>("SelectRegion", &ui::Object::staticClassInfo())
                                        .outlet("m_selectRegionButton", &SelectRegion::m_selectRegionButton)
                                        .action("onOk:", &SelectRegion::onOk)
                                        .build();
  return info;
}

void SelectRegion::setRegions(const std::vector<TString>& regions) {
  if (!m_selectRegionButton) return;
  m_selectRegionButton->removeAllItems();
  for (const TString& region : regions)
    m_selectRegionButton->addItemWithTitle(std::string(region.c_str(), static_cast<size_t>(region.length())));
  // Index -1 stands for no selection, so after an empty list regionName answers false.
  m_selectRegionButton->selectItemAtIndex(regions.empty() ? -1 : 0);
}

bool SelectRegion::regionName(std::string& name) const {
  // The test comes first so that name keeps its old value on failure.
  if (!m_selectRegionButton || m_selectRegionButton->indexOfSelectedItem() < 0) return false;
  name = m_selectRegionButton->titleOfSelectedItem();
  return true;
}

void SelectRegion::onOk(ui::Object*) {
  if (ui::Application* app = ui::Application::shared()) app->stopModal();
}
