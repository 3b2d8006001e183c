/*
 * Turns command-line options into one backup job and writes it into the computer's job list.
 * parseJobSetup fills the setup record, prepareStorageLocation rewrites its storage and login into
 * the form the list keeps, and setUpJob checks the folders, edits the loaded list and saves it as
 * its last step. The order counts: setUpJob compares storage URLs byte for byte, so an untidied
 * spelling would get a storage entry of its own. Problems are reported through the error text or
 * the status, and each step stops at the first one.
 */
#include "app/setup/jobsetup.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include <memory>

#include "engine/jobs/CApplicationFeedback.h"
#include "engine/jobs/CBackupList.h"
#include "engine/runs/runpreparation.h"
#include "filesystem/CBaseFileSystem.h"
#include "filesystem/CUnixFileSystem.h"
#include "filesystem/createFileSystem.h"
#include "foundation/CStorageLocation.h"
#include "foundation/pathutil.h"
#include "foundation/storageurl.h"

namespace {

// The storage path with the links on its way resolved: the longest part of it that exists is resolved,
// what does not exist yet is kept as typed below it. A backup flushes its storage's folders without
// following links, so a storage named through a link would fail every backup ("cannot flush folder …
// Not a directory"); resolved once here, the job list names the real folder.
std::string withLinksResolved(const std::string& path) {
  // Climbs from the full path until a part resolves, collecting the missing names in `rest`. With
  // "/link" pointing to "/data" and nothing below it yet, "/link/a/b" fails twice, then "/link"
  // gives "/data" and the answer is "/data/a/b".
  std::string existing = path;
  std::string rest;
  while (!existing.empty()) {
    char* real = ::realpath(existing.c_str(), nullptr);
    if (real) {
      std::string resolved(real);
      std::free(real);
      if (rest.empty()) return resolved;
      // A link can resolve to "/" itself; joining with another slash would then give "//a".
      return resolved == "/" ? "/" + rest : resolved + "/" + rest;
    }
    // Only a missing part sends the walk one level up. Any other error, such as a refused
    // permission or a loop of links, keeps the path as typed, because a resolved parent would hide
    // where that part leads.
    if (errno != ENOENT && errno != ENOTDIR) return path;
    const size_t slash = existing.rfind('/');
    if (slash == std::string::npos || slash == 0) return path;
    rest = rest.empty() ? existing.substr(slash + 1) : existing.substr(slash + 1) + "/" + rest;
    existing.resize(slash);
  }
  return path;
}

// Makes every folder on the way, as "mkdir -p" does: "/a/b" gives the prefixes "/a" and "/a/b".
// Starting at 1 skips the empty prefix before the leading slash, and folders already there keep
// their mode.
bool makeFolders(const std::string& path) {
  for (size_t at = 1; at <= path.size(); ++at) {
    if (at != path.size() && path[at] != '/') continue;
    const std::string prefix = path.substr(0, at);
    // Only the backed-up account may read a storage, and the folders on the way to it are made alike.
    if (::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  // mkdir answers EEXIST for a plain file too, so the end of the path is checked to be a folder.
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Removes the storage entry of `url` when no job of the list names it any more.
void dropUnusedStorage(CBackupList& list, const TString& url) {
  // The job being moved must already carry its new URL, or it would itself count as a user of the
  // old storage.
  for (CBackupOutward& job : list.m_jobs) {
    if (job.m_storageUrl.equalBytes(url)) return;
  }
  auto& storages = list.m_storages.m_storages;
  for (auto* node = storages.head(); node; node = node->m_pNext) {
    if (node->m_element.m_url.equalBytes(url)) {
      storages.removeAt(node);
      return;
    }
  }
}

}  // namespace

bool parseJobSetup(int argc, const char* const* argv, SJobSetup& setup, TString& key, bool& withKey,
                   std::string& error) {
  constexpr int kMostThreads = 64;
  setup.m_name = TString("Sample");
  withKey = false;
  // Options and values are read in pairs, so the word after an option is its value even if it
  // starts with "--". A repeated option takes its last value.
  for (int i = 1; i < argc; i += 2) {
    const std::string option = argv[i];
    if (option != "--name" && option != "--source" && option != "--storage" && option != "--threads" &&
        option != "--user" && option != "--key" && option != "--zip-packs") {
      error = "unknown option " + option;
      return false;
    }
    if (i + 1 >= argc || argv[i + 1][0] == '\0') {
      error = "option " + option + " needs a value";
      return false;
    }
    const char* value = argv[i + 1];
    if (option == "--name") setup.m_name = TString(value);
    else if (option == "--source") setup.m_source = TString(value);
    else if (option == "--storage") setup.m_storage = TString(value);
    else if (option == "--user") setup.m_user = TString(value);
    else if (option == "--zip-packs") {
      if (std::strcmp(value, "yes") != 0 && std::strcmp(value, "no") != 0) {
        error = std::string("--zip-packs takes yes or no, not ") + value;
        return false;
      }
      setup.m_zipPacks = std::strcmp(value, "yes") == 0;
    } else if (option == "--key") {
      key = TString(value);
      withKey = true;
    } else {
      // strtol reports overflow only through errno, which must therefore be cleared first. "4x"
      // stops at the "x" and is refused by the end check, "0" and "65" by the range; what passes
      // fits the 32-bit field.
      char* end = nullptr;
      errno = 0;
      const long threads = std::strtol(value, &end, 10);
      if (errno != 0 || *end != '\0' || threads < 1 || threads > kMostThreads) {
        error = std::string("--threads takes a whole number from 1 to ") + std::to_string(kMostThreads) + ", not " +
                value;
        return false;
      }
      setup.m_threads = static_cast<int32_t>(threads);
    }
  }
  if (setup.m_source.isEmpty() || setup.m_storage.isEmpty()) {
    error = "both --source and --storage are needed";
    return false;
  }
  return true;
}

void prepareStorageLocation(SJobSetup& setup, EErrorCode& status) {
  status.clear();
  // Work goes on in local copies, and `setup` is written only once nothing can fail any more.
  TString location = setup.m_storage;
  if (!normalizeStoragePath(location)) {
    status.setFailuref("cannot set up backup %s, the storage must be an absolute path or a URL", setup.m_name.c_str());
    return;
  }
  const TString scheme = urlScheme(location);
  if (scheme.isEmpty()) {
    setup.m_storage = TString(withLinksResolved(location.c_str()).c_str());
    return;
  }
  // One parse gives the parts; a location that does not parse fails with its reason (never the login).
  EErrorCode parsed;
  const CStorageLocation typed = CStorageLocation::parse(location, parsed);
  if (parsed.isFailure()) {
    status = parsed;
    status.addPrefix("cannot set up backup, ");
    return;
  }
  // The user information is what the root holds between the scheme and the server part's "@".
  const int32_t loginEnd = typed.root().length() - typed.server().length() - 1;
  const TString login = loginEnd > scheme.length() ? typed.root().mid(scheme.length(), loginEnd - scheme.length())
                                                   : TString();
  TString user = setup.m_user;
  if (!login.isEmpty()) {
    // Must come before the comparison below, whose message prints the login and would show the
    // password with it.
    if (login.find(':') >= 0) {
      status.setFailuref("cannot set up backup %s, the storage URL holds a password: give the server's password "
                         "in the environment, never in the URL", setup.m_name.c_str());
      return;
    }
    if (!user.isEmpty() && !user.equalBytes(login)) {
      status.setFailuref("cannot set up backup %s, the storage URL names the user %s and the set-up the user %s",
                         setup.m_name.c_str(), login.c_str(), user.c_str());
      return;
    }
    if (user.isEmpty()) user = login;
  }
  TString path = typed.path();
  if (path == "/") path = TString();
  if (typed.server().isEmpty()) {
    status.setFailuref("cannot set up backup %s, the storage URL %s names no server", setup.m_name.c_str(),
                       (scheme + path).c_str());
    return;
  }
  const TString url = scheme + typed.server() + path;
  // The factory answers which back-end serves the kind; nothing is contacted before the first backup.
  std::unique_ptr<CBaseFileSystem> probe(createFileSystem(CStorageLocation(url), status));
  if (status.isFailure()) {
    status.addPrefix("cannot set up backup, ");
    return;
  }
  setup.m_storage = url;
  setup.m_user = user;
}

TString keychainNameOfStorage(const TString& storage) {
  return appendPath(appendPath(storage, TString(".computer")), TString("backup.destination"));
}

void setUpJob(const SJobSetup& setup, CApplicationFeedback& keychain, EErrorCode& status, TString* warning) {
  status.clear();
  if (warning) *warning = TString();
  const bool local = setup.m_storage.startsWith("/");
  if (!setup.m_source.startsWith("/") || (!local && std::strstr(setup.m_storage.c_str(), "://") == nullptr)) {
    status.setFailuref("cannot set up backup %s, the source must be an absolute path and the storage an "
                       "absolute path or a URL", setup.m_name.c_str());
    return;
  }
  struct stat source;
  const bool found = ::stat(setup.m_source.c_str(), &source) == 0;
  if (!found || !S_ISDIR(source.st_mode)) {
    status.setFailuref("cannot set up backup %s, source folder %s %s", setup.m_name.c_str(), setup.m_source.c_str(),
                       found ? "is not a folder" : "does not exist");
    return;
  }
  const std::string computer = std::string(setup.m_storage.c_str()) + "/.computer";
  struct stat root;
  // Asked before makeFolders: a folder made there is 0700, so only one that existed earlier can
  // need the warning.
  if (local && warning && ::stat(setup.m_storage.c_str(), &root) == 0) {
    std::unique_ptr<CBaseFileSystem> storage(new CUnixFileSystem);
    storage->setup(CStorageLocation(), TString(), TString());
    *warning = storageAccessWarning(*storage, setup.m_storage);
    EErrorCode ignored;
    storage->destroy(ignored);
  }
  if (local && !makeFolders(computer)) {
    status.setFailuref("cannot set up backup %s, cannot make storage folder %s: %s", setup.m_name.c_str(),
                       computer.c_str(), std::strerror(errno));
    return;
  }
  CBackupList* list = CBackupList::instance(status);
  if (status.isFailure()) {
    status.addPrefix("cannot set up backup, ");
    return;
  }
  status.clear();
  CBackupOutward* job = nullptr;
  for (CBackupOutward& candidate : list->m_jobs) {
    if (candidate.m_name.equalBytes(setup.m_name)) job = &candidate;
  }
  // The placeholder is taken over only while it is the sole job and has no storage; a "New backup"
  // that somebody has configured stays, and a job is added beside it.
  if (!job && list->m_jobs.count() == 1) {
    CBackupOutward& only = *list->m_jobs.begin();
    if (only.m_name.equalBytes(TString("New backup")) && only.m_storageUrl.isEmpty()) job = &only;
  }
  if (!job) {
    list->addBackup(setup.m_name, status);
    if (status.isFailure()) return;
    job = list->backupWithName(setup.m_name, status);
    if (!job) return;
  }
  job->m_name = setup.m_name;
  job->m_backupSelection.clear();
  job->m_backupSelection.m_include.addPath(setup.m_source);
  // Remembered before the overwrite, because dropUnusedStorage below needs both the old URL and a
  // job that no longer names it.
  const TString former = job->m_storageUrl;
  job->m_storageUrl = setup.m_storage;
  job->m_threadNumber = setup.m_threads;
  // Bit 0 of the job's flags: small files and folders go into zip packs.
  job->m_jobFlags = setup.m_zipPacks ? (job->m_jobFlags | 1u) : (job->m_jobFlags & ~1u);
  if (!former.isEmpty() && !former.equalBytes(setup.m_storage)) dropUnusedStorage(*list, former);
  CBackupStorage* storage = nullptr;
  for (CBackupStorage& entry : list->m_storages.m_storages) {
    if (entry.m_url.equalBytes(setup.m_storage)) storage = &entry;
  }
  if (!storage) {
    storage = &list->m_storages.m_storages.addTail()->m_element;
    storage->setUrl(setup.m_storage);
  }
  // The entry is found by URL, so this login replaces the one used by other jobs on the same
  // storage, and a set-up without a login empties it.
  storage->m_user = setup.m_user;
  storage->m_password = setup.m_serverPassword;
  {
    // Due at once: no successful backup and no failed attempt on record.
    CTyLockGuard guard(job->m_schedule.m_lock);
    job->m_schedule.m_previousBackupTime = 0;
    job->m_schedule.m_previousAttemptBackupTime = 0;
    // Only a negative period is replaced; a period already set on a changed job is kept.
    if (job->m_schedule.m_schedulePeriod < 0) job->m_schedule.m_schedulePeriod = 1800;
  }
  if (!setup.m_password.isEmpty()) {
    // The keychain answers nothing about a store; reading the entry back proves it.
    const TString name = keychainNameOfStorage(setup.m_storage);
    keychain.storeKeychainPassword(name, setup.m_password);
    TString kept;
    // Returns before the save, so the list is not written for an encrypted storage whose password
    // was not kept.
    if (!keychain.keychainPassword(name, kept) || !kept.equalBytes(setup.m_password)) {
      status.setFailure("cannot set up backup, the storage password could not be kept in the keychain");
      return;
    }
  }
  list->save(status);
  if (status.isFailure()) status.addPrefix("cannot set up backup, ");
}
