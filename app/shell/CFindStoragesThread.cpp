/*
 * Looks through the direct sub-folders of one server location for backup descriptions and turns
 * each hit into a row for display. The run composes the location, lets a CSetupEngine open an
 * engine on it and calls findBackups from the engine's callback. That search collects plain
 * SFoundBackup records, and the rows are built from them only once the frame has accepted the
 * result. A description that cannot be read drops just its own folder, because its error is kept
 * in a status of its own.
 */
#include "app/shell/CFindStoragesThread.h"

#include "app/shell/storagelocation.h"
#include "engine/format/encryptionticket.h"
#include "engine/format/storageflags.h"
#include "engine/format/storageformat.h"
#include "engine/kit/CLogFeedback.h"
#include "engine/kit/engineversion.h"
#include "engine/records/CBackupDestination.h"
#include "engine/records/CComputer.h"
#include "engine/runs/CBackup.h"
#include "filesystem/CAutoFolderHandle.h"
#include "filesystem/CLocalFileSystem.h"
#include "foundation/SNode.h"
#include "foundation/list.h"
#include "foundation/messagelevels.h"
#include "foundation/pathutil.h"
#include "foundation/timeutil.h"

namespace {

// Copies of the values from one folder's CBackupDestination, which is gone at the end of its loop
// pass, while the rows are built after the whole search.
struct SFoundBackup {
  TString m_url;
  int64_t m_size = 0;
  int64_t m_lastBackupTime = -1;
  bool m_encrypted = false;
  bool m_thisComputer = false;
  TString m_computerName;
  TString m_computerId;
};

// The entry names of the folder at `location`, in listing order.
void listNames(CBaseFileSystem* fileSystem, const TString& location, std::vector<TString>& names, EErrorCode& status) {
  int32_t handle = -1;
  fileSystem->openFolder(location, handle, status);
  if (status.isFailure()) return;
  // Made after the check above, so the guard never gets the handle of a failed open.
  CAutoFolderHandle folder(fileSystem, handle, &status);
  bool finished = false;
  // Each call asks for up to 1000 names. Only the finished flag ends the loop, so an empty batch
  // in the middle does not cut the listing short.
  while (!finished) {
    list<TString> batch;
    fileSystem->listFolder(handle, 1000, batch, finished, status);
    if (status.isFailure()) return;
    status.clear();
    for (TString& name : batch) names.push_back(name);
  }
}

// The backups in the sub-folders of `location` on the engine's storage: a location that does not exist
// holds none; an unreadable folder is passed over, so that one closed folder hides no other backup.
void findBackups(CBackup& engine, CLogFeedback& log, const TString& location, bool anotherComputerIncluded,
                 std::vector<SFoundBackup>& found, EErrorCode& status) {
  CBaseFileSystem* storage = engine.m_pStorageFileSystem;
  log.messagef(kLevelAlways, "version: %s", kEngineVersion);
  CComputer* computer = CComputer::instance(CLocalFileSystem::instance(), engine.calculator(), &log, status);
  // Without this computer's record there is no identifier to compare with, so no backup could be
  // told to be its own.
  if (!computer) return;
  SNode node;
  bool exists = false;
  storage->statNode(location, node, exists, status);
  if (status.isFailure()) return;
  if (!exists) {
    log.messagef(kLevelAlways, "%s does not exist", redactUrl(location).c_str());
    status.clear();
    return;
  }
  // All names are collected first, so the listing is over before the loop starts to stat and load
  // on the same file system.
  std::vector<TString> names;
  listNames(storage, location, names, status);
  if (status.isFailure()) return;
  for (const TString& name : names) {
    const TString folder = appendPath(location, name);
    storage->statNode(folder, node, exists, status);
    if (status.isFailure()) return;
    // Passes over plain files, and entries that were deleted between the listing and this look.
    if (!exists || node.type != node_folder) continue;
    const TString computerFolder = computerFolderPath(folder);
    // Looked for first: a folder without a backup has no transaction to finish.
    bool hasComputer = false;
    storage->isNodeExist(computerFolder, hasComputer, status);
    if (status.isFailure()) return;
    if (!hasComputer) continue;
    // Must come before the load, so that the description is read after an interrupted transaction
    // has been rolled back. The search can therefore change the storage and is not purely a read.
    engine.rollbackComputerTransaction(computerFolder, engine.calculator(), &log, status);
    if (status.isFailure()) return;
    CBackupDestination description(storage, engine.calculator(), &log, descriptionPath(computerFolder));
    // Kept apart from the search's own status: a bad description ends in the continue below, and
    // the caller does not see it as a failed search.
    EErrorCode readStatus;
    description.load(readStatus);
    bool unencrypted = false;
    // A load can succeed and still yield no computer identifier. Treating that as a failure sends
    // the folder down the same path as an unreadable one, so no row without an owner appears.
    if (readStatus.isSuccess() && description.m_computerId.isEmpty())
      readStatus.setFailure("the backup description is empty");
    if (readStatus.isSuccess()) ticketProvesKey(description.m_encryptionTicket, TString(), unencrypted, readStatus);
    if (readStatus.isFailure()) {
      // One unreadable folder says nothing about the others on the server.
      log.messagef(kLevelAlways, "passed over %s: %s", redactUrl(folder).c_str(), readStatus.m_message.c_str());
      continue;
    }
    // Ownership is decided by the identifier's bytes and not by the computer's name, so two
    // computers of the same name are told apart.
    const bool ours = description.m_computerId.equalBytes(computer->m_identifier);
    if (!ours && !anotherComputerIncluded) continue;
    SFoundBackup backup;
    backup.m_url = folder;
    backup.m_size = description.m_storageSize;
    backup.m_lastBackupTime = description.m_lastBackupTime;
    backup.m_encrypted = !unencrypted;
    backup.m_thisComputer = ours;
    backup.m_computerName = description.m_computerName;
    backup.m_computerId = description.m_computerId;
    found.push_back(backup);
  }
  // What the last folder's calls left in the status must not become the result of the whole
  // search.
  status.clear();
}

}  // namespace

