/*
 * Keeps the server's name, keys, random bytes and users in one settings file and answers account
 * questions from memory under m_lock. load judges the file's type, mode and owner before reading
 * it, then generates whatever is still empty and saves it, so a first start and an ignored file
 * take the same path. save replaces the file as a whole: the new content is written in a private
 * folder beside it, restricted, and then renamed into place.
 */
#include "daemon/CServerSessings.h"

#include <unistd.h>

#include <cstdlib>
#include <string>

#include "filesystem/nodeoperations.h"
#include "foundation/COperationFeedback.h"
#include "foundation/crypto.h"
#include "foundation/messagelevels.h"
#include "foundation/pathutil.h"
#include "foundation/storageurl.h"
#include "foundation/systeminfo.h"
#include "net/rsakeys.h"
#include "platform/tempfolder.h"

CServerSessings::CServerSessings(const TString& location, CBaseFileSystem* fileSystem, COperationFeedback* feedback,
                                 CCalculate* calculate)
    : TSettingsFile<CServerSessings>(location, fileSystem, feedback, calculate) {}

void CServerSessings::load(EErrorCode& status) {
  // Held to the end, also while save takes the same lock again, so m_lock has to be one that its
  // owner can enter twice.
  CTyLockGuard guard(m_lock);
  // Emptied before the file is judged, so an ignored or unreadable file leaves no users from an
  // earlier load.
  m_users.removeAll();
  m_userOwners.removeAll();

  const bool ignored = untrustedFile(status);
  if (status.isSuccess()) {
    if (ignored) {
      m_bloaded = false;
    } else {
      TSettingsFile<CServerSessings>::load(status);
    }
  }
  if (status.isFailure()) {
    status.addPrefix("cannot load CServerSessings, ");
    return;
  }

  // Filled in before the keys, so a save below stores it too; a missing name alone causes no save.
  if (m_serverName.isEmpty()) m_serverName = computerName();

  // If either half is missing both are made anew, because the two keys only work as a pair.
  if (m_privateKey.isEmpty() || m_publicKey.isEmpty()) {
    rsaGeneratePrivateKey(m_privateKey, m_publicKey, status);
    if (status.isFailure()) return;
    save(status);
    if (status.isFailure()) return;
  }
  // A step of its own, so a file that has keys but no random bytes gains them and keeps its key
  // pair.
  if (m_randomBytes.isEmpty()) {
    randomBytes32(m_randomBytes, status);
    if (status.isFailure()) return;
    save(status);
    if (status.isFailure()) return;
  }
  status.clear();
}

void CServerSessings::save(EErrorCode& status) {
  CTyLockGuard guard(m_lock);
  writeFile(status);
  if (status.isFailure()) {
    status.addPrefix("cannot save CServerSessings, ");
    return;
  }
  status.clear();
}

void CServerSessings::deserialize(bool compressed, const TString& path, const SEncryptionParams& params, SSha256& sha,
                                  CBaseFileSystem* fileSystem, CCalculate* calculate, COperationFeedback* feedback,
                                  EErrorCode& status) {
  TString stream;
  deserializeSettingsStream({compressed, path, params, sha, fileSystem, calculate, feedback}, stream, status);
  if (status.isFailure()) return;
  // Cleared only once the stream has been read, so a failed read leaves both as they were.
  m_texts.removeAll();
  m_transfers.removeAll();
  CFieldReader reader(stream);
  readFields(*this, reader);
  status.clear();
}

void CServerSessings::credentialForUser(const TString& user, TString& credential, EErrorCode& status) {
  CTyLockGuard guard(m_lock);
  const TString* digest = m_users.lookup(user.c_str());
  if (!digest) {
    status.setFailuref("there is no user %s on this server", user.c_str());
    return;
  }
  // The digest follows the name with no separator: user "anna" with digest "9f" gives "anna9f".
  credential = user + *digest;
  status.clear();
}

