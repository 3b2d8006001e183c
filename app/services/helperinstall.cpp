#include "app/services/helperinstall.h"

#include <cstdio>
#include <cstring>

#include "filesystem/CLocalFileSystem.h"
#include "platform/authorization.h"
#include "platform/bundle.h"
#include "platform/jobmanager.h"
#include "platform/paths.h"

const char* const kHelperLabel = "com.tessaly.wardend";
const char* const kHelperJobFile = "/Library/LaunchDaemons/com.tessaly.wardend.plist";
const char* const kHelperExecutable = "/Library/PrivilegedHelperTools/com.tessaly.wardend";
const char* const kUninstallHelperSwitch = "-uninstall-helper";
const char* const kUninstallHelperOk = "uninstall-helper-ok";
const char* const kUninstallHelperError = "uninstall-helper-error:";

namespace {

const char* const kRemovePrevious = "cannot remove previous version wardend:";

TAuthorizationCreator g_creator = nullptr;

}  // namespace

void setAuthorizationCreator(TAuthorizationCreator creator) { g_creator = creator; }

void removeHelperFiles(EErrorCode& status) {
  CLocalFileSystem fileSystem;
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
  std::fflush(stdout);
}

void judgePrivilegedOutput(const std::string& output, EErrorCode& status) {
  const size_t error = output.find(kUninstallHelperError);
  if (error != std::string::npos) {
    const std::string rest = output.substr(error + std::strlen(kUninstallHelperError));
    status.setFailuref("%s %s", kRemovePrevious, rest.c_str());
  } else if (output.find(kUninstallHelperOk) != std::string::npos) {
    status.clear();
  } else {
    status.setFailuref("%s %s (crash)", kRemovePrevious, output.c_str());
  }
}

void runPrivilegedTool(platform::CAuthorization& authorization, EErrorCode& status, int timeoutSeconds) {
  const std::string program = platform::mainBundle().executablePath;
  platform::SPrivilegedRun run;
  platform::SJobError error;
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
  std::unique_ptr<platform::CAuthorization>& target = place ? *place : own;
  std::string reason;
  const int result = g_creator ? g_creator(target, reason) : platform::CAuthorization::create(target, reason);
  if (result != platform::kAuthorizationSuccess || !target) {
    target.reset();
    status.setFailure("cannot get authorization rights");
    return;
  }
  use = target.get();
  status.clear();
}

void removeHelperJob(EErrorCode& status, std::unique_ptr<platform::CAuthorization>* place) {
  std::unique_ptr<platform::CAuthorization> own;  // freed on every way out when no place was given
  platform::CAuthorization* authorization = nullptr;
  takeAuthorization(place, own, authorization, status);
  if (status.isFailure()) return;

  platform::SJobError error;
  if (!authorization->remove(kHelperLabel, true, error) && error.code != platform::kJobErrorNotLoaded) {
    SCFError cfError{error.code, error.description.c_str()};
    status.setFailure(cfErrorMessage("%s", &cfError, kRemovePrevious));
    return;
  }
  runPrivilegedTool(*authorization, status);
  if (status.isFailure()) return;
  status.clear();
}
