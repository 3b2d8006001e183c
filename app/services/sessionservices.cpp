#include "app/services/sessionservices.h"

#include <strings.h>

#include <cerrno>
#include <string>
#include <vector>

#include "app/services/CKeychain.h"
#include "filesystem/CAppSettings.h"
#include "foundation/EErrorCode.h"
#include "foundation/IUiPort.h"
#include "platform/bundle.h"
#include "platform/loginitems.h"
#include "platform/priority.h"

namespace {

// Is the resolved login-item target this application?
bool isThisApplication(const std::string& target, const platform::SBundle& self) {
  platform::SBundle other;
  if (platform::readBundle(target, other)) return !other.identifier.empty() && other.identifier == self.identifier;
  return target == self.path;
}

// How both throttles report a failed call: a refused lowering (EACCES: a process may not take back the
// priority it gave up) only tells a caller that asks that the lower value waits for the next start;
// any other failure, and a refusal nobody asked about, is shown in a box.
void reportThrottleFailure(int error, const char* call, const char* caption, const char* textFormat,
                           bool* restartRequired, IUiPort* port) {
  TString reason = errnoMessage("%s", error, call);
  if (error == EACCES && restartRequired) {
    *restartRequired = true;
    return;
  }
  TString text;
  text.format(textFormat, reason.c_str());
  (port ? port : consoleUiPort())->showMessage(TString(caption), text);
}

}  // namespace

int findLoginItems(bool removeMatches) {
  const platform::SBundle self = platform::mainBundle();
  std::vector<platform::SLoginItem> items;
  if (!platform::loginItemsSnapshot(items) || items.empty()) return -1;
  int found = -1;
  for (size_t position = 0; position < items.size(); ++position) {
    const platform::SLoginItem& item = items[position];
    bool belongs;
    if (item.target.empty()) {
      if (item.displayName.empty()) continue;
      belongs = strcasecmp(item.displayName.c_str(), kLoginItemDisplayName) == 0;
      // An entry that cannot be resolved never counts as present.
      if (!belongs || !removeMatches) continue;
    } else {
      belongs = isThisApplication(item.target, self);
      if (!belongs) continue;
    }
    found = static_cast<int>(position);
    if (removeMatches) platform::removeLoginItem(item);
  }
  return found;
}

void addLoginItem(bool onlyIfPresent) {
  if (findLoginItems(true) == -1 && onlyIfPresent) return;
  const platform::SBundle self = platform::mainBundle();
  // The list must be readable before anything is added to it.
  std::vector<platform::SLoginItem> items;
  if (!platform::loginItemsSnapshot(items)) return;
  platform::insertLoginItem(self.path, self.executablePath);
}

int32_t storeKeychainPassword(const TString& name, const TString& password, EErrorCode* status) {
  EErrorCode own;
  EErrorCode& result = status ? *status : own;
  CKeychain().store(std::string(name.c_str(), static_cast<size_t>(name.length())),
                    std::string(password.c_str(), static_cast<size_t>(password.length())), result);
  return result.isFailure() ? kKeychainStoreFailed : 0;
}

bool findKeychainPassword(const TString& name, TString& password, EErrorCode* status) {
  EErrorCode own;
  EErrorCode& result = status ? *status : own;
  std::string found;
  if (!CKeychain().find(std::string(name.c_str(), static_cast<size_t>(name.length())), found, result)) return false;
  password = TString::fromBytes(found.data(), static_cast<int32_t>(found.size()));
  return true;
}

void applyCpuThrottle(const CAppSettings& settings, bool* restartRequired, IUiPort* port) {
  if (restartRequired) *restartRequired = false;
  int error = platform::setProcessNice(7 * settings.m_throttleCpuUsage);
  if (error == 0) return;
  reportThrottleFailure(error, "cannot setpriority", "Cannot throttle cpu", "Cannot throttle cpu: %s",
                        restartRequired, port);
}

void applyIoThrottle(const CAppSettings& settings, bool* restartRequired, IUiPort* port) {
  if (restartRequired) *restartRequired = false;
  int error = platform::setProcessIoThrottle(settings.m_throttleIOUsage != 0);
  if (error == 0) return;
  reportThrottleFailure(error, "cannot setiopolicy_np", "Cannot throttle disk io", "Cannot throttle io: %s",
                        restartRequired, port);
}
