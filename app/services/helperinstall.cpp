/*
 * Replaces the helper daemon through an authorization: the old job is unloaded, its files are
 * deleted, this account's user is stored, the new job is blessed and the user is then sent to the
 * running daemon. The file holds both ends of the privileged deletion: runPrivilegedTool starts
 * this same program as root, uninstallHelperFromCommandLine does the work there, and the printed
 * text is the answer that judgePrivilegedOutput turns back into a status. The operations borrow
 * one authorization through `place`, so a caller can chain several of them on a single request.
 * Each step runs only if the one before it succeeded.
 */
#include "app/services/helperinstall.h"

#include <cstdio>
#include <cstring>

#include "filesystem/CAppSettings.h"
#include "filesystem/CLocalFileSystem.h"
#include "filesystem/CLocalServerSettings.h"
#include "foundation/CSystemConsoleFeedback.h"
#include "foundation/IUiPort.h"
#include "foundation/crypto.h"
#include "protocol/CHelperToolNetworkConnections.h"
#include "platform/authorization.h"
#include "platform/bundle.h"
#include "platform/jobmanager.h"
#include "platform/paths.h"
#include "platform/sleep.h"

const char* const kHelperLabel = "com.tessaly.wardend";
const char* const kHelperJobFile = "/Library/LaunchDaemons/com.tessaly.wardend.plist";
const char* const kHelperExecutable = "/Library/PrivilegedHelperTools/com.tessaly.wardend";
const char* const kUninstallHelperSwitch = "-uninstall-helper";
// Printed by the root run and searched for by the process that started it, so neither marker may
// be contained in the other.
const char* const kUninstallHelperOk = "uninstall-helper-ok";
const char* const kUninstallHelperError = "uninstall-helper-error:";

namespace {

const char* const kRemovePrevious = "cannot remove previous version wardend:";

// Consulted only when a new authorization has to be made; a place that is already filled bypasses
// it.
TAuthorizationCreator g_creator = nullptr;

}  // namespace

void setAuthorizationCreator(TAuthorizationCreator creator) { g_creator = creator; }

void removeHelperFiles(EErrorCode& status) {
  CLocalFileSystem fileSystem;
  // The job file goes first, so a failure between the two deletions leaves an executable without a
  // job, not a job that names a missing program.
  for (const char* fixed : {kHelperJobFile, kHelperExecutable}) {
    fileSystem.deleteNode(TString(platform::resolveFixedPath(fixed).c_str()), false, status);
    if (status.isFailure()) {
      status.addPrefix("cannot remove helper tool, ");
      return;
    }
  }
  status.clear();
}

void uninstallHelperFromCommandLine() {
  EErrorCode status;
  removeHelperFiles(status);
  if (status.isSuccess())
    std::fputs(kUninstallHelperOk, stdout);
  else
    std::printf("%s %s\n", kUninstallHelperError, status.m_message.c_str());
  // Standard output is fully buffered when it is not a terminal; the flush hands the marker over
  // now, whatever way the process ends afterwards.
  std::fflush(stdout);
}

void judgePrivilegedOutput(const std::string& output, EErrorCode& status) {
  // The error marker is looked for first and anywhere in the text, so output that holds both
  // markers counts as a failure and other output ahead of a marker does no harm.
  const size_t error = output.find(kUninstallHelperError);
  if (error != std::string::npos) {
    // Everything behind the marker is kept: "uninstall-helper-error: busy\n" gives " busy\n", with
    // its blank and line end.
    const std::string rest = output.substr(error + std::strlen(kUninstallHelperError));
    status.setFailuref("%s %s", kRemovePrevious, rest.c_str());
  } else if (output.find(kUninstallHelperOk) != std::string::npos) {
    status.clear();
  } else {
    // Neither marker was printed, as when the run ended or was killed early; empty output lands
    // here too.
    status.setFailuref("%s %s (crash)", kRemovePrevious, output.c_str());
  }
}

