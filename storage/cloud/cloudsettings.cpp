/*
 * Looks up one cloud setting by name in a small text file and falls back to the caller's default.
 * A lookup takes g_lock, lets refresh compare the file's identity with the one kept in g_loaded,
 * and parses the file again only when they differ. A file that is absent or refused leaves an
 * empty table, so lookups then yield the defaults.
 */
#include "storage/cloud/cloudsettings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <string>

#include "foundation/tracelog.h"
#include "platform/paths.h"

namespace {

// Bounded: a settings file is a few lines.
constexpr off_t kMaxSettingsSize = 64 * 1024;

// The last reading's values, with the identity of the file they came from. The size starts at -1,
// which no real file has, so the record left by an absent file cannot match a file that appears
// later.
struct SLoaded {
  bool known = false;
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = -1;
  struct timespec modified = {0, 0};
  std::map<std::string, std::string> values;
};

std::mutex g_lock;
SLoaded g_loaded;

// Splits at the first "=", so a value may contain more of them: " name = a=b " stores "a=b" under
// "name". A line without "=" is skipped, and of repeated names the last one wins.
void parse(const std::string& text, std::map<std::string, std::string>& values) {
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t first = line.find_first_not_of(" \t");
    if (first == std::string::npos || line[first] == '#') continue;
    const size_t equals = line.find('=');
    if (equals == std::string::npos) continue;
    std::string name = line.substr(first, equals - first);
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.pop_back();
    std::string value = line.substr(equals + 1);
    const size_t valueStart = value.find_first_not_of(" \t");
    value = valueStart == std::string::npos ? "" : value.substr(valueStart);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.pop_back();
    values[name] = value;
  }
}

// Reads the file again when it changed since the last reading. Called under g_lock.
void refresh() {
  const std::string path = platform::resolveFixedPath("/Users/Shared/tessaly/cloud.settings");
  struct stat info;
  if (lstat(path.c_str(), &info) != 0) {
    g_loaded = SLoaded();
    g_loaded.known = true;
    return;
  }
  if (g_loaded.known && g_loaded.device == info.st_dev && g_loaded.inode == info.st_ino &&
      g_loaded.size == info.st_size && g_loaded.modified.tv_sec == info.st_mtim.tv_sec &&
      g_loaded.modified.tv_nsec == info.st_mtim.tv_nsec)
    return;
  // This identity was taken before the file is opened and is kept even when the file is refused. A
  // replacement in between therefore shows as a difference at the next call, and a refusal is
  // logged once, not at each lookup.
  SLoaded loaded;
  loaded.known = true;
  loaded.device = info.st_dev;
  loaded.inode = info.st_ino;
  loaded.size = info.st_size;
  loaded.modified = info.st_mtim;
  const int descriptor = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  struct stat opened;
  if (descriptor < 0 || fstat(descriptor, &opened) != 0) {
    logMessage(kTraceFailure, "cloud settings %s cannot be read, the defaults serve", path.c_str());
  } else if (!S_ISREG(opened.st_mode) || (opened.st_uid != 0 && opened.st_uid != geteuid()) ||
             (opened.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    logMessage(kTraceFailure, "cloud settings %s are not trusted (owner or mode), the defaults serve", path.c_str());
  } else if (opened.st_size > kMaxSettingsSize) {
    logMessage(kTraceFailure, "cloud settings %s are too large, the defaults serve", path.c_str());
  } else {
    std::string text(static_cast<size_t>(opened.st_size), '\0');
    const ssize_t n = read(descriptor, text.data(), text.size());
    text.resize(n > 0 ? static_cast<size_t>(n) : 0);
    parse(text, loaded.values);
  }
  if (descriptor >= 0) close(descriptor);
  g_loaded = std::move(loaded);
}

}  // namespace

// A name with nothing after its "=" yields an empty text, not the default.
TString cloudSetting(const char* name, const char* defaultValue) {
  std::lock_guard<std::mutex> guard(g_lock);
  refresh();
  const auto found = g_loaded.values.find(name);
  return TString(found == g_loaded.values.end() ? defaultValue : found->second.c_str());
}
