/*
 * Turns fixed path texts, temporary templates and port numbers into the ones to use on this
 * machine, with the environment deciding at each call. resolveFixedPath relies on homeFolder for
 * "~"; the other functions stand alone. An unset or empty variable leads to a fallback, not to an
 * error.
 */
#include "platform/paths.h"

#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace platform {

std::string homeFolder() {
  const char* home = getenv("HOME");
  std::string result;
  if (home && *home) {
    result = home;
  } else {
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
    struct passwd entry;
    struct passwd* found = nullptr;
    // getpwuid_r also returns 0 when the account has no entry; only a null `found` tells.
    if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
        found->pw_dir && *found->pw_dir)
      result = found->pw_dir;
    else
      result.assign(1, '/');
  }
  while (result.size() > 1 && result.back() == '/') result.pop_back();
  return result;
}

std::string resolveFixedPath(const std::string& fixedPath) {
  if (fixedPath == "~" || fixedPath.rfind("~/", 0) == 0) {
    std::string home = homeFolder();
    if (fixedPath.size() <= 1) return home;
    // A home of "/" is dropped, so "~/Library" becomes "/Library" and not "//Library".
    return (home == "/" ? std::string() : home) + fixedPath.substr(1);
  }
  if (!fixedPath.empty() && fixedPath[0] == '/') {
    const char* root = getenv("TESSALY_ROOT");
    if (root && *root) {
      std::string prefix = root;
      while (!prefix.empty() && prefix.back() == '/') prefix.pop_back();
      return prefix + fixedPath;
    }
  }
  return fixedPath;
}

std::string temporaryTemplate(const std::string& fixedTemplate) {
  const char* folder = getenv("TMPDIR");
  if (!folder || !*folder || fixedTemplate.compare(0, 5, "/tmp/") != 0) return fixedTemplate;
  std::string base(folder);
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  // Cutting 4 characters keeps the slash: "/tmp/a" with TMPDIR "/var/tmp/" gives "/var/tmp/a".
  return base + fixedTemplate.substr(4);
}

int fixedPort(int defaultPort) {
  std::string name = "TESSALY_PORT_" + std::to_string(defaultPort);
  const char* value = getenv(name.c_str());
  if (!value || !*value) return defaultPort;
  char* end = nullptr;
  long port = strtol(value, &end, 10);
  // Trailing characters ("80x") void the value; a number too big for a long is clamped by strtol
  // and then fails the range check.
  if (*end != 0 || port < 1 || port > 65535) return defaultPort;
  return static_cast<int>(port);
}

}  // namespace platform
