/*
 * Supplies a window controller and an owner whose tables of outlets and actions let a layout file
 * connect to them by name. The classes have to be registered before such a layout is loaded; the
 * loader then fills the outlets and awakens the objects. User actions arrive through the action
 * tables and leave their results in counters and in the status label, where a test can read them.
 * The awake log, the class tables and the layout folder are shared by the whole process and
 * outlive a single test.
 */
#include "tests/app/ui/SampleWindow.h"

#include "app/ui/Application.h"
#include "app/ui/Layout.h"
#include "app/ui/ShowAlert.h"
#include "app/ui/messageboxes.h"
#include "tests/support/BuildPaths.h"

namespace uitest {

// Mixes markup with printf directives, so a step that treats it as HTML or as a format string
// changes what is shown.
const char kHostileText[] = "<img src=x onerror=alert(1)> 100% %s";

// Made on first use and kept for the whole process. Callers get the list itself, so a test can
// clear it between loads.
std::vector<std::string>& awakeLog() {
  static std::vector<std::string> log;
  return log;
}

// The strings must match the layout file exactly, the colon of an action included: "ctl.ask:"
// finds ask, while "ctl.askTwice:" is an error. The table is built once, and later calls return
// the same object.
const ui::ClassInfo& SampleController::staticClassInfo() {
  static const ui::ClassInfo info = ui::ClassBuilder<SampleController>("SampleController", &ui::Object::staticClassInfo())
                                        .outlet("m_window", &SampleController::m_window)
                                        .outlet("m_status", &SampleController::m_status)
                                        .outlet("m_name", &SampleController::m_name)
                                        .outlet("m_table", &SampleController::m_table)
                                        .outlet("m_ok", &SampleController::m_ok)
                                        .outlet("m_help", &SampleController::m_help)
                                        .action("ok:", &SampleController::ok)
                                        .action("ask:", &SampleController::ask)
                                        .action("showSheet:", &SampleController::showSheet)
                                        .action("selectTab:", &SampleController::selectTab)
                                        .build();
  return info;
}

// Runs once the outlets are set, so the table can ask for its rows here. The check covers a layout
// that leaves m_table unconnected.
void SampleController::awakeFromNib() {
  awakeLog().push_back("controller");
  if (m_table) m_table->reloadData();
}

void SampleController::ok(ui::Object*) {
  ++m_okPressed;
  m_status->setStringValue("ok pressed " + std::to_string(m_okPressed));
}

// The status changes only after askQuestion has returned, so the label shows the answer of the
// question just closed.
void SampleController::ask(ui::Object*) {
  m_lastAnswer = askQuestion(TString("delete backup?"), TString(kHostileText), TString("Delete"));
  m_status->setStringValue("answer " + std::to_string(m_lastAnswer));
}

// Builds the sheet in code, without a layout file. The member m_sheet keeps the window alive after
// this method returns, and the outcome arrives later in the completion function.
void SampleController::showSheet(ui::Object*) {
  ui::Application* app = ui::Application::shared();
  m_sheet = std::make_shared<ui::Window>();
  m_sheet->setTitle("Sheet");
  m_sheet->setFrame(ui::Rect{0, 0, 320, 120});
  auto label = std::make_shared<ui::TextField>();
  label->setEditable(false);
  label->setIdentifier("sheetLabel");
  label->setStringValue("A sheet on the sample window");
  label->setFrame(ui::Rect{20, 70, 280, 20});
  auto done = std::make_shared<ui::Button>();
  done->setIdentifier("done");
  done->setTitle("Done");
  done->setFrame(ui::Rect{200, 14, 100, 28});
  done->setTarget(nullptr);
  m_sheet->contentView()->addSubview(label);
  m_sheet->contentView()->addSubview(done);
  // The button's handler gets a weak reference and so does not keep the sheet alive. Once the
  // sheet is gone, done: does nothing.
  std::weak_ptr<ui::Window> sheet = m_sheet;
  struct CDone : ui::Object {
    static const ui::ClassInfo& staticClassInfo() {
      static const ui::ClassInfo info =
          ui::ClassBuilder<CDone>("SampleSheetDone", &ui::Object::staticClassInfo()).action("done:", &CDone::done).build();
      return info;
    }
    const ui::ClassInfo& classInfo() const override { return staticClassInfo(); }
    void done(ui::Object*) {
      if (auto s = m_sheet.lock()) ui::Application::shared()->endSheet(*s, 1);
    }
    std::weak_ptr<ui::Window> m_sheet;
  };
  auto handler = std::make_shared<CDone>();
  handler->m_sheet = sheet;
  // A bare pointer is passed here. What keeps the handler alive after this method returns is the
  // shared pointer captured by the completion function below.
  done->setTarget(handler.get());
  done->setAction("done:");
  // The code given to endSheet comes back here, so pressing Done shows "sheet ended 1".
  app->beginSheet(*m_sheet, *m_window, [this, handler](int32_t code) {
    m_status->setStringValue("sheet ended " + std::to_string(code));
  });
}

// A sender that is no toolbar item, or null, leaves the last selection as it was.
void SampleController::selectTab(ui::Object* sender) {
  if (auto* item = dynamic_cast<ui::ToolbarItem*>(sender)) m_tabSelected = item->m_tag;
}

int32_t SampleController::numberOfRowsInTableView(ui::TableView&) { return static_cast<int32_t>(m_rows.size()); }

// The row must lie within the count reported above, as it is used directly as an index. The column
// is ignored, so all columns show the same text.
std::string SampleController::objectValue(ui::TableView&, ui::TableColumn&, int32_t row) {
  return m_rows[static_cast<size_t>(row)];
}

const ui::ClassInfo& SampleOwner::staticClassInfo() {
  static const ui::ClassInfo info = ui::ClassBuilder<SampleOwner>("SampleOwner", &ui::Object::staticClassInfo())
                                        .outlet("m_window", &SampleOwner::m_window)
                                        .outlet("m_controller", &SampleOwner::m_controller)
                                        .outlet("m_menu", &SampleOwner::m_menu)
                                        .action("help:", &SampleOwner::help)
                                        .action("showAlert:", &SampleOwner::showAlert)
                                        .build();
  return info;
}

void SampleOwner::help(ui::Object*) { ++m_helpPressed; }

// The caption and text travel inside the sender. An object of another kind, or null, is ignored.
void SampleOwner::showAlert(ui::Object* carrier) {
  if (auto* alert = dynamic_cast<ShowAlert*>(carrier)) showMessage(alert->m_caption, alert->m_text);
}

void registerSampleClasses() {
  ui::registerClass(SampleController::staticClassInfo());
  ui::registerClass(SampleOwner::staticClassInfo());
  // Runs before each layout test, so the flag keeps the folder from being added to the search
  // again on later calls.
  static bool folderAdded = false;
  if (!folderAdded) {
    ui::addLayoutFolder(testsupport::sourcePath("tests/app/ui/layouts"));
    folderAdded = true;
  }
}

}  // namespace uitest
