/*
 * Opens a window for one file's versions and manages how long it lives. showFilePreview loads the
 * layout with a temporary owner, gives the controller strong pointers to itself and to its window,
 * fills it and then releases the layout. That self-reference is what keeps the pair alive, and
 * windowWillClose ends it through a task on the run loop.
 */
#include "app/shell/FilePreview.h"

#include "app/shell/FilePreviewOwner.h"
#include "app/ui/Application.h"
#include "app/ui/Layout.h"
#include "engine/controller/CDPBackupList.h"
#include "foundation/tracelog.h"
#include "foundation/pathutil.h"

const ui::ClassInfo& FilePreview::staticClassInfo() {
  static const ui::ClassInfo info = ui::ClassBuilder<FilePreview>("FilePreview", &ui::Object::staticClassInfo())
                                        .outlet("m_window", &FilePreview::m_window)
                                        .outlet("m_versionsList", &FilePreview::m_versionsList)
                                        .outlet("m_scrollView", &FilePreview::m_scrollView)
                                        .outlet("m_imageView", &FilePreview::m_imageView)
                                        .build();
  return info;
}

void FilePreview::registerClasses() {
  ui::registerClass(staticClassInfo());
  ui::registerClass(FilePreviewOwner::staticClassInfo());
}

FilePreview* FilePreview::showFilePreview(const TString& path, CDPBackupList* controller) {
  registerClasses();
  auto owner = std::make_shared<FilePreviewOwner>();
  EErrorCode status;
  // A layout that loads without its window or its controller counts as a failure too, and what it
  // did load is released with the owner.
  if (!loadNibNamed("filepreview", owner.get(), nullptr, status) || !owner->m_window || !owner->m_delegate) {
    logMessage(kTraceFailure, "cannot load the version preview: %s", status.m_message.c_str());
    releaseNibsOfOwner(owner.get());
    return nullptr;
  }
  FilePreview* preview = owner->m_delegate;
  // The window and the controller keep themselves; the owner and its hold on the layout go.
  preview->m_self = preview->shared_from_this();
  preview->m_keepWindow = owner->m_window->shared_from_this();
  const int32_t row = controller && controller->m_selectedBackup ? controller->indexOfBackup(controller->m_selectedBackup) : -1;
  preview->initFilePreview(path, row);
  // Comes after m_self and m_keepWindow are set: the layout's hold could otherwise be the last
  // one, and the returned pointer would dangle.
  releaseNibsOfOwner(owner.get());
  return preview;
}

void FilePreview::initFilePreview(const TString& path, int32_t backupIndex) {
  m_filePath = path;
  m_backupIndex = backupIndex;
  m_timestamp = -1;
  m_state = 0;
  if (m_versionsList) m_versionsList->reloadData();
  if (!m_window) return;
  m_window->setTitle(lastPathComponent(path).c_str());
  m_window->makeKeyAndOrderFront();
}

int32_t FilePreview::numberOfRowsInTableView(ui::TableView&) { return m_state == 0 ? 1 : 0; }

std::string FilePreview::objectValue(ui::TableView&, ui::TableColumn&, int32_t row) {
  return m_state == 0 && row == 0 ? "Version list loading" : std::string();
}

void FilePreview::windowWillClose(ui::Window& window) {
  window.setDelegate(nullptr);
  // Freed once the close is handled: the window is still in use while it closes.
  std::shared_ptr<ui::Object> self = std::move(m_self);
  std::shared_ptr<ui::Object> keptWindow = std::move(m_keepWindow);
  // The task's copies keep both objects until it runs; the window goes first, then the controller.
  // Without an application the local pointers let go when this method returns.
  if (ui::Application* app = ui::Application::shared())
    app->runLoop().perform([self, keptWindow]() mutable {
      keptWindow.reset();
      self.reset();
    }, false, ui::kCommonRunLoopModes);
}
