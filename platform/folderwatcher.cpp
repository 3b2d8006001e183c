/*
 * Keeps an inotify queue and two maps that mirror each other, from watch descriptor to folder and
 * back. watch and unwatch change both maps together, and perform uses the first to turn queued
 * events into folder paths. perform empties the queue completely before it calls the callback, so
 * the maps are not being walked while the caller's code runs. open must succeed before watch can
 * add anything.
 */
#include "platform/folderwatcher.h"

#include <errno.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <vector>

namespace platform {

namespace {

constexpr uint32_t kContentEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MODIFY | IN_ATTRIB |
                                    IN_CLOSE_WRITE | IN_DELETE_SELF | IN_MOVE_SELF;

std::string withoutTrailingSlash(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

}  // namespace

CFolderWatcher::~CFolderWatcher() { close(); }

int CFolderWatcher::open(std::function<void(const std::string&)> onChange) {
  close();
  m_queue = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (m_queue < 0) return errno;
  m_onChange = std::move(onChange);
  return 0;
}

void CFolderWatcher::close() {
  if (m_queue >= 0) ::close(m_queue);
  m_queue = -1;
  m_pathOf.clear();
  m_watchOf.clear();
  m_onChange = nullptr;
}

int CFolderWatcher::watch(const std::string& given) {
  if (m_queue < 0) return EBADF;
  const std::string path = withoutTrailingSlash(given);
  if (path.empty() || path[0] != '/') return EINVAL;
  if (m_watchOf.count(path)) return 0;
  // IN_ONLYDIR makes the kernel refuse anything but a folder, and IN_EXCL_UNLINK silences items
  // that were deleted but are still held open.
  const int descriptor = inotify_add_watch(m_queue, path.c_str(), kContentEvents | IN_ONLYDIR | IN_DONT_FOLLOW |
                                                                       IN_EXCL_UNLINK);
  if (descriptor < 0) return errno;
  // Two paths for one folder (a bind mount, a hard-linked name) share the kernel's watch: the later
  // path takes it over.
  auto known = m_pathOf.find(descriptor);
  // Without this the earlier path would keep a descriptor that now belongs to the later one, and
  // unwatching the earlier path would end the later one's watch.
  if (known != m_pathOf.end()) m_watchOf.erase(known->second);
  m_pathOf[descriptor] = path;
  m_watchOf[path] = descriptor;
  return 0;
}

void CFolderWatcher::unwatch(const std::string& given) {
  const std::string path = withoutTrailingSlash(given);
  auto found = m_watchOf.find(path);
  if (found == m_watchOf.end()) return;
  // The kernel answers a removal with a queued IN_IGNORED; perform skips it, because the
  // descriptor is gone from the map by then.
  inotify_rm_watch(m_queue, found->second);
  m_pathOf.erase(found->second);
  m_watchOf.erase(found);
}

std::set<std::string> CFolderWatcher::watched() const {
  std::set<std::string> paths;
  for (const auto& [path, descriptor] : m_watchOf) paths.insert(path);
  return paths;
}

void CFolderWatcher::perform() {
  if (m_queue < 0) return;
  std::vector<std::string> changed;
  // Aligned because events are read in place; the size leaves ample room for an event with the
  // longest file name, below which read would fail.
  alignas(inotify_event) char buffer[16384];
  for (;;) {
    const ssize_t got = read(m_queue, buffer, sizeof(buffer));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      // Events vary in length with the name that follows them. Stepping on here, before the tests,
      // lets each `continue` below move to the next event.
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      // Must come before the lookup: an overflow event carries descriptor -1, which is in no map,
      // and would be skipped as unknown.
      if (event->mask & IN_Q_OVERFLOW) {
        for (const auto& [path, descriptor] : m_watchOf) changed.push_back(path);
        continue;
      }
      auto found = m_pathOf.find(event->wd);
      if (found == m_pathOf.end()) continue;
      if (event->mask & IN_IGNORED) {
        // The kernel ended the watch (the folder is gone, or its volume was unmounted).
        m_watchOf.erase(found->second);
        m_pathOf.erase(found);
        continue;
      }
      if (event->mask & (IN_DELETE_SELF | IN_MOVE_SELF)) {
        // The folder itself went: what changed is the folder that held it.
        const std::string& path = found->second;
        const size_t slash = path.rfind('/');
        // "/a/b" reports "/a"; for "/a" the only slash is at 0, so "/" is reported instead of an
        // empty path.
        changed.push_back(slash == 0 ? std::string("/") : path.substr(0, slash));
        continue;
      }
      changed.push_back(found->second);
    }
  }
  // A copy, so that the callback may call close or open on this object without destroying the
  // function that is running. `changed` holds copies of the paths for the same reason.
  std::function<void(const std::string&)> onChange = m_onChange;
  if (!onChange) return;
  for (const std::string& path : changed) onChange(path);
}

}  // namespace platform
