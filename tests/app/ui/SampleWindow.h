// The sample window of the interface layer's tests (layouts/sample.json): a controller with outlets
// and actions, an owner, and the order in which they were awoken.
#pragma once

#include <string>
#include <vector>

#include "app/ui/Controls.h"
#include "app/ui/Menu.h"
#include "app/ui/TableView.h"
#include "app/ui/Window.h"

namespace uitest {

// Who was awoken, in order ("controller", "owner").
std::vector<std::string>& awakeLog();

class SampleController : public ui::Object, public ui::ITableViewDataSource, public ui::IWindowDelegate {
 public:
  static const ui::ClassInfo& staticClassInfo();
  const ui::ClassInfo& classInfo() const override { return staticClassInfo(); }
  void awakeFromNib() override;

  ui::Window* m_window = nullptr;
  ui::TextField* m_status = nullptr;
  ui::TextField* m_name = nullptr;
  ui::TableView* m_table = nullptr;
  ui::Button* m_ok = nullptr;
  ui::Button* m_help = nullptr;
  std::vector<std::string> m_rows{"Documents", "Photos"};
  int m_okPressed = 0;
  int m_tabSelected = 0;
  int32_t m_lastAnswer = -2;

  void ok(ui::Object* sender);
  // Asks a question whose text carries markup and format signs, and shows the answer.
  void ask(ui::Object* sender);
  // Shows a small sheet on the window, with a Done button that ends it.
  void showSheet(ui::Object* sender);
  void selectTab(ui::Object* sender);

  int32_t numberOfRowsInTableView(ui::TableView& table) override;
  std::string objectValue(ui::TableView& table, ui::TableColumn& column, int32_t row) override;

 private:
  std::shared_ptr<ui::Window> m_sheet;
};

class SampleOwner : public ui::Object {
 public:
  static const ui::ClassInfo& staticClassInfo();
  const ui::ClassInfo& classInfo() const override { return staticClassInfo(); }
  void awakeFromNib() override { awakeLog().push_back("owner"); }
  // The help action the translated help buttons are rewired to (the owner serves as app delegate).
  void help(ui::Object* sender);
  void showAlert(ui::Object* carrier);

  ui::Window* m_window = nullptr;
  SampleController* m_controller = nullptr;
  ui::Menu* m_menu = nullptr;
  int m_helpPressed = 0;
};

// The text the sample's question shows.
extern const char kHostileText[];

// Registers the sample's classes and the folder of the test layouts.
void registerSampleClasses();

}  // namespace uitest
