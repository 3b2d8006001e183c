// The helper daemon's persistent configuration, "/Users/Shared/tessaly/server.settings": the users
// who may log in with the SHA-256 digests of their passwords, the server's RSA key pair, its name,
// the remote-access flag, the copy transfers of the status page, and two values it only carries.
//
// The file is the plain settings-file frame (filesystem/TSettingsFile.h) with the fields 'a' users,
// 'b' name, 'c' private key, 'd' public key, 'e' remote access, 'f' texts, 'g' random bytes,
// 'r' transfers (daemon/STransfer.h), 'h' the owners of the users: the account (uid as decimal
// text) that handed each user over, and 'i' the connections one account may hold before they log
// in (daemon/CSessionSlots.h); readers that do not know a field pass it by. It holds the private key and password-equivalent digests, so:
//   - save writes it with mode 0600 inside a fresh private folder (mode 0700, unique name) beside it
//     and then renames it over the old file: nobody else can read, replace or redirect the new file
//     while it is written, and the old one stays whole when the save fails;
//   - load ignores a file that is a symbolic link, is writable by group or others, or is owned by
//     another user than the daemon's: one log line, and it is treated as missing (new keys, no users;
//     the completion's save replaces it).
//
// Threads: the daemon's one object is shared by every session and service thread. m_lock (recursive)
// guards every member; load and save take it themselves, and a caller that holds it may call them.
#pragma once

#include <sys/types.h>

#include <cstdint>

#include "daemon/STransfer.h"
#include "filesystem/TSettingsFile.h"
#include "foundation/CTyCriticalSection.h"
#include "foundation/map.h"

class CServerSessings : public TSettingsFile<CServerSessings> {
 public:
  // The services are not owned and must outlive the object. Everything starts empty, remote access off.
  CServerSessings(const TString& location, CBaseFileSystem* fileSystem, COperationFeedback* feedback,
                  CCalculate* calculate);

  template <class TVisitor>
  void fieldList(TVisitor& visit) {
    visit('a', m_users);
    visit('b', m_serverName);
    visit('c', m_privateKey);
    visit('d', m_publicKey);
    visit('e', m_bremoteAccess);
    visit('f', m_texts);
    visit('g', m_randomBytes);
    visit('r', m_transfers);
    visit('h', m_userOwners);
    visit('i', m_connectionsBeforeLogin);
  }

  // Empties the users, reads the file and completes what is missing: the computer's name (not saved
  // by itself), a new key pair and 32 random bytes (each saved at once). Failures of reading carry
  // "cannot load CServerSessings, "; those of the key, the random bytes and the completion's save
  // arrive unchanged. The members read so far stay.
  void load(EErrorCode& status) override;

  // Writes the file as described above. Failures carry "cannot save CServerSessings, "; the members
  // keep their values and the old file stays as it was.
  void save(EErrorCode& status) override;

  // The fields of a read file apply as the file format wants: the texts and transfers are emptied
  // first (a file without them has none), every other field replaces its member when present.
  void deserialize(bool compressed, const TString& path, const SEncryptionParams& params, SSha256& sha,
                   CBaseFileSystem* fileSystem, CCalculate* calculate, COperationFeedback* feedback,
                   EErrorCode& status) override;

  // The login credential of a user: the name followed by the stored digest. A name without an entry
  // fails with "there is no user %s on this server" (credential unchanged).
  void credentialForUser(const TString& user, TString& credential, EErrorCode& status);

  // Whether the account `uid` of this computer may log in as `user`: root always, another account
  // only when it is recorded as the one that handed the user over. Refused: "the account %u may not
  // log in as %s".
  void checkAccount(const TString& user, uid_t uid, EErrorCode& status);
  // Whether the account `uid` is recorded as the one that handed over some user.
  bool ownsUser(uid_t uid);

  CTyCriticalSection m_lock;
  map<TString, TString> m_users;  // user name -> SHA-256 of the password, 32 raw bytes
  TString m_serverName;
  TString m_privateKey;           // PEM, PKCS #1, unencrypted
  TString m_publicKey;            // PEM, PKCS #1 public key
  array<TString> m_texts;         // carried between file and memory only
  TString m_randomBytes;          // 32 secure random bytes made once; carried only
  TTransferList m_transfers;      // the status page's copy transfers, in creation order
  map<TString, TString> m_userOwners;  // user name -> uid (decimal text) of the account that added it
  bool m_bremoteAccess = false;   // other computers may use the daemon
  int32_t m_connectionsBeforeLogin = 8;  // per account of this computer, root and owners of users apart

 private:
  // True when the file at the location exists but must not be trusted (logged). A failure of the
  // checks themselves fills status.
  bool untrustedFile(EErrorCode& status);
  // The save itself, without the lock and the prefix.
  void writeFile(EErrorCode& status);
};