void CServerSessings::checkAccount(const TString& user, uid_t uid, EErrorCode& status) {
  status.clear();
  // Root may log in as any user, even one without a recorded owner.
  if (uid == 0) return;
  CTyLockGuard guard(m_lock);
  const TString* owner = m_userOwners.lookup(user.c_str());
  // Owners are stored as decimal text. Text that does not start with a number parses to 0, which
  // cannot match here because uid 0 has already returned.
  if (!owner || std::strtoull(owner->c_str(), nullptr, 10) != uid)
    status.setFailuref("the account %u may not log in as %s", static_cast<unsigned>(uid), user.c_str());
}

bool CServerSessings::ownsUser(uid_t uid) {
  CTyLockGuard guard(m_lock);
  for (const auto& entry : m_userOwners) {
    if (std::strtoull(entry.m_value.c_str(), nullptr, 10) == uid) return true;
  }
  return false;
}

// False also comes back when the node could not be examined, so the caller must look at status
// before it uses the answer.
bool CServerSessings::untrustedFile(EErrorCode& status) {
  status.clear();
  TString location = m_location;
  if (!normalizeStoragePath(location)) return false;  // the template's load reports it
  SNode node;
  bool exists = false;
  m_fileSystem->statNode(location, node, exists, status);
  if (status.isFailure() || !exists) return false;

  const char* reason = nullptr;
  if (node.type == node_link) {
    reason = "it is a symbolic link";
  } else if (node.type == node_file) {
    SAttributes attributes;
    m_fileSystem->getAttr(location, attributes, status);
    if (status.isFailure()) return false;
    const TString* mode = attributes.attributes.lookup("attr_mode");
    const TString* owner = attributes.attributes.lookup("attr_owner");
    // The mode is decimal text and 022 is octal, the write bits of group and others. Mode 0644
    // arrives as "420" and passes; 0664 arrives as "436", keeps the group bit and is refused.
    if (mode && (atoi(mode->c_str()) & 022) != 0) {
      reason = "other users can change it";
    } else if (owner && static_cast<uid_t>(atoll(owner->c_str())) != geteuid()) {
      reason = "it belongs to another user";
    }
  }
  // A node that is neither link nor file, such as a folder, gets no reason here and is left to the
  // template's load.
  if (!reason) return false;
  if (m_feedback)
    m_feedback->messagef(kLevelAlways, "server settings %s are ignored, %s: new keys are made and no user is known",
                         location.c_str(), reason);
  return true;
}

void CServerSessings::writeFile(EErrorCode& status) {
  if (!normalizeStoragePath(m_location)) {
    status.setFailuref("cannot save settings %s, not a valid path", m_location.c_str());
    return;
  }
  makeSureFolderExists(m_fileSystem, parentFolder(m_location), status);
  if (status.isFailure()) return;

  // The new file is written where only this process can reach it, then moved into place.
  std::string privateFolder = std::string(m_location.c_str()) + ".XXXXXX";
  // Made beside the settings file, so the rename normally stays within one file system.
  if (int error = platform::mkdtempAnyX(privateFolder.data())) {
    status.setErrno(errnoMessage("cannot save settings %s, cannot create a private folder", error, m_location.c_str()),
                    error);
    return;
  }
  const TString folder(privateFolder.c_str());
  const TString target = folder + "/server.settings";

  SEncryptionParams params;
  params.counterMode = 1;
  SSha256 sha;
  serialize(false, target, params, sha, m_fileSystem, m_calculate, m_feedback, status, false, true);
  if (status.isSuccess()) {
    SAttributes privateMode;
    // Stored as "384", the decimal form untrustedFile parses. It is set before the rename, so the
    // file does not appear under its final name with a wider mode.
    privateMode.attributes["attr_mode"] = TString("%i", 0600);
    m_fileSystem->setAttr(target, privateMode, status);
  }
  if (status.isSuccess()) m_fileSystem->renameNode(target, m_location, status);
  // Flushed after the rename, because the new folder entry could otherwise be lost in a crash.
  if (status.isSuccess()) m_fileSystem->flushFolder(parentFolder(m_location), status);

  // Takes the results of the clean-up, so the failure that status already holds is not
  // overwritten.
  EErrorCode scratch;
  if (status.isFailure()) m_fileSystem->deleteFile(target, false, scratch);
  m_fileSystem->deleteNode(folder, false, scratch);
}
