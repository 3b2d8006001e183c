/*
 * Keeps a storage entry's URL and its parsed form in step under one lock, parsing lazily, and
 * releases the entry's file system at the end.
 */
#include "engine/jobs/CBackupStorage.h"

CBackupStorage::CBackupStorage() {
  m_retention.m_deleteAfterMonths = 24;
  m_retention.m_monthlyAfterMonths = 6;
  m_retention.m_dailyAfterDays = 30;
}

CStorageLocation CBackupStorage::location() const {
  CTyLockGuard guard(m_locationLock);
  // The parsed value remembers its source text, so setUrl need not reset it: a differing text
  // triggers the parse.
  if (!m_location.text().equalBytes(m_url))
    m_location = CStorageLocation(m_url);
  return m_location;
}

void CBackupStorage::setUrl(const TString& url) {
  CTyLockGuard guard(m_locationLock);
  m_url = url;
}

bool CBackupStorage::hasUrl(const TString& url) const {
  CTyLockGuard guard(m_locationLock);
  return m_url.equalBytes(url);
}

CBackupStorage::~CBackupStorage() {
  if (m_pFileSystem) {
    EErrorCode ignored;
    m_pFileSystem->destroy(ignored);
    delete m_pFileSystem;
  }
}
