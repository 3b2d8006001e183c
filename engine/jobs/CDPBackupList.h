// The controller of the backup list window. Its settings file is "external_jobs.settings": the list of
// the other computers whose backups the window shows (field 'a', one computer record per entry, see
// CExternalComputer). Every other member of the controller lives in memory only.
//
// The file is written readable by its owner only (it holds the storages' passwords) and replaces the
// old one in one step; the schedules of every job of every entry are locked while the stream is built
// or parsed, never during file input and output. A file that cannot be read or is not sound leaves the
// entries unchanged; a missing or empty one loads as success with no entries.
//
// Threads: the main thread.
#pragma once

#include "engine/jobs/CExternalComputer.h"
#include "filesystem/TSettingsFile.h"

class CDPBackupList : public TSettingsFile<CDPBackupList> {
 public:
  // No file system and no location; the default feedback and g_calculate.
  CDPBackupList();
  CDPBackupList(const CDPBackupList&) = delete;
  CDPBackupList& operator=(const CDPBackupList&) = delete;

  void serialize(bool compressed, const TString& path, const SEncryptionParams& params, SSha256& sha,
                 CBaseFileSystem* fileSystem, CCalculate* calculate, COperationFeedback* feedback,
                 EErrorCode& status, bool overwrite, bool sync) override;
  void deserialize(bool compressed, const TString& path, const SEncryptionParams& params, SSha256& sha,
                   CBaseFileSystem* fileSystem, CCalculate* calculate, COperationFeedback* feedback,
                   EErrorCode& status) override;
  // Writes the file with mode 0600, replacing the old one in one step.
  void save(EErrorCode& status) override;

  template <class TVisitor>
  void fieldList(TVisitor& visit) {
    visit('a', m_externalComputers);
  }

  list<CExternalComputer> m_externalComputers;
};
