#include "engine/controller/CDPBackupList.h"

#include "engine/jobs/privatesettings.h"
#include "foundation/COperationFeedback.h"

namespace {

void lockAll(list<CExternalComputer>& computers) {
  for (CExternalComputer& computer : computers) computer.m_backupList.lockSchedules();
}
void releaseAll(list<CExternalComputer>& computers) {
  for (CExternalComputer& computer : computers) computer.m_backupList.releaseSchedules();
}

}  // namespace

CDPBackupList::CDPBackupList() : TSettingsFile<CDPBackupList>(TString(), nullptr, &g_defaultFeedback, &g_calculate) {}

void CDPBackupList::serialize(bool compressed, const TString& path, const SEncryptionParams& params, SSha256& sha,
                              CBaseFileSystem* fileSystem, CCalculate* calculate, COperationFeedback* feedback,
                              EErrorCode& status, bool overwrite, bool sync) {
  CDPBackupList& record = *serialization();
  const int32_t header = compressed ? 0 : kPlainFrameHeader;
  TString buffer;
  lockAll(record.m_externalComputers);
  const size_t length = sizeOfFields(record);
  if (length > static_cast<size_t>(kSettingsFrameLimit - kPlainFrameHeader)) {
    releaseAll(record.m_externalComputers);
    status.setFailuref("cannot serialize, record of %zu bytes is larger than a settings file may be", length);
    return;
  }
  char* out = buffer.prepareWrite(header + static_cast<int32_t>(length));
  writeFields(record, reinterpret_cast<uint8_t*>(out + header));
  buffer.finishWrite(header + static_cast<int32_t>(length));
  releaseAll(record.m_externalComputers);
  serializeSettingsStream(compressed, path, buffer, params, sha, fileSystem, calculate, feedback, status, overwrite,
                          sync);
}

void CDPBackupList::deserialize(bool compressed, const TString& path, const SEncryptionParams& params, SSha256& sha,
                                CBaseFileSystem* fileSystem, CCalculate* calculate, COperationFeedback* feedback,
                                EErrorCode& status) {
  TString stream;
  deserializeSettingsStream(compressed, path, params, sha, fileSystem, calculate, feedback, stream, status);
  if (status.isFailure()) return;
  {
    CDPBackupList trial;
    CFieldReader reader(stream);
    resetBrokenRecordLists();
    readFields(trial, reader);
    if (brokenRecordLists() != 0) {
      status.setFailuref("cannot deserialize, wrong serialize format in %s", path.c_str());
      return;
    }
  }
  CDPBackupList& record = *serialization();
  record.m_externalComputers.removeAll();
  CFieldReader reader(stream);
  readFields(record, reader);
  status.clear();
}

void CDPBackupList::save(EErrorCode& status) {
  savePrivateSettings(*this, m_location, m_fileSystem, m_calculate, m_feedback, status);
}
