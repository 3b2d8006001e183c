/*
 * Copies the place and its credentials into a check, gives that check a probe callback, and lets
 * checkStorageProblems write straight into the output members.
 */
#include "app/shell/CStorageProblemsThread.h"

#include "app/shell/CSetupWorker.h"
#include "engine/controller/storagechecks.h"
#include "engine/runs/CBackup.h"

void CStorageProblemsThread::run() {
  if (m_onRun) m_onRun();
  if (!m_pbackupList) {
    m_error = "the backup list is not available";
    m_result = false;
    return;
  }
  SLocationCheck check;
  check.m_url = m_url;
  check.m_user = m_user;
  check.m_password = m_password;
  // The engine's probes, on an engine whose storage is the checked place.
  check.m_probes = [this](CBaseFileSystem&, const TString& computerFolder, COperationFeedback* feedback,
                          uint32_t& namespaceFlags, uint32_t& abilityFlags, EErrorCode& status) {
    // Built anew for each probe call, so no engine state carries over from one to the next.
    CBackup engine(feedback, nullptr);
    CSetupEngine::useStorage(engine, m_url, m_user, m_password);
    engine.resetStorageFileSystem(false);
    engine.detectFileSystemNamespace(computerFolder, namespaceFlags, status);
    // After a failed namespace probe the abilities are not probed, and abilityFlags keeps the
    // caller's value.
    if (status.isFailure()) return;
    engine.detectFileSystemAbilities(computerFolder, abilityFlags, status);
  };
  m_result = checkStorageProblems(*m_pbackupList, check, m_problems, m_error);
}

// Leaves the outputs as a failed run would, so a reader can treat both alike.
void CStorageProblemsThread::startFailed(const TString& message) {
  m_error = message;
  m_result = false;
}