TString CFindStoragesThread::searchedLocation(const TString& url, bool usePort, int32_t port) {
  return composeStorageUrl(url, usePort, port, TString());
}

void CFindStoragesThread::run() {
  if (m_onRun) m_onRun();
  // Rows of an earlier run go first, so the early return below leaves an empty list.
  m_storages.clear();
  const TString location = searchedLocation(m_url, m_usePort, m_port);
  CSetupEngine frame("checkstorage", m_pbackupList, this);
  EErrorCode result;
  std::vector<SFoundBackup> found;
  frame.run(location, m_user, m_password, nullptr, TString("find storage %s", redactUrl(location).c_str()),
            [&](CBackup& engine, EErrorCode& status) {
              engine.initHistoryFileSystem(false, status);
              if (status.isFailure()) return;
              // Both guards are locals of the callback: they span all of findBackups and are
              // released after it, the storage's first.
              CFileSystemGuard localGuard(&engine.m_localFileSystem, &status);
              CFileSystemGuard storageGuard(engine.m_pStorageFileSystem, &status);
              findBackups(engine, frame.log(), location, m_anotherComputerIncluded, found, status);
            },
            result);
  // After a failure even the "Add new storage" row is left out, so the list offers nothing to
  // choose.
  if (!frame.finish(*this, result)) return;
  if (m_addNewStorage) {
    SStorageListItem add;
    add.m_title = "Add new storage";
    add.m_details = "Create new storage on this server";
    add.m_encrypted = true;
    m_storages.push_back(add);
  }
  for (const SFoundBackup& backup : found) {
    SStorageListItem row;
    row.m_title = backup.m_url;
    row.m_details = TString("%s, backed up %s, %s, size %s", backup.m_computerName.c_str(),
                            relativeTimeText(backup.m_lastBackupTime).c_str(),
                            backup.m_encrypted ? "encrypted" : "not encrypted", sizeText(backup.m_size).c_str());
    row.m_storageUrl = backup.m_url;
    row.m_encrypted = backup.m_encrypted;
    row.m_thisComputer = backup.m_thisComputer;
    m_storages.push_back(row);
  }
}

// When the thread cannot start, run is not there to clear the list, and rows from an earlier
// search would stay beside the new error.
void CFindStoragesThread::startFailed(const TString& message) {
  m_storages.clear();
  CSetupWorker::startFailed(message);
}
