#include "app/shell/AppDelegate.h"

#include "app/shell/BackupList.h"

AppDelegate::AppDelegate() = default;
AppDelegate::~AppDelegate() = default;

const ui::ClassInfo& AppDelegate::staticClassInfo() {
  static const ui::ClassInfo info = ui::ClassBuilder<AppDelegate>("AppDelegate", &ui::Object::staticClassInfo())
                                        .outlet("m_mainWindow", &AppDelegate::m_mainWindow)
                                        .outlet("m_backupListPane", &AppDelegate::m_backupListPane)
                                        .outlet("m_mainView", &AppDelegate::m_mainView)
                                        .outlet("m_outlineHolderView", &AppDelegate::m_outlineHolderView)
                                        .outlet("m_gettingInformation", &AppDelegate::m_gettingInformation)
                                        .outlet("m_notAvailable", &AppDelegate::m_notAvailable)
                                        .outlet("m_logWindowDrawer", &AppDelegate::m_logWindowDrawer)
                                        .outlet("m_logScrollView", &AppDelegate::m_logScrollView)
                                        .outlet("m_showLog", &AppDelegate::m_showLog)
                                        .action("showLog:", &AppDelegate::showLog)
                                        .build();
  return info;
}

void registerMainWindowClasses() {
  ui::registerClass(AppDelegate::staticClassInfo());
  registerBackupListClasses();
}

void AppDelegate::showLog(ui::Object*) {
  if (!m_logWindowDrawer) return;
  if (m_logWindowDrawer->isOpenOrOpening()) {
    if (m_showLog) {
      m_showLog->m_label = "Show log";
      m_showLog->changed();
    }
    m_logWindowDrawer->close();
  } else {
    if (m_showLog) {
      m_showLog->m_label = "Hide log";
      m_showLog->changed();
    }
    m_logWindowDrawer->openOnEdge(ui::ERectEdge::minY);
  }
}
