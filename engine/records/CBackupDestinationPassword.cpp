// The password check of the storage description.
#include "engine/kit/CBackupOption.h"
#include "engine/kit/IStoragePasswords.h"
#include "engine/format/storageflags.h"
#include "engine/records/CBackupDestination.h"
#include "engine/format/encryptionticket.h"
#include "foundation/COperationFeedback.h"
#include "foundation/crypto.h"
#include "foundation/messagelevels.h"

void CBackupDestination::checkPassword(const TString& name, CBackupOption& options, COperationFeedback* feedback,
                                       IStoragePasswords* application, EErrorCode& status) {
  if (!feedback) feedback = &g_defaultFeedback;
  if (options.m_encryptionPassword.isEmpty() && application) {
    TString kept;
    if (application->keychainPassword(name, kept)) options.m_encryptionPassword = kept;
  }
  if (options.m_encryptionPassword.isEmpty()) {
    options.m_encryptionKey = TString();
  } else {
    aesKeyFromPassword(options.m_encryptionPassword, options.m_encryptionKey, status);
    if (status.isFailure()) return;
  }

  if (m_encryptionTicket.isEmpty()) {
    // The ticket is built in a local and assigned only on success, so a failure leaves the record
    // without one and the next call starts over here.
    TString ticket;
    makeEncryptionTicket(options.m_encryptionKey, ticket, status);
    if (status.isFailure()) return;
    m_encryptionTicket = ticket;
    if (application) application->storeKeychainPassword(name, options.m_encryptionPassword);
    if (options.m_brandomNames) m_namespaceMode = ns_randomnames;
    status.clear();
    return;
  }

  bool proves = false;
  ticketProvesKey(m_encryptionTicket, options.m_encryptionKey, proves, status);
  if (status.isFailure()) return;
  if (proves) {
    status.clear();
    return;
  }
  // The given key failed, so the empty key is tried before anyone is asked: if it proves itself,
  // the storage is unencrypted and another password would not help.
  ticketProvesKey(m_encryptionTicket, TString(), proves, status);
  if (status.isFailure()) return;
  if (proves) {
    options.m_encryptionKey = TString();
    feedback->messagef(kLevelDetail, "password was provided for unencrypted backup storage, password ignored");
    status.clear();
    return;
  }

  // A stop ends the questions: at shutdown nobody answers them.
  for (;;) {
    if (feedback->checkStop(status)) return;
    // Each request starts from the last text tried. Without an application nobody can be asked,
    // and the check ends like a cancelled request.
    TString answer = options.m_encryptionPassword;
    if (!application || !application->requestStoragePassword(name, answer)) {
      status.setFailure("password is not valid for this backup storage");
      return;
    }
    // A new key each round, so an empty answer is tested as the empty key and not as the key of
    // the previous answer.
    TString key;
    if (!answer.isEmpty()) {
      aesKeyFromPassword(answer, key, status);
      if (status.isFailure()) return;
    }
    ticketProvesKey(m_encryptionTicket, key, proves, status);
    if (status.isFailure()) return;
    // Kept even when rejected, since the next round offers it again; the keychain gets an answer
    // only after it has proved itself.
    options.m_encryptionPassword = answer;
    if (proves) {
      options.m_encryptionKey = key;
      application->storeKeychainPassword(name, answer);
      status.clear();
      return;
    }
  }
}
