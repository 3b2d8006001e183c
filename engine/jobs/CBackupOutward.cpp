#include "engine/jobs/CBackupOutward.h"

const char* scheduleWorkName(int32_t work) {
  switch (work) {
    case schedule_nothing: return "schedule_nothing";
    case schedule_deleteandbackup: return "schedule_deleteandbackup";
    case schedule_backup: return "schedule_backup";
    case schedule_restore: return "schedule_restore";
    case schedule_delete: return "schedule_delete";
    case schedule_verify: return "schedule_verify";
    case schedule_info: return "schedule_info";
    default: return "schedule_not_defined";
  }
}

const char* workStateName(int32_t state) {
  switch (state) {
    case work_nothing: return "work_nothing";
    case work_working: return "work_working";
    case work_restart: return "work_restart";
    default: return "schedule_work_not_defined";
  }
}

CBackupOutward::CBackupOutward()
    : CBackup(&m_runFeedback, &m_statistic),
      m_runFeedback(TString("~/Library/Logs/Quorvel"), &m_name, &m_schedule),
      m_engine(&m_runFeedback, &m_statistic, &m_folderProcessor) {}

CBackupOutward::~CBackupOutward() {
  if (m_pThread) {
    // The operation asks checkStop between its steps; it ends, and only then is anything freed.
    m_runFeedback.m_stopRequest = true;
    joinThread(m_pThread);
    m_runFeedback.m_stopRequest = false;
    m_pThread = nullptr;
  }
  resetStorageFileSystem(true);
}

ITransOperExecutor* CBackupOutward::transOperExecutor() { return nullptr; }

COperationFeedback* CBackupOutward::outwardFeedback() { return &m_runFeedback; }

CApplicationFeedback* CBackupOutward::applicationFeedback() const {
  // The runs below the jobs keep it as its passwords only.
  return dynamic_cast<CApplicationFeedback*>(m_pApplicationFeedback);
}

EErrorCode CBackupOutward::lastStatus() {
  CTyLockGuard guard(m_schedule.m_lock);
  return m_lastStatus;
}

void CBackupOutward::publishStatus(const EErrorCode& status) {
  CTyLockGuard guard(m_schedule.m_lock);
  m_lastStatus = status;
}

CBackup* CBackup::copySettings(CBackup* engine, CBackup* job) {
  EErrorCode ignored;
  // Callers copy only while the engine runs no operation, so the copy goes ahead whatever the guard
  // answers.
  CReentrantScope scope(engine->m_guard, ignored);
  engine->m_name = job->m_name;
  engine->m_storageUrl = job->m_storageUrl;
  engine->m_backupSelection = job->m_backupSelection;
  engine->m_restoreList = job->m_restoreList;
  engine->m_option = job->m_option;
  engine->m_threadNumber = job->m_threadNumber;
  engine->m_jobFlags = job->m_jobFlags;
  engine->m_pApplicationFeedback = job->m_pApplicationFeedback;
  const CBackupOption& option = engine->m_option;
  engine->m_localFileSystem.setup(CStorageLocation(), option.m_storageUser, option.m_storagePassword);
  engine->m_localFileSystem.setFeedback(job->m_pFeedback);  // reaches its unix and helper sides too
  engine->resetStorageFileSystem(false);
  return engine;
}
