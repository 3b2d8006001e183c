// The holder through which every window shows the storage set-up dialog: before each showing it makes
// a new dialog controller and loads the layout "backup" with it as owner (so each showing works on new
// dialog objects), runs the dialog as a sheet and reads the dialog's answer afterwards.
//
// The call point of the set-up dialog: its controller implements ISetBackupFolderDelegate and
// registers its maker once (setDialogMaker); it stops the modal run once a storage was added, found
// to be registered already, or the user left it. Without a maker no dialog is shown.
//
// Threads: main thread only. Ownership: the holder keeps the dialog controller and its layout's
// objects until the next loadWindow or its end; m_setupBackupFolder and m_pbackupFolderDelegate point
// into them.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "app/ui/Window.h"
#include "foundation/TString.h"

// What the holder asks of the set-up dialog's controller.
class ISetBackupFolderDelegate {
 public:
  virtual ~ISetBackupFolderDelegate() = default;
  // The dialog's window, once its layout is loaded.
  virtual ui::Window* setupWindow() = 0;
  // The URL of a storage that turned out to be registered already, else empty.
  virtual TString alreadyAddedUrl() = 0;
  // The add-new-storage and another-computer modes of the dialog.
  virtual void setSelectMode(bool newStorage, bool anotherComputer) = 0;
  // Fills address, user name and password and marks the dialog as editing a stored storage.
  virtual void setupPath(const TString& path, const TString& user, const TString& password) = 0;
  // The sheet has ended.
  virtual void windowWillClose() = 0;
};

class SelectBackupFolderHolder : public ui::Object {
 public:
  static const ui::ClassInfo& staticClassInfo();
  const ui::ClassInfo& classInfo() const override { return staticClassInfo(); }
  ~SelectBackupFolderHolder() override;

  // Makes a dialog controller (an Object that implements ISetBackupFolderDelegate).
  using FMakeDialog = std::function<std::shared_ptr<ui::Object>()>;
  static void setDialogMaker(FMakeDialog maker);

  // Makes a new dialog and loads the layout with it as owner; false (both pointers null, nothing shown
  // later) when there is no maker or the layout cannot be loaded.
  bool loadWindow();
  // Runs the set-up sheet modally on the parent (null: the application's modal window, else its main
  // window; with none of them the dialog runs as a modal window of its own) until the dialog stops
  // the run; then ends the sheet, tells the delegate and takes the window off the screen. Nothing
  // when no dialog is loaded.
  void showWindow(ui::Window* parent);
  // The dialog's answer; empty when no dialog is loaded.
  TString alreadyAddedUrl();
  void setSelectMode(bool newStorage, bool anotherComputer);
  void setupPath(const TString& path, const TString& user, const TString& password);

  ui::Window* m_setupBackupFolder = nullptr;
  ui::Object* m_pbackupFolderDelegate = nullptr;
  // The layout loadWindow loads: "backup" (a test brings its own dialog under another name).
  std::string m_layoutName = "backup";

 private:
  ISetBackupFolderDelegate* folderDelegate() const { return dynamic_cast<ISetBackupFolderDelegate*>(m_pbackupFolderDelegate); }
  void release();
  std::shared_ptr<ui::Object> m_dialog;
};
