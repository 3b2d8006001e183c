// Writes one backup job into this computer's job list ("jobs.settings" through CBackupList): the job
// backs up one source folder to a local storage folder and is due at once. A storage password goes to
// the user's keychain under the storage description's path, never into the job list.
//
// Threads: the main thread of a process that runs no job.
#pragma once

#include "foundation/EErrorCode.h"
#include "foundation/TString.h"

class CApplicationFeedback;

struct SJobSetup {
  TString m_name;         // the job's name; a job of that name is changed, else one is added
  TString m_source;       // absolute path of the folder to back up
  TString m_storage;      // absolute path of the local storage folder (made with its ".computer")
  TString m_password;     // empty: a storage without encryption
  int32_t m_threads = 4;  // worker threads of the job's runs
};

// The job of `setup` in the process's job list, saved. A list holding only the untouched "New backup"
// that a first load adds has that job renamed instead of a second one added. Failures: the list cannot
// be loaded or saved, the storage folder cannot be made, a path is not absolute. The keychain is the
// application's (`keychain` stores the password).
void setUpJob(const SJobSetup& setup, CApplicationFeedback& keychain, EErrorCode& status);

// The name under which the storage's password is kept in the keychain.
TString keychainNameOfStorage(const TString& storage);
