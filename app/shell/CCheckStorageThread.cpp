#include "app/shell/CCheckStorageThread.h"

#include "app/shell/CSubmitReportFeedback.h"
#include "engine/controller/CDPBackupList.h"
#include "engine/kit/CLogFeedback.h"
#include "engine/records/CBackupDestination.h"
#include "engine/records/CComputer.h"
#include "engine/runs/CBackup.h"
#include "foundation/pathutil.h"

void CCheckStorageThread::run() {
  if (m_onRun) m_onRun();
  const TString logName("checkstorage");
  CLogFeedback log(&logName);
  CSubmitReportFeedback application(m_pbackupList ? &m_pbackupList->m_submitReport : nullptr);
  EErrorCode status;
  const TString computerFolder = appendPath(m_url, ".computer");
  const TString descriptionPath = appendPath(computerFolder, "backup.destination");
  {
    CBackup engine(&log, nullptr);
    engine.m_option.m_storageLocation = m_url;
    engine.m_option.m_storageUser = m_user;
    engine.m_option.m_storagePassword = m_password;
    engine.m_option.m_encryptionPassword = m_encryptionPassword;
    engine.m_pApplicationFeedback = &application;
    CReentrantScope scope(engine.m_guard, status);
    if (scope.owns()) {
      // Never the password itself: the log is uploaded with failure reports.
      log.messagef(0, "get backup info for %s", m_url.c_str());
      m_sameComputer = false;
      engine.resetStorageFileSystem(false);
      CFileSystemGuard guard(engine.m_pStorageFileSystem, &status);
      CComputer* computer = CComputer::instance(&engine.m_localFileSystem, engine.calculator(), &log, status);
      if (status.isSuccess()) engine.rollbackComputerTransaction(computerFolder, engine.calculator(), &log, status);
      CBackupDestination description(engine.m_pStorageFileSystem, engine.calculator(), &log, descriptionPath);
      if (status.isSuccess()) description.load(status);
      if (status.isSuccess() && !description.m_bloaded) status.setFailuref("storage %s does not exist", m_url.c_str());
      if (status.isSuccess())
        description.checkPassword(descriptionPath, engine.m_option, &log, &application, status);
      if (status.isSuccess()) {
        m_computerName = description.m_computerName;
        m_computerId = description.m_computerId;
        m_sameComputer = computer && description.m_computerId.equalBytes(computer->m_identifier);
        status.clear();
      }
    }
    if (status.isFailure()) log.messagef(status.isStopped() ? 1 : 0, "%s", status.m_message.c_str());
  }
  if (status.isFailure()) {
    m_error = status.m_message;
    application.addLog(log.m_log.m_path, status);
    m_ok = false;
    return;
  }
  application.storeKeychainPassword(descriptionPath, m_encryptionPassword);
  m_ok = true;
}

void CCheckStorageThread::startFailed(const TString& message) {
  m_error = message;
  m_ok = false;
}
