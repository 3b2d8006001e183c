#include "app/shell/CSetupWorker.h"

#include "engine/controller/CDPBackupList.h"
#include "engine/runs/CBackup.h"
#include "foundation/messagelevels.h"

void CSetupWorker::startFailed(const TString& message) {
  m_error = message;
  m_ok = false;
}

bool CSetupWorker::finish(const EErrorCode& status) {
  if (status.isFailure()) m_error = status.m_message;
  m_ok = status.isSuccess();
  return m_ok;
}

bool CSetupLogFeedback::checkStop(EErrorCode& status) {
  if (!m_worker || !m_worker->abandoned()) return false;
  status.setFailure("stopped by user");
  status.m_level = EErrorCode::levelStopped;
  return true;
}

CSetupEngine::CSetupEngine(const char* logName, CDPBackupList* backupList, const CSetupThread* worker)
    : m_logName(logName),
      m_log(&m_logName, worker),
      m_application(backupList ? &backupList->m_submitReport : nullptr) {}

void CSetupEngine::useStorage(CBackup& engine, const TString& url, const TString& user, const TString& password) {
  engine.m_option.m_storageLocation = url;
  engine.m_option.m_storageUser = user;
  engine.m_option.m_storagePassword = password;
}

void CSetupEngine::run(const TString& url, const TString& user, const TString& password,
                       const std::function<void(CBackupOption&)>& moreOptions, const TString& openingLine,
                       const std::function<void(CBackup&, EErrorCode&)>& steps, EErrorCode& status) {
  CBackup engine(&m_log, nullptr);
  useStorage(engine, url, user, password);
  if (moreOptions) moreOptions(engine.m_option);
  engine.m_pApplicationFeedback = &m_application;
  CReentrantScope scope(engine.m_guard, status);
  if (scope.owns()) {
    m_log.messagef(kLevelAlways, "%s", openingLine.c_str());
    if (!m_log.checkStop(status)) steps(engine, status);
  }
  if (status.isFailure()) m_log.messagef(status.isStopped() ? 1 : 0, "%s", status.m_message.c_str());
}

bool CSetupEngine::finish(CSetupWorker& worker, const EErrorCode& status) {
  if (status.isFailure()) m_application.addLog(m_log.m_log.m_path, status);
  return worker.finish(status);
}
