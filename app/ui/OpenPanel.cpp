/*
 * Lets the user pick a path by running a window loaded from a built-in layout. runModal fills in
 * the texts, lists the start folder and blocks in the application's modal run; meanwhile the list
 * reads its rows from m_entries, and open moves to another folder through showDirectory. ok turns
 * the selection or typed name into a path with chosenPath, asks the validator and ends the run
 * with 1, while cancel ends it with 0. Rows are indexes into m_entries, so the list is reloaded
 * whenever the entries are replaced.
 */
#include "app/ui/OpenPanel.h"

#include <algorithm>
#include <filesystem>

#include "app/ui/Application.h"
#include "app/ui/Layout.h"
#include "platform/paths.h"

namespace ui {

const ClassInfo& OpenPanel::staticClassInfo() {
  static const ClassInfo info = ClassBuilder<OpenPanel>("OpenPanel", &Object::staticClassInfo())
                                    .outlet("m_window", &OpenPanel::m_window)
                                    .outlet("m_messageLabel", &OpenPanel::m_messageLabel)
                                    .outlet("m_folderLabel", &OpenPanel::m_folderLabel)
                                    .outlet("m_list", &OpenPanel::m_list)
                                    .outlet("m_nameField", &OpenPanel::m_nameField)
                                    .outlet("m_errorLabel", &OpenPanel::m_errorLabel)
                                    .outlet("m_okButton", &OpenPanel::m_okButton)
                                    .action("ok:", &OpenPanel::ok)
                                    .action("cancel:", &OpenPanel::cancel)
                                    .action("open:", &OpenPanel::open)
                                    .build();
  return info;
}

std::shared_ptr<OpenPanel> OpenPanel::make(bool save) {
  auto panel = std::make_shared<OpenPanel>();
  NibInstance instance;
  EErrorCode status;
  loadLayoutText(layoutTextNamed("openpanel"), "openpanel.json", panel.get(), instance, status);
  // These three outlets are used later without a null check, so a layout lacking one is refused
  // here; the labels and the OK button may be absent.
  if (status.isFailure() || !panel->m_window || !panel->m_list || !panel->m_nameField) return nullptr;
  // Shares ownership of the layout's objects beyond the local instance, because the outlets are
  // plain pointers into them.
  panel->m_objects = instance.m_allObjects;
  panel->m_save = save;
  panel->m_directory = platform::homeFolder();
  panel->m_window->setPanel(true);
  panel->m_list->setDataSource(panel.get());
  return panel;
}

std::shared_ptr<OpenPanel> OpenPanel::openPanel() { return make(false); }
std::shared_ptr<OpenPanel> OpenPanel::savePanel() { return make(true); }

// Builds the new listing aside and swaps it in only after the folder could be opened, so on false
// the old folder, entries and selection still stand.
bool OpenPanel::showDirectory(const std::string& directory) {
  std::error_code error;
  std::vector<SEntry> entries;
  std::filesystem::directory_iterator it(directory, error);
  if (error) return false;
  for (; it != std::filesystem::directory_iterator(); it.increment(error)) {
    if (error) break;
    std::string name = it->path().filename().string();
    if (name.empty() || name[0] == '.') continue;
    std::error_code typeError;
    // A link to a folder counts as a folder; an entry whose type cannot be read is listed as a
    // file.
    bool folder = it->is_directory(typeError);
    entries.push_back(SEntry{name, folder});
  }
  // Plain byte order with files and folders mixed: "Zoo" comes before "apple".
  std::sort(entries.begin(), entries.end(), [](const SEntry& a, const SEntry& b) { return a.m_name < b.m_name; });
  // Put in after the sort, since a name such as "!a" would sort before ".."; open and chosenPath
  // rely on row 0 being the way up.
  entries.insert(entries.begin(), SEntry{"..", true});
  m_entries.swap(entries);
  m_directory = directory;
  if (m_folderLabel) m_folderLabel->setStringValue(directory);
  if (m_errorLabel) m_errorLabel->setStringValue("");
  // The old selection is dropped because its row number would point at an unrelated entry of the
  // new listing.
  m_list->deselectAll();
  m_list->reloadData();
  return true;
}

int32_t OpenPanel::numberOfRowsInTableView(TableView& table) {
  (void)table;
  return static_cast<int32_t>(m_entries.size());
}

std::string OpenPanel::objectValue(TableView& table, TableColumn& column, int32_t row) {
  (void)table;
  if (row < 0 || row >= static_cast<int32_t>(m_entries.size())) return std::string();
  const SEntry& entry = m_entries[static_cast<size_t>(row)];
  if (column.m_identifier == "kind") return entry.m_folder ? "folder" : "file";
  return entry.m_name;
}

// Answers the full path, or an empty string with the reason in message, which ok shows in the
// error label.
std::string OpenPanel::chosenPath(std::string& message) const {
  // The root becomes empty, so joining gives "/a" rather than "//a".
  const std::string base = m_directory == "/" ? std::string() : m_directory;
  if (m_save) {
    std::string name = m_nameField->stringValue();
    // A slash is refused so that the name stays inside the listed folder.
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
      message = "enter a file name";
      return std::string();
    }
    if (!m_allowedFileTypes.empty() && !m_allowsOtherFileTypes) {
      // The match is case-sensitive and needs at least one character before the dot: with type
      // "txt", "a.txt" stays, "a.TXT" becomes "a.TXT.txt" and ".txt" becomes ".txt.txt".
      bool typed = false;
      for (const std::string& type : m_allowedFileTypes)
        if (name.size() > type.size() + 1 && name.compare(name.size() - type.size() - 1, std::string::npos, "." + type) == 0)
          typed = true;
      if (!typed) name += "." + m_allowedFileTypes.front();
    }
    return base + "/" + name;
  }
  const int32_t row = m_list->selectedRow();
  // Covers both no selection and the ".." row, so with folders allowed either one chooses the
  // current folder, not its parent.
  if (row <= 0) {
    if (m_canChooseDirectories) return m_directory;
    message = "choose a file";
    return std::string();
  }
  const SEntry& entry = m_entries[static_cast<size_t>(row)];
  if (entry.m_folder ? !m_canChooseDirectories : !m_canChooseFiles) {
    message = entry.m_folder ? "choose a file" : "choose a folder";
    return std::string();
  }
  return base + "/" + entry.m_name;
}

