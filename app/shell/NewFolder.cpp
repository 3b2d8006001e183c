/*
 * Asks for a folder name and remembers whether the sheet ended with OK. m_ok carries the answer:
 * awakeFromNib clears it, onOk sets it, and folderName gives out the name only while it is set.
 */
#include "app/shell/NewFolder.h"

#include "app/ui/Application.h"

const ui::ClassInfo& NewFolder::staticClassInfo() {
  static const ui::ClassInfo info = ui::ClassBuilder<NewFolder>("NewFolder", &ui::Object::staticClassInfo())
                                        .outlet("m_newFolderName", &NewFolder::m_newFolderName)
                                        .action("onOk:", &NewFolder::onOk)
                                        .action("onCancel:", &NewFolder::onCancel)
                                        .build();
  return info;
}

void NewFolder::awakeFromNib() {
  if (m_newFolderName) m_newFolderName->setStringValue("NewFolder");
  m_ok = false;
}

void NewFolder::onOk(ui::Object*) {
  // Set before the modal run is stopped, so the caller that resumes finds the answer ready.
  m_ok = true;
  if (ui::Application* app = ui::Application::shared()) app->stopModal();
}

void NewFolder::onCancel(ui::Object*) {
  if (ui::Application* app = ui::Application::shared()) app->stopModal();
}

void NewFolder::windowWillClose(ui::Window&) {
  // The window closing ends its own modal run already; a sheet closed this way has no name.
  m_ok = false;
}

bool NewFolder::folderName(std::string& name) const {
  if (!m_ok || !m_newFolderName) return false;
  name = m_newFolderName->stringValue();
  return true;
}
