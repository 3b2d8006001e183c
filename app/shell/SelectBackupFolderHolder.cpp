/*
 * Holds one loaded storage set-up dialog at a time and runs it modally. A maker function shared by
 * all holders supplies the controller, loadWindow builds the dialog from it, and the remaining
 * calls reach that dialog through ISetBackupFolderDelegate. Mode, path and showing have an effect
 * only after loadWindow has succeeded, and the answer can be read until the next load.
 */
#include "app/shell/SelectBackupFolderHolder.h"

#include "app/ui/Application.h"
#include "app/ui/Layout.h"

namespace {

// A function-local static is constructed at its first use, so a maker can be set whatever the
// order of static initialisation; it starts empty, which loadWindow tests.
SelectBackupFolderHolder::FMakeDialog& dialogMaker() {
  static SelectBackupFolderHolder::FMakeDialog maker;
  return maker;
}

}  // namespace

const ui::ClassInfo& SelectBackupFolderHolder::staticClassInfo() {
  static const ui::ClassInfo info =
      ui::ClassBuilder<SelectBackupFolderHolder>("SelectBackupFolderHolder", &ui::Object::staticClassInfo()).build();
  return info;
}

void SelectBackupFolderHolder::setDialogMaker(FMakeDialog maker) { dialogMaker() = std::move(maker); }

SelectBackupFolderHolder::~SelectBackupFolderHolder() { release(); }

// The layout's objects go while their owner still exists, then the controller; the raw pointers
// point into these, so they are cleared with them.
void SelectBackupFolderHolder::release() {
  if (m_dialog) releaseNibsOfOwner(m_dialog.get());
  m_dialog.reset();
  m_setupBackupFolder = nullptr;
  m_pbackupFolderDelegate = nullptr;
}

bool SelectBackupFolderHolder::loadWindow() {
  release();
  if (!dialogMaker()) return false;
  std::shared_ptr<ui::Object> dialog = dialogMaker()();
  auto* delegate = dynamic_cast<ISetBackupFolderDelegate*>(dialog.get());
  // Until the layout has loaded, only the local variable holds the new controller, so a failure
  // leaves the members null as release set them.
  if (!delegate || !loadNibNamed(m_layoutName.c_str(), dialog.get(), nullptr)) {
    if (dialog) releaseNibsOfOwner(dialog.get());
    return false;
  }
  m_dialog = dialog;
  m_pbackupFolderDelegate = dialog.get();
  m_setupBackupFolder = delegate->setupWindow();
  // A layout that loads without connecting a window counts as a failure too.
  if (!m_setupBackupFolder) release();
  return m_setupBackupFolder != nullptr;
}

void SelectBackupFolderHolder::showWindow(ui::Window* parent) {
  ui::Application* app = ui::Application::shared();
  if (!app || !m_setupBackupFolder) return;
  if (!parent) parent = app->modalWindow();
  if (!parent) parent = app->mainWindow();
  // The dialog's objects stay alive through the run even when a nested load replaced the layout.
  std::shared_ptr<ui::Object> keep = m_setupBackupFolder->shared_from_this();
  if (parent) app->beginSheet(*m_setupBackupFolder, *parent, nullptr);
  app->runModalForWindow(*m_setupBackupFolder);
  if (parent) app->endSheet(*m_setupBackupFolder, 0);
  if (ISetBackupFolderDelegate* delegate = folderDelegate()) delegate->windowWillClose();
  m_setupBackupFolder->orderOut();
}

TString SelectBackupFolderHolder::alreadyAddedUrl() {
  ISetBackupFolderDelegate* delegate = folderDelegate();
  return delegate ? delegate->alreadyAddedUrl() : TString();
}

void SelectBackupFolderHolder::setSelectMode(bool newStorage, bool anotherComputer) {
  if (ISetBackupFolderDelegate* delegate = folderDelegate()) delegate->setSelectMode(newStorage, anotherComputer);
}

void SelectBackupFolderHolder::setupPath(const TString& path, const TString& user, const TString& password) {
  if (ISetBackupFolderDelegate* delegate = folderDelegate()) delegate->setupPath(path, user, password);
}
