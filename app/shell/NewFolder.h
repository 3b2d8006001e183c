// The small sheet that asks for the name of a new folder on the set-up dialog's browse page (layout
// "newfolder"; its owner is the asking controller, which gets the sheet window and this object through
// the outlets m_newFolderWindow and m_newFolderDelegate). It is also the sheet window's delegate.
//
// The field starts with "NewFolder". OK ends the modal run with the name kept; Cancel or closing the
// window ends it without a name. The caller runs the window modally as a sheet, reads folderName,
// then ends the sheet and orders the window out.
//
// Threads: main thread only. Ownership: the layout's instance owns the object and its window.
#pragma once

#include <string>

#include "app/ui/Controls.h"
#include "app/ui/Window.h"

class NewFolder : public ui::Object, public ui::IWindowDelegate {
 public:
  static const ui::ClassInfo& staticClassInfo();
  const ui::ClassInfo& classInfo() const override { return staticClassInfo(); }

  // The field shows "NewFolder"; no OK yet.
  void awakeFromNib() override;
  void onOk(ui::Object* sender);
  void onCancel(ui::Object* sender);
  void windowWillClose(ui::Window& window) override;

  // The name typed when the sheet ended with OK; false (and `name` untouched) after Cancel or close.
  bool folderName(std::string& name) const;

  ui::TextField* m_newFolderName = nullptr;
  bool m_ok = false;
};
