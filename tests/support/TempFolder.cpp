/*
 * Makes temporary folders that delete themselves, and points environment variables at them for the
 * lifetime of an object. The redirecting classes own their folders as members, so the folders are
 * made before the variables change and go after the old values are back. Folders for the whole
 * process are kept in a list that an exit handler empties, guarded by a lock and tied to the
 * process id that made them.
 */
#include "tests/support/TempFolder.h"

#include <fcntl.h>
#include <ftw.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <vector>

#include "platform/fileflags.h"

namespace testsupport {

namespace {
int clearFlags(const char* path, const struct stat*, int, struct FTW*) {
  // Immutable or append-only items a test left behind could not be removed otherwise.
  uint32_t flags = 0;
  // Items without flags are left alone, and the result is always 0 so that one failure does not
  // end the walk.
  if (platform::readFileFlags(path, flags) == 0 && flags != 0) platform::setFileFlags(path, 0);
  return 0;
}
int removeEntry(const char* path, const struct stat*, int, struct FTW*) { return ::remove(path); }

// The folders processLifetimeFolder made, and the process that made them: a forked child's exit
// must not take its parent's folders.
struct SLifetimeFolders {
  std::mutex lock;
  std::vector<CTempFolder*> folders;
  pid_t owner = 0;
};
SLifetimeFolders& lifetimeFolders() {
  static SLifetimeFolders* kept = new SLifetimeFolders;  // reached by the exit handler after statics go
  return *kept;
}
void removeLifetimeFolders() {
  SLifetimeFolders& kept = lifetimeFolders();
  std::lock_guard<std::mutex> guard(kept.lock);
  // A forked child inherits both the exit handler and the list, but its process id differs, so it
  // deletes nothing.
  if (kept.owner != getpid()) return;
  for (CTempFolder* folder : kept.folders) delete folder;
  kept.folders.clear();
}
}  // namespace

CTempFolder::CTempFolder() {
  const char* base = getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/tessaly-test-XXXXXX";
  char* made = mkdtemp(pattern.data());
  if (made) m_path = made;
  // mkdtemp makes the folder 0700; 0755 lets processes of other accounts enter it.
  if (!m_path.empty()) chmod(m_path.c_str(), 0755);
}

CTempFolder::~CTempFolder() {
  if (m_path.empty() || m_kept) return;
  // Two walks are needed: an immutable folder refuses the removal of its entries, so flags are
  // cleared first, from the top down. The second walk takes contents before their folder. FTW_PHYS
  // keeps both from following symbolic links out of the tree.
  nftw(m_path.c_str(), clearFlags, 32, FTW_PHYS);
  nftw(m_path.c_str(), removeEntry, 32, FTW_DEPTH | FTW_PHYS);
}

bool CTempFolder::keepAt(const std::string& folder) {
  if (folder.empty() || folder[0] != '/') return false;
  // Makes one level at each slash and one at the end: "/a/b" gives mkdir "/a" at 2 and "/a/b" at
  // 4. Levels that exist are accepted.
  for (size_t at = 1; at <= folder.size(); ++at) {
    if (at != folder.size() && folder[at] != '/') continue;
    if (mkdir(folder.substr(0, at).c_str(), 0755) != 0 && errno != EEXIST) return false;
  }
  struct stat info;
  // EEXIST also comes from a plain file of that name, so the result must prove to be a folder.
  if (stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return false;
  if (!m_path.empty() && !m_kept) {
    nftw(m_path.c_str(), removeEntry, 32, FTW_DEPTH | FTW_PHYS);
  }
  m_path = folder;
  m_kept = true;
  return true;
}

CRedirectedTemporary::CRedirectedTemporary() {
  if (const char* v = getenv("TMPDIR")) { m_had = true; m_old = v; }
  if (!m_folder.path().empty()) setenv("TMPDIR", m_folder.path().c_str(), 1);
}

CRedirectedTemporary::~CRedirectedTemporary() {
  // m_had tells a variable that was set to empty text from one that was not set at all.
  if (m_had) setenv("TMPDIR", m_old.c_str(), 1); else unsetenv("TMPDIR");
}

const CTempFolder& processLifetimeFolder() {
  SLifetimeFolders& kept = lifetimeFolders();
  std::lock_guard<std::mutex> guard(kept.lock);
  if (kept.owner != getpid()) {
    // The first call in this process (a forked child starts its own list; its parent's stay theirs).
    kept.folders.clear();
    // An owner other than 0 means a forked child, which already inherited the handler. Its copied
    // pointers are dropped above without deleting the folders.
    if (kept.owner == 0) atexit(removeLifetimeFolders);
    kept.owner = getpid();
  }
  // Holding pointers keeps references returned earlier valid when the vector grows.
  kept.folders.push_back(new CTempFolder());
  return *kept.folders.back();
}

std::string CTempFolder::sub(const std::string& name) const { return m_path + "/" + name; }

CRedirectedSystem::CRedirectedSystem() {
  if (const char* v = getenv("TESSALY_ROOT")) { m_hadRoot = true; m_oldRoot = v; }
  if (const char* v = getenv("HOME")) { m_hadHome = true; m_oldHome = v; }
  setenv("TESSALY_ROOT", m_root.path().c_str(), 1);
  setenv("HOME", m_home.path().c_str(), 1);
  if (const char* v = getenv("DBUS_SESSION_BUS_ADDRESS")) { m_hadBus = true; m_oldBus = v; }
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

CRedirectedSystem::~CRedirectedSystem() {
  if (m_hadRoot) setenv("TESSALY_ROOT", m_oldRoot.c_str(), 1); else unsetenv("TESSALY_ROOT");
  if (m_hadHome) setenv("HOME", m_oldHome.c_str(), 1); else unsetenv("HOME");
  if (m_hadBus) setenv("DBUS_SESSION_BUS_ADDRESS", m_oldBus.c_str(), 1); else unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

bool writeFileBytes(const std::string& path, const std::string& bytes) {
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // fclose comes first so the file is closed even after a short write; it also reports errors that
  // show only when buffered bytes are flushed.
  return fclose(f) == 0 && ok;
}

bool readFileBytes(const std::string& path, std::string& bytes) {
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return false;
  bytes.clear();
  char buffer[65536];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) bytes.append(buffer, n);
  // fread answers 0 both at the end of the file and on an error; ferror tells them apart.
  bool ok = !ferror(f);
  fclose(f);
  return ok;
}

}  // namespace testsupport
