// The storage passwords as the application finds them: it asks the user for a storage's password and
// keeps passwords in the user's keychain. The runs' password checks (CBackupDestination::checkPassword)
// reach the application through it; the application's feedback to its jobs
// (engine/jobs/CApplicationFeedback.h) is one.
//
// Threads: called from a job's operation thread; an implementation that reaches the interface hands
// the work to the main thread and waits for requestStoragePassword.
// Ownership: holders keep a plain pointer and never free it.
#pragma once

#include "foundation/TString.h"

class IStoragePasswords {
 public:
  virtual ~IStoragePasswords() = default;
  // Asks the user for the storage's password; false when the user declined.
  virtual bool requestStoragePassword(const TString& storage, TString& password) = 0;
  // Keeps the password in the user's keychain under the name.
  virtual void storeKeychainPassword(const TString& name, const TString& password) = 0;
  // The password kept under the name; false when there is none.
  virtual bool keychainPassword(const TString& name, TString& password) = 0;
};
