// Open and save panels as model windows of the layer (built-in layout "openpanel"), so the test
// driver and the window page use them like any window: the folders and files of the current folder
// are listed on our side (a browser could not hand back paths of this computer), a double click on a
// folder enters it, "..", the first row, goes up, and OK chooses.
//
// Open: with canChooseFiles a selected file is chosen; with canChooseDirectories a selected folder,
// or with no row selected the current folder. Save: the name field gives the name in the current
// folder; with allowed file types and no other types allowed, a name without one of those
// extensions gets the first one appended. Before the panel closes with OK the validator (when set)
// may refuse the path: the panel stays open and shows the validator's message.
//
// Threads: main thread only. Ownership: shared; runModal keeps the panel alive while it runs.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/ui/TableView.h"
#include "app/ui/Window.h"

namespace ui {

class OpenPanel : public Object, public ITableViewDataSource {
 public:
  static const ClassInfo& staticClassInfo();
  const ClassInfo& classInfo() const override { return staticClassInfo(); }

  // A new panel in the home folder (null when the built-in layout cannot be loaded).
  static std::shared_ptr<OpenPanel> openPanel();
  static std::shared_ptr<OpenPanel> savePanel();

  std::string m_title;
  std::string m_message;
  std::string m_prompt;  // the OK button's title; "Open" or "Save" when empty
  std::string m_directory;
  bool m_canChooseFiles = true;
  bool m_canChooseDirectories = false;
  bool m_canCreateDirectories = false;
  std::vector<std::string> m_allowedFileTypes;  // extensions without the dot
  bool m_allowsOtherFileTypes = true;
  std::string m_nameFieldStringValue;
  // Answers false with a message to keep the panel open.
  std::function<bool(const std::string& path, std::string& message)> m_validate;

  // Runs the panel modally: 1 when a path was chosen (path() holds it), 0 otherwise.
  int32_t runModal();
  const std::string& path() const { return m_path; }
  // Lists a folder (the panel's current one afterwards); false when it cannot be read.
  bool showDirectory(const std::string& directory);
  bool isSavePanel() const { return m_save; }

  // Layout outlets and actions.
  Window* m_window = nullptr;
  TextField* m_messageLabel = nullptr;
  TextField* m_folderLabel = nullptr;
  TableView* m_list = nullptr;
  TextField* m_nameField = nullptr;
  TextField* m_errorLabel = nullptr;
  Button* m_okButton = nullptr;
  void ok(Object* sender);
  void cancel(Object* sender);
  void open(Object* sender);

  int32_t numberOfRowsInTableView(TableView& table) override;
  std::string objectValue(TableView& table, TableColumn& column, int32_t row) override;

 private:
  struct SEntry {
    std::string m_name;
    bool m_folder;
  };
  static std::shared_ptr<OpenPanel> make(bool save);
  std::string chosenPath(std::string& message) const;
  bool m_save = false;
  std::string m_path;
  std::vector<SEntry> m_entries;
  std::vector<std::shared_ptr<Object>> m_objects;
};

}  // namespace ui
