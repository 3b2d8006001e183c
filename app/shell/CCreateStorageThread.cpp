/*
 * Builds an empty storage in a fixed order inside one engine session: computer folder, password
 * check, probes of the storage, identity fields, empty root record and finally the description.
 * run supplies the options and the session, and makeStorage does the steps, returning at the first
 * failure. The description object gathers the results on the way and reaches the storage only
 * through its save at the end.
 */
#include "app/shell/CCreateStorageThread.h"

#include "engine/format/storageflags.h"
#include "engine/format/storageformat.h"
#include "engine/kit/CLogFeedback.h"
#include "engine/records/CBackupDestination.h"
#include "engine/records/CComputer.h"
#include "engine/records/CFolderNode.h"
#include "engine/runs/CBackup.h"
#include "filesystem/nodeoperations.h"
#include "foundation/CCalculate.h"
#include "foundation/crypto.h"
#include "foundation/pathutil.h"

namespace {

// The steps of a new storage on the engine's storage file system, up to the saved description.
void makeStorage(CBackup& engine, CLogFeedback& log, CApplicationFeedback& application, const TString& url,
                 EErrorCode& status) {
  CBaseFileSystem* storage = engine.m_pStorageFileSystem;
  // A reference to the engine's own options, so the recovery mode set below applies to the engine
  // and not to a copy.
  CBackupOption& options = engine.m_option;
  const TString computerFolder = appendPath(url, ".computer");
  const TString descriptionPath = appendPath(computerFolder, "backup.destination");
  CComputer* computer = CComputer::instance(&engine.m_localFileSystem, engine.calculator(), &log, status);
  if (!computer) return;
  makeSureFolderExists(storage, computerFolder, status);
  if (status.isFailure()) return;
  CBackupDestination description(storage, engine.calculator(), &log, descriptionPath);
  description.checkPassword(descriptionPath, options, &log, &application, status);
  if (status.isFailure()) return;
  // With random names in use the probe for the storage's name rules is skipped and the mode stays
  // as it is.
  if ((description.m_namespaceMode & ns_randomnames) == 0) {
    engine.detectFileSystemNamespace(computerFolder, description.m_namespaceMode, status);
    if (status.isFailure()) return;
  }
  engine.detectFileSystemAbilities(computerFolder, description.m_abilities, status);
  if (status.isFailure()) return;
  randomKeyText(description.m_backupTicket, status);
  if (status.isFailure()) return;
  description.m_computerId = computer->m_identifier;
  description.m_computerName = computer->m_computerName;
  description.m_nextPrefix = 0;
  description.m_nodesMode = kNewStorageNodesMode;
  // Whether the storage is a local disk is one of the two inputs that choose how node files are
  // recovered.
  const bool localDisk = (storage->capabilities() & fs_localdisk) != 0;
  options.m_nodeFileRecovery = nodeFileRecovery(kNewStorageNodesMode, localDisk);
  // The root's empty node record.
  const TString rootNodes = appendPath(computerFolder, kNodeRecordName);
  // Clears away a root record left by an earlier attempt before the new one is written. If this
  // fails, serialize is skipped and the failure gets the same "cannot serialize, " prefix.
  storage->deleteFile(rootNodes, false, status);
  if (status.isSuccess()) {
    CFolderNode root;
    root.m_version = 1;
    bool compressed = false;
    SEncryptionParams params;
    // Fills compressed and params from the nodes mode and the encryption key, so it must come
    // before serialize, which takes both.
    nodeRecordFrame(description.m_nodesMode, options.m_encryptionKey, compressed, params);
    SSha256 sha;
    root.serialize(compressed, rootNodes, params, sha, storage, engine.calculator(), &log, status, true, true);
  }
  if (status.isFailure()) {
    status.addPrefix("cannot serialize, ");
    return;
  }
  description.save(status);
  if (status.isFailure()) return;
  // Drops whatever the successful steps left in the status, so the caller gets an empty one.
  status.clear();
}

}  // namespace

void CCreateStorageThread::run() {
  if (m_onRun) m_onRun();
  CSetupEngine frame("createstorage", m_pbackupList, this);
  EErrorCode result;
  const auto options = [this](CBackupOption& option) {
    option.m_encryptionPassword = m_encryptionPassword;
    option.m_brandomNames = m_encryptFileNames;
  };
  frame.run(m_url, m_user, m_password, options, TString("create storage %s", m_url.c_str()),
            [&](CBackup& engine, EErrorCode& status) {
              engine.resetStorageFileSystem(false);
              // The guard takes the file system pointer, so it is built after the reset that
              // precedes it and lives until makeStorage has returned.
              CFileSystemGuard guard(engine.m_pStorageFileSystem, &status);
              makeStorage(engine, frame.log(), frame.application(), m_url, status);
            },
            result);
  frame.finish(*this, result);
}