void OpenPanel::ok(Object* sender) {
  (void)sender;
  std::string message;
  std::string path = chosenPath(message);
  // The validator sees only paths that passed chosenPath; clearing the path sends its refusal down
  // the same branch as an empty choice.
  if (!path.empty() && m_validate && !m_validate(path, message)) path.clear();
  if (path.empty()) {
    if (m_errorLabel) m_errorLabel->setStringValue(message);
    return;
  }
  // Stored before the run is stopped, so path() is ready when runModal returns.
  m_path = path;
  if (Application* app = Application::shared()) app->stopModalWithCode(1);
}

void OpenPanel::cancel(Object* sender) {
  (void)sender;
  if (Application* app = Application::shared()) app->stopModalWithCode(0);
}

void OpenPanel::open(Object* sender) {
  (void)sender;
  const int32_t row = m_list->selectedRow();
  if (row < 0 || row >= static_cast<int32_t>(m_entries.size()) || !m_entries[static_cast<size_t>(row)].m_folder) return;
  // From "/home/a" row 0 leads to "/home"; the parent of "/" is "/" itself, so going up ends
  // there.
  std::filesystem::path next = row == 0 ? std::filesystem::path(m_directory).parent_path()
                                        : std::filesystem::path(m_directory) / m_entries[static_cast<size_t>(row)].m_name;
  showDirectory(next.empty() ? "/" : next.string());
}

int32_t OpenPanel::runModal() {
  Application* app = Application::shared();
  if (!app) return 0;
  // Holds the panel until the function returns, even if its last outside owner lets go during the
  // modal run.
  std::shared_ptr<Object> keep = shared_from_this();
  m_window->setTitle(m_title.empty() ? (m_save ? "Save" : "Open") : m_title);
  if (m_messageLabel) m_messageLabel->setStringValue(m_message);
  if (m_okButton) m_okButton->setTitle(m_prompt.empty() ? (m_save ? "Save" : "Open") : m_prompt);
  m_nameField->setHidden(!m_save);
  m_nameField->setStringValue(m_nameFieldStringValue);
  // Cleared so that a cancelled second run does not leave the path of the first.
  m_path.clear();
  // Falls back to the root when the start folder cannot be read; m_directory then becomes "/".
  if (!showDirectory(m_directory)) showDirectory("/");
  int32_t code = app->runModalForWindow(*m_window);
  m_window->orderOut();
  // Any code other than 1 counts as no choice, including one from a run ended by something other
  // than the two buttons.
  return code == 1 ? 1 : 0;
}

}  // namespace ui
