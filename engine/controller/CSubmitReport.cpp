#include "engine/controller/CSubmitReport.h"

#include "filesystem/CLocalFileSystem.h"
#include "foundation/COperationFeedback.h"

CSubmitReport::CSubmitReport()
    : TSettingsFile<CSubmitReport>(TString("~/Library/Application Support/tessaly/reports.settings"),
                                   CLocalFileSystem::instance(), &g_defaultFeedback, &g_calculate) {}

void CSubmitReport::deserialize(bool compressed, const TString& path, const SEncryptionParams& params, SSha256& sha,
                                CBaseFileSystem* fileSystem, CCalculate* calculate, COperationFeedback* feedback,
                                EErrorCode& status) {
  TString stream;
  deserializeSettingsStream(compressed, path, params, sha, fileSystem, calculate, feedback, stream, status);
  if (status.isFailure()) return;
  m_sentCrashReports.removeAll();
  m_pendingLogs.removeAll();
  CFieldReader reader(stream);
  readFields(*this, reader);
  status.clear();
}

bool CSubmitReport::countUserAction() {
  CTyLockGuard guard(m_reportLock);
  const bool report = m_userActionCount < m_userActionLimit;
  ++m_userActionCount;
  return report;
}
