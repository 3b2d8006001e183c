#include "app/shell/CStorageExistThread.h"

#include "engine/kit/CLogFeedback.h"
#include "engine/runs/CBackup.h"
#include "foundation/EErrorCode.h"

void CStorageExistThread::run() {
  if (m_onRun) m_onRun();
  m_exists = m_encrypted = m_canBrowse = m_alreadyAdded = false;
  for (const TString& url : m_registered) {
    if (url == m_url) {
      m_sameComputer = true;
      m_alreadyAdded = true;
      m_error = TString("Storage %s has already been added", m_url.c_str());
      m_ok = false;
      return;
    }
  }
  const TString logName("isstorageexist");
  CLogFeedback log(&logName);
  EErrorCode status;
  {
    CBackup engine(&log, nullptr);
    CSetupEngine::useStorage(engine, m_url, m_user, m_password);
    TString computerName;
    int64_t size = 0;
    engine.checkStorage(m_exists, m_encrypted, m_sameComputer, computerName, size, status);
  }
  // The place answered (no network or login failure): the person may pick a folder by hand.
  if (!finish(status)) m_canBrowse = !status.m_bNetwork && !status.m_bRelogin;
}
