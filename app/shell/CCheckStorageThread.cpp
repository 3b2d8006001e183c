/*
 * Reads and verifies the description of an existing storage inside one engine session. The
 * callback given to frame.run does the work in steps that share one status, so the first failure
 * skips the later steps and leaves the computer outputs unset. After the session, finish decides
 * whether the run counts, and the keychain is written last.
 */
#include "app/shell/CCheckStorageThread.h"

#include "engine/records/CBackupDestination.h"
#include "engine/records/CComputer.h"
#include "engine/runs/CBackup.h"
#include "foundation/pathutil.h"

void CCheckStorageThread::run() {
  if (m_onRun) m_onRun();
  CSetupEngine frame("checkstorage", m_pbackupList, this);
  CLogFeedback& log = frame.log();
  EErrorCode result;
  const TString computerFolder = appendPath(m_url, ".computer");
  const TString descriptionPath = appendPath(computerFolder, "backup.destination");
  const auto options = [this](CBackupOption& option) { option.m_encryptionPassword = m_encryptionPassword; };
  // Never the password itself: the log is uploaded with failure reports.
  frame.run(m_url, m_user, m_password, options, TString("get backup info for %s", m_url.c_str()),
            [&](CBackup& engine, EErrorCode& status) {
              m_sameComputer = false;
              engine.resetStorageFileSystem(false);
              CFileSystemGuard guard(engine.m_pStorageFileSystem, &status);
              CComputer* computer =
                  CComputer::instance(&engine.m_localFileSystem, engine.calculator(), &log, status);
              // The rollback has to precede the load, so that the description is not read from the
              // middle of an unfinished transaction.
              if (status.isSuccess())
                engine.rollbackComputerTransaction(computerFolder, engine.calculator(), &log, status);
              CBackupDestination description(engine.m_pStorageFileSystem, engine.calculator(), &log,
                                             descriptionPath);
              if (status.isSuccess()) description.load(status);
              // A load can report success and still leave m_bloaded false, so a missing
              // description needs its own test before the password is checked.
              if (status.isSuccess() && !description.m_bloaded)
                status.setFailuref("storage %s does not exist", m_url.c_str());
              if (status.isSuccess())
                description.checkPassword(descriptionPath, engine.m_option, &log, &frame.application(), status);
              if (status.isSuccess()) {
                m_computerName = description.m_computerName;
                m_computerId = description.m_computerId;
                // The pointer is tested before its identifier is read, so without a local computer
                // the answer is false.
                m_sameComputer = computer && description.m_computerId.equalBytes(computer->m_identifier);
                status.clear();
              }
            },
            result);
  // A run that finish turns down returns here, so a password that failed the check is not stored.
  if (!frame.finish(*this, result)) return;
  frame.application().storeKeychainPassword(descriptionPath, m_encryptionPassword);
}
