/*
 * Works out which application folder the process belongs to, and which program and identifier its
 * property list names. A path set by setMainBundlePath takes precedence; otherwise the folder
 * comes from the link /proc/self/exe. A bundle folder found either way goes through readBundle,
 * which fills in a default program first and lets the list replace it.
 */
#include "platform/bundle.h"

#include <limits.h>
#include <unistd.h>

#include <mutex>

#include "platform/propertylist.h"

namespace platform {

namespace {

std::mutex g_lock;
std::string g_mainBundlePath;

// The size test keeps the root folder: "/a//" becomes "/a", but "/" stays "/".
std::string withoutTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

std::string ownExecutable() {
  char target[PATH_MAX];
  // readlink adds no terminating zero, so the text is built from the returned length; a failure
  // gives "".
  const ssize_t size = readlink("/proc/self/exe", target, sizeof target - 1);
  return size > 0 ? std::string(target, static_cast<size_t>(size)) : std::string();
}

}  // namespace

bool readBundle(const std::string& path, SBundle& bundle) {
  bundle = SBundle();
  bundle.path = withoutTrailingSlashes(path);
  bundle.executablePath = bundle.path + "/Contents/MacOS/Tessaly";
  SPropertyListValue information;
  if (!readPropertyList(bundle.path + "/Contents/Info.plist", information) ||
      information.kind != SPropertyListValue::dictionary)
    return false;
  if (const SPropertyListValue* identifier = information.find("CFBundleIdentifier"))
    bundle.identifier = identifier->text;
  const SPropertyListValue* executable = information.find("CFBundleExecutable");
  // A name with a "/" would leave the bundle's program folder.
  if (executable && !executable->text.empty() && executable->text.find('/') == std::string::npos &&
      executable->text != "." && executable->text != "..")
    bundle.executablePath = bundle.path + "/Contents/MacOS/" + executable->text;
  return true;
}

SBundle mainBundle() {
  std::string path;
  {
    // Held only for the copy, so no file is read under the lock.
    std::lock_guard<std::mutex> guard(g_lock);
    path = g_mainBundlePath;
  }
  SBundle bundle;
  if (!path.empty()) {
    readBundle(path, bundle);
    return bundle;
  }
  const std::string executable = ownExecutable();
  const size_t slash = executable.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string(".") : executable.substr(0, slash);
  static const std::string programs = "/Contents/MacOS";
  // "/x/T.app/Contents/MacOS" gives the bundle "/x/T.app"; the strict size test demands a
  // non-empty folder before the suffix.
  if (folder.size() > programs.size() && folder.compare(folder.size() - programs.size(), programs.size(), programs) == 0) {
    readBundle(folder.substr(0, folder.size() - programs.size()), bundle);
    // The running file replaces the listed program, since another program in the same folder may
    // be the one running.
    bundle.executablePath = executable;
    return bundle;
  }
  bundle.path = folder;
  bundle.executablePath = executable;
  return bundle;
}

void setMainBundlePath(const std::string& path) {
  std::lock_guard<std::mutex> guard(g_lock);
  g_mainBundlePath = withoutTrailingSlashes(path);
}

}  // namespace platform
