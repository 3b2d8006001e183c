// The application delegate of the windowed application: it loads the layout "main" (the main window with
// its toolbar and the log drawer below it) as its owner, and is the window's and the drawer's delegate.
//
// How the main window's panes are owned. The layout gives the window two panes and the drawer:
//   - "backupListPane" (left, m_backupListPane): the backup list's views (outline and activity view)
//     go into this view's "subviews" in main.json; their controller is a top-level object of main.json
//     with its own outlets, made and owned by the layout like every object of it.
//   - "fileBrowserPane" (right, m_mainView): the file browser's views (search field, path line, ...)
//     go into its "subviews"; the file tree itself goes into "outlineHolder" (m_outlineHolderView),
//     whose place the two hidden placeholders "gettingInformation" and "notAvailable" share. Its
//     controller is a top-level object of main.json as well.
//   - the drawer "logDrawer" (m_logWindowDrawer) holds the scroll view "logScroll" (m_logScrollView),
//     into which the log's text view goes.
// The delegate owns none of those views: the loaded layout does (kept for this owner by loadNibNamed
// until releaseNibsOfOwner). A controller class that main.json names is registered before the layout
// loads (registerMainWindowClasses in AppDelegate.cpp lists them). The delegate only reads its outlets,
// toggles the drawer ("Show log") and switches the placeholders.
//
// Threads: main thread only.
#pragma once

#include <cstdint>

#include "app/ui/Drawer.h"
#include "app/ui/Menu.h"
#include "app/ui/Object.h"
#include "app/ui/Window.h"

class AppDelegate : public ui::Object, public ui::IWindowDelegate {
 public:
  AppDelegate();
  ~AppDelegate() override;
  static const ui::ClassInfo& staticClassInfo();
  const ui::ClassInfo& classInfo() const override { return staticClassInfo(); }

  // Toggles the log drawer: open or opening → closed and the item reads "Show log"; otherwise the
  // item reads "Hide log" and the drawer opens on the window's bottom edge.
  void showLog(ui::Object* sender);

  // ---- outlets of the layout "main" ----
  ui::Window* m_mainWindow = nullptr;
  ui::View* m_backupListPane = nullptr;
  ui::View* m_mainView = nullptr;
  ui::View* m_outlineHolderView = nullptr;
  ui::View* m_gettingInformation = nullptr;
  ui::View* m_notAvailable = nullptr;
  ui::Drawer* m_logWindowDrawer = nullptr;
  ui::View* m_logScrollView = nullptr;
  ui::ToolbarItem* m_showLog = nullptr;
};

// Registers the classes the layout "main" names (the delegate's and its panes' controllers). Main thread,
// before the layout loads; more than once does no harm.
void registerMainWindowClasses();
