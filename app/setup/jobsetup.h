// Writes one backup job into this computer's job list ("jobs.settings" through CBackupList): the job
// backs up one source folder to a local storage folder or a server's storage URL and is due at once.
// A storage password goes to the user's keychain under the storage description's path, never into the
// job list; the server's login goes into the list's storage entry (the list is written 0600).
//
// Threads: the main thread of a process that runs no job.
#pragma once

#include <string>

#include "foundation/EErrorCode.h"
#include "foundation/TString.h"

class CApplicationFeedback;

struct SJobSetup {
  TString m_name;         // the job's name; a job of that name is changed, else one is added
  TString m_source;       // absolute path of the folder to back up
  TString m_storage;      // absolute path of the local storage folder (made with its ".computer"),
                          // or a storage URL ("ftp://host:port/path"), made by the first backup
  TString m_user;         // the server's login name (empty for a local folder)
  TString m_serverPassword;  // the server's login password, or "usekey://<key file>"
  TString m_password;     // encryption password; empty: a storage without encryption
  int32_t m_threads = 4;  // worker threads of the job's runs
  bool m_zipPacks = false;  // small files and folders are stored in zip packs
};

// Reads tessaly-setup's options ("--name <job> --source <folder> --storage <folder or URL> [--user
// <name>] [--key <private key file>] [--threads <n>] [--zip-packs yes|no]", the name "Sample" when none
// is given) into `setup`, the key file into `key` (withKey tells whether one was given). False, with the
// reason in `error`, for an unknown option, an option without its value, a thread count that is not a
// whole number from 1 to 64, a --zip-packs other than yes or no, or a missing source or storage;
// `setup` is then partly filled.
bool parseJobSetup(int argc, const char* const* argv, SJobSetup& setup, TString& key, bool& withKey,
                   std::string& error);

// The job of `setup` in the process's job list, saved. A list holding only the untouched "New backup"
// that a first load adds has that job renamed instead of a second one added. A job that named another
// storage before moves to this one, and the entry of its former storage goes when no other job names
// it (a server started again at another port). Failures: the list cannot be loaded or saved, the
// storage folder cannot be made, the source is not absolute or is not an existing folder ("source
// folder %s does not exist" / "is not a folder"), the storage is neither absolute nor a URL. The keychain is the
// application's (`keychain` stores the password). The storage folders it makes are 0700; a local
// storage folder that was there already and is open to other accounts gets the warning of
// storageAccessWarning in `warning` (when given; else "").
void setUpJob(const SJobSetup& setup, CApplicationFeedback& keychain, EErrorCode& status, TString* warning = nullptr);

// Turns the storage a user typed into the job's location, as the program reads one: tidied by
// normalizeStoragePath; a URL of a kind this program serves (its back-ends registered before, as
// registerStorageKinds does) rebuilt from its scheme, server and path, a user name typed in front of
// the server ("ftp://anna@host/b") moved into m_user. Failures leave `setup` unchanged: a relative or
// empty text, a URL without a server, a kind no registered back-end serves (the factory's message), a
// password inside the URL ("user:password@"; it belongs in the environment, never on a command line;
// the message leaves the URL out), and a user name in the URL beside another one in m_user.
void prepareStorageLocation(SJobSetup& setup, EErrorCode& status);

// The name under which the storage's password is kept in the keychain.
TString keychainNameOfStorage(const TString& storage);