void runPrivilegedTool(platform::CAuthorization& authorization, EErrorCode& status, int timeoutSeconds) {
  const std::string program = platform::mainBundle().executablePath;
  platform::SPrivilegedRun run;
  platform::SJobError error;
  // False covers a run that could not be made; a deletion that failed inside the run shows only in
  // run.output.
  if (!authorization.execute(program, {kUninstallHelperSwitch}, timeoutSeconds, run, error)) {
    status.setFailuref("%s %s", kRemovePrevious, error.description.c_str());
    return;
  }
  judgePrivilegedOutput(run.output, status);
}

void takeAuthorization(std::unique_ptr<platform::CAuthorization>* place,
                       std::unique_ptr<platform::CAuthorization>& own, platform::CAuthorization*& use,
                       EErrorCode& status) {
  use = nullptr;
  if (place && *place) {
    use = place->get();
    status.clear();
    return;
  }
  // Binding the reference here decides the ownership: a new authorization is stored directly with
  // the caller or in `own`, and the code below need not tell them apart.
  std::unique_ptr<platform::CAuthorization>& target = place ? *place : own;
  std::string reason;
  const int result = g_creator ? g_creator(target, reason) : platform::CAuthorization::create(target, reason);
  if (result != platform::kAuthorizationSuccess || !target) {
    // Empties the place after a refusal, so that a later operation given the same place asks
    // again.
    target.reset();
    status.setFailure("cannot get authorization rights");
    return;
  }
  use = target.get();
  status.clear();
}

namespace {

// Takes the authorization as takeAuthorization does, unloads the helper's job (one not loaded is no
// failure) and runs the privileged removal of its files. The authorization to go on with, or null
// with the status saying why.
platform::CAuthorization* removeLoadedJob(std::unique_ptr<platform::CAuthorization>* place,
                                          std::unique_ptr<platform::CAuthorization>& own, EErrorCode& status) {
  platform::CAuthorization* authorization = nullptr;
  takeAuthorization(place, own, authorization, status);
  if (status.isFailure()) return nullptr;

  platform::SJobError error;
  // Unloading comes before the file removal so that the daemon is stopped when its files go. A job
  // that is not loaded is an ordinary case: restoreConfiguration calls removeHelperJob and later
  // blessHelperTool, which then finds nothing to unload.
  if (!authorization->remove(kHelperLabel, true, error) && error.code != platform::kJobErrorNotLoaded) {
    SCFError cfError{error.code, error.description.c_str()};
    status.setFailure(cfErrorMessage("%s", &cfError, kRemovePrevious));
    return nullptr;
  }
  runPrivilegedTool(*authorization, status);
  return status.isFailure() ? nullptr : authorization;
}

}  // namespace

void removeHelperJob(EErrorCode& status, std::unique_ptr<platform::CAuthorization>* place) {
  std::unique_ptr<platform::CAuthorization> own;  // freed on every way out when no place was given
  platform::CAuthorization* authorization = removeLoadedJob(place, own, status);
  if (!authorization) return;
  status.clear();
}

void restoreHelperSettings(const std::string& settings, EErrorCode& status,
                           std::unique_ptr<platform::CAuthorization>* place) {
  std::unique_ptr<platform::CAuthorization> own;  // freed on every way out when no place was given
  platform::CAuthorization* authorization = nullptr;
  takeAuthorization(place, own, authorization, status);
  if (status.isFailure()) return;
  platform::SJobError error;
  // The bundle's path is passed because, after removeHelperJob, the installed executable is gone.
  if (!authorization->restoreSettings(kHelperLabel, platform::mainBundle().path, settings, error)) {
    SCFError cfError{error.code, error.description.c_str()};
    status.setFailure(cfErrorMessage("%s", &cfError, "cannot restore the helper tool's settings:"));
    return;
  }
  status.clear();
}

