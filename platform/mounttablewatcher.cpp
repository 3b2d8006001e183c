#include "platform/mounttablewatcher.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <map>
#include <tuple>

namespace platform {

namespace {

// What tells two entries apart: a remount that changes only options is no new volume.
auto key(const SMountEntry& entry) {
  return std::tie(entry.major, entry.minor, entry.root, entry.mountPoint, entry.typeName, entry.source);
}

// The entries of `from` that `other` does not hold, matched one for one (a point mounted twice
// counts twice), in `from`'s order.
std::vector<const SMountEntry*> missingFrom(const std::vector<SMountEntry>& from,
                                            const std::vector<SMountEntry>& other) {
  using TKey = decltype(key(from.front()));
  std::map<TKey, size_t> available;
  for (const SMountEntry& entry : other) ++available[key(entry)];
  std::vector<const SMountEntry*> missing;
  for (const SMountEntry& entry : from) {
    auto found = available.find(key(entry));
    if (found != available.end() && found->second > 0)
      --found->second;
    else
      missing.push_back(&entry);
  }
  return missing;
}

}  // namespace

CMountTableWatcher::~CMountTableWatcher() { close(); }

int CMountTableWatcher::open(const std::string& tablePath, FChange onChange) {
  close();
  m_table = ::open(tablePath.c_str(), O_RDONLY | O_CLOEXEC);
  if (m_table < 0) return errno;
  m_poll = epoll_create1(EPOLL_CLOEXEC);
  epoll_event wanted{};
  wanted.events = EPOLLPRI;
  int error = 0;
  if (m_poll < 0) {
    error = errno;
  } else if (epoll_ctl(m_poll, EPOLL_CTL_ADD, m_table, &wanted) != 0 && errno != EPERM) {
    // EPERM: a plain file (a fixture table) has no change mark; the watcher then wakes only when
    // its owner calls perform.
    error = errno;
  }
  if (!error) error = readTable(m_entries);
  if (error) {
    close();
    return error;
  }
  // Reading the table took any mark that was pending; only changes from here on are reported.
  epoll_event ignored;
  while (epoll_wait(m_poll, &ignored, 1, 0) > 0) {
  }
  m_onChange = std::move(onChange);
  return 0;
}

void CMountTableWatcher::close() {
  if (m_poll >= 0) ::close(m_poll);
  if (m_table >= 0) ::close(m_table);
  m_poll = m_table = -1;
  m_entries.clear();
  m_onChange = nullptr;
}

int CMountTableWatcher::readTable(std::vector<SMountEntry>& entries) const {
  entries.clear();
  if (lseek(m_table, 0, SEEK_SET) < 0) return errno;
  std::string text;
  char buffer[16384];
  for (;;) {
    const ssize_t got = read(m_table, buffer, sizeof(buffer));
    if (got < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (got == 0) break;
    text.append(buffer, static_cast<size_t>(got));
  }
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    SMountEntry entry;
    if (parseMountTableLine(text.substr(start, end - start), entry)) entries.push_back(std::move(entry));
    start = end + 1;
  }
  // Every system has a root volume: a table without one readable line was not read.
  return entries.empty() ? ENOENT : 0;
}

void CMountTableWatcher::perform() {
  if (m_poll < 0) return;
  // Polling the epoll descriptor already took the kernel's mark; this empties the ready list so the
  // descriptor stops being readable until the next change.
  epoll_event ignored;
  while (epoll_wait(m_poll, &ignored, 1, 0) > 0) {
  }
  std::vector<SMountEntry> now;
  if (readTable(now) != 0) return;
  const std::vector<const SMountEntry*> gone = missingFrom(m_entries, now);
  const std::vector<const SMountEntry*> came = missingFrom(now, m_entries);
  // Copies, so a callback that closes the watcher cannot pull the entries from under the loop.
  std::vector<std::pair<EMountChange, SMountEntry>> changes;
  for (const SMountEntry* entry : gone) changes.emplace_back(EMountChange::unmounted, *entry);
  for (const SMountEntry* entry : came) changes.emplace_back(EMountChange::mounted, *entry);
  m_entries = std::move(now);
  FChange onChange = m_onChange;
  if (!onChange) return;
  for (const auto& [change, entry] : changes) onChange(change, entry);
}

}  // namespace platform
