// The version preview of a file (layout "filepreview"), opened from the file browser for the selected
// file: a list of the file's stored versions beside a preview. Loading the versions is not built: the
// list shows the one row "Version list loading" while its state is 0, and nothing after; choosing a
// row does nothing.
//
// Each showFilePreview opens a new, independent window. The window and its controller keep themselves
// alive from the opening on; when the window closes they let go of themselves on the run loop's next
// turn, so both are freed after the close has been handled, and other preview windows stay.
//
// Threads: main thread only. Ownership: the controller owns itself and its window while it is open.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "app/ui/Controls.h"
#include "app/ui/Object.h"
#include "app/ui/TableView.h"
#include "app/ui/Window.h"
#include "foundation/TString.h"

class CDPBackupList;

class FilePreview : public ui::Object, public ui::ITableViewDataSource, public ui::ITableViewDelegate,
                    public ui::IWindowDelegate {
 public:
  static const ui::ClassInfo& staticClassInfo();
  const ui::ClassInfo& classInfo() const override { return staticClassInfo(); }
  // The layout's classes (FilePreview, FilePreviewOwner); before the layout is loaded.
  static void registerClasses();

  // Opens a preview window for the path: loads the layout with a fresh owner, fills the controller
  // (initFilePreview) and keeps window and controller until the window closes. The job row is the
  // controller's selected job's (-1 without a controller or a selected job). Answers the controller,
  // or null when the layout cannot be loaded (then nothing opens).
  static FilePreview* showFilePreview(const TString& path, CDPBackupList* controller);
  // Stores the path and the job row, resets the version (-1) and the state (0, loading), names the
  // window after the file and brings it to the front.
  void initFilePreview(const TString& path, int32_t backupIndex);

  int32_t numberOfRowsInTableView(ui::TableView& table) override;
  std::string objectValue(ui::TableView& table, ui::TableColumn& column, int32_t row) override;
  // Lets go of the window and the controller on the next turn of the run loop.
  void windowWillClose(ui::Window& window) override;

  ui::Window* m_window = nullptr;
  ui::TableView* m_versionsList = nullptr;
  ui::ScrollView* m_scrollView = nullptr;
  ui::ImageView* m_imageView = nullptr;
  TString m_filePath;
  int32_t m_backupIndex = -1;
  int32_t m_timestamp = -1;
  int32_t m_state = 0;

 private:
  std::shared_ptr<ui::Object> m_self;
  std::shared_ptr<ui::Object> m_keepWindow;
};