namespace {

// "cannot install wardend: (<description>)", as the job manager's failures read.
void installFailure(const platform::SJobError& error, EErrorCode& status) {
  SCFError cfError{error.code, error.description.c_str()};
  status.setFailure(cfErrorMessage("%s", &cfError, "cannot install wardend:"));
}

}  // namespace

void sendLocalUser(const CLocalServerSettings& credentials, EErrorCode& status) {
  map<TString, TString> users;
  users[credentials.m_userName] = credentials.m_password;
  CSystemConsoleFeedback feedback;
  CZvfNetworkConnections pool;
  pool.m_feedback = &feedback;
  pool.m_port = platform::fixedPort(5642);
  pool.m_blocalHelper = true;
  for (int attempt = 1; attempt <= kUsersListAttempts; ++attempt) {
    // The sleep comes first because the daemon has only just been started and may not be listening
    // yet. Ten failed attempts therefore take at least ten seconds.
    platform::sleepSeconds(1);
    // Drops the previous attempt's failure, so the status left at the end describes the last
    // attempt alone.
    status.clear();
    sendUsersList(pool, "127.0.0.1", users, status);
    if (status.isSuccess()) {
      status.clear();
      break;
    }
    status.addPrefix("cannot provide list of users, ");
    EErrorCode ignored;
    pool.closeThreadSession(ignored);  // the next attempt connects anew
  }
  EErrorCode ignored;
  // Closing has a status of its own, so trouble here cannot replace the outcome of the attempts.
  pool.closeSessions(ignored);
}

void blessHelperTool(EErrorCode& status, std::unique_ptr<platform::CAuthorization>* place) {
  CLocalServerSettings credentials;
  status.clear();
  credentials.load(status);
  if (status.isFailure()) return;
  // Credentials that were just made must be on disk before the daemon learns them; otherwise it
  // could hold a user whose password this account has lost.
  credentials.save(status);
  if (status.isFailure()) return;

  std::unique_ptr<platform::CAuthorization> own;  // freed on every way out when no place was given
  // The pointer is borrowed from `place` or `own`, so it must not be used after own.reset() below.
  platform::CAuthorization* authorization = removeLoadedJob(place, own, status);
  if (!authorization) return;

  platform::SJobError error;
  const std::string bundle = platform::mainBundle().path;
  TString digest;
  sha256Buffer(credentials.m_password.data(), static_cast<uint32_t>(credentials.m_password.length()), digest, status);
  if (status.isFailure()) return;
  // Must come before bless, which starts the daemon. The broker gets the password's digest, not
  // the password, and the explicit length keeps the digest whole even if it holds a zero byte.
  const bool added = authorization->addUser(kHelperLabel, bundle, credentials.m_userName.c_str(),
                                            std::string(digest.data(), static_cast<size_t>(digest.length())), error);
  if (!added) {
    installFailure(error, status);
    return;
  }
  if (!authorization->bless(kHelperLabel, bundle, error)) {
    installFailure(error, status);
    return;
  }
  // The authorization has no further use, and sendLocalUser may wait for many seconds. With a
  // caller's place `own` is empty and this does nothing.
  own.reset();

  sendLocalUser(credentials, status);
  if (status.isFailure()) {
    // The prefixes stack: "cannot install helper tool, cannot provide list of users, <message>".
    status.addPrefix("cannot install helper tool, ");
    return;
  }
  status.clear();
}

bool installHelperTool(CAppSettings& settings, IUiPort* port) {
  EErrorCode status;
  blessHelperTool(status);
  if (status.isSuccess()) {
    settings.m_localServerInstalled = true;
    // The result stays true whatever the saving does, since the daemon is installed by then.
    settings.saveSettings(port);
    return true;
  }
  (port ? port : consoleUiPort())
      ->showMessage("cannot install helper tool", TString("cannot helper tool, error: %s", status.m_message.c_str()));
  return false;
}
