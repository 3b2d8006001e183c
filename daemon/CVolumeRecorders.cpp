/*
 * Keeps one fanotify recorder open per wanted mount point. The thread function calls update() once
 * and then process() in a loop. process() waits on the recorders and the mount table, drains the
 * recorders, and calls update() again when the table changed or a recorder failed. update()
 * compares the table with m_volumes, closes what no longer matches and opens what is new. A live
 * mark in the journal folder is removed before its recorder is closed. m_volumes has no lock, so
 * one thread must make all the calls.
 */
#include "daemon/CVolumeRecorders.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdlib>
#include <set>

#include "daemon/CDaemonFeedback.h"
#include "foundation/messagelevels.h"
#include "platform/eventjournal.h"
#include "platform/eventjournalcopy.h"
#include "platform/systemvolumes.h"
#include "platform/volumes.h"

namespace {

// The mount points the environment names, or false when it names none (every local volume counts).
bool namedVolumes(std::set<std::string>& named) {
  // A variable that is set but empty still returns true with an empty set, so nothing is recorded.
  // Empty parts are skipped: "/a::/b" gives "/a" and "/b".
  const char* setting = std::getenv("TESSALY_RECORDED_VOLUMES");
  if (!setting) return false;
  std::string text = setting;
  size_t start = 0;
  while (start <= text.size()) {
    size_t colon = text.find(':', start);
    if (colon == std::string::npos) colon = text.size();
    if (colon > start) named.insert(text.substr(start, colon - start));
    start = colon + 1;
  }
  return true;
}

}  // namespace

CVolumeRecorders::CVolumeRecorders(const std::string& journalFolder, COperationFeedback* feedback)
    : m_journalFolder(journalFolder), m_feedback(feedback) {
  // Held open only to be polled for changes; update() gets the entries through readMountTable().
  // If the open fails, process() leaves the descriptor out of its poll.
  m_mountTable = open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
}

CVolumeRecorders::~CVolumeRecorders() {
  closeAll();
  if (m_mountTable >= 0) close(m_mountTable);
}

void CVolumeRecorders::say(const std::string& text) {
  if (m_feedback) m_feedback->message(kLevelDetail, false, TString(text.c_str()));
}

void CVolumeRecorders::update() {
  m_mountTableChanged = false;
  std::vector<platform::SMountEntry> table;
  // When the table cannot be read, the current recorders stay as they are.
  if (platform::readMountTable(table) != 0) return;
  std::set<std::string> named;
  const bool onlyNamed = namedVolumes(named);

  // The volumes wanted now, in the table's order, once per device.
  std::vector<std::pair<std::string, dev_t>> wanted;
  std::set<dev_t> seen;
  for (const platform::SMountEntry& entry : table) {
    const dev_t device = makedev(entry.major, entry.minor);
    if (seen.count(device)) continue;
    if (onlyNamed) {
      if (!named.count(entry.mountPoint)) continue;
    } else if (entry.source.rfind("/dev/", 0) != 0 || entry.root != "/" ||
               platform::isSystemVolume(entry.typeName, entry.mountPoint)) {
      continue;
    }
    // A device counts as seen only once an entry has passed the filters. A bind mount of a
    // subfolder listed earlier therefore does not hide the whole mount of the same device.
    seen.insert(device);
    wanted.emplace_back(entry.mountPoint, device);
  }

  // Volumes that left the table (or another file system now lies there) are let go.
  for (auto it = m_volumes.begin(); it != m_volumes.end();) {
    bool kept = false;
    // Both parts must match. If another device now lies at the same mount point, the old entry is
    // erased here and the loop below opens a new one.
    for (const auto& w : wanted) kept = kept || (w.first == it->mountPoint && w.second == it->device);
    if (kept) {
      ++it;
      continue;
    }
    if (it->recorder) {
      platform::removeEventJournalLiveMark(m_journalFolder, it->recorder->device());
      it->recorder->close();
      say("volume recorder: stopped recording " + it->mountPoint);
    }
    it = m_volumes.erase(it);
  }
  for (const auto& w : wanted) {
    bool known = false;
    // The mount point alone is enough here, since entries with a different device were erased
    // above.
    for (const SVolume& volume : m_volumes) known = known || volume.mountPoint == w.first;
    if (known) continue;
    SVolume volume;
    volume.mountPoint = w.first;
    volume.device = w.second;
    auto recorder = std::make_unique<platform::CFanotifyRecorder>();
    std::string error;
    if (recorder->open(w.first, m_journalFolder, error)) {
      say("volume recorder: recording " + w.first + " in " + recorder->journalPath());
      if (!platform::writeEventJournalLiveMark(m_journalFolder, recorder->device(), error))
        say("volume recorder: " + error);
      volume.recorder = std::move(recorder);
    } else {
      say("volume recorder: cannot record " + w.first + ": " + error);
    }
    // A volume that could not be opened is kept too, with a null recorder. It then counts as
    // known, which prevents a new attempt and log line at each update.
    m_volumes.push_back(std::move(volume));
  }
}

void CVolumeRecorders::process(int timeoutMs) {
  std::vector<pollfd> waits;
  for (const SVolume& volume : m_volumes)
    if (volume.recorder && volume.recorder->isOpen()) waits.push_back({volume.recorder->descriptor(), POLLIN, 0});
  if (m_mountTable >= 0) waits.push_back({m_mountTable, POLLPRI, 0});
  // The mount table was added last, so waits.back() is its entry whenever the descriptor is valid.
  // The kernel reports a mount change as POLLERR together with POLLPRI.
  if (poll(waits.data(), waits.size(), timeoutMs) > 0 && m_mountTable >= 0 && (waits.back().revents & (POLLPRI | POLLERR)))
    m_mountTableChanged = true;
  // Each open recorder is drained with a zero timeout, whichever descriptor woke the poll and also
  // after a timeout.
  for (SVolume& volume : m_volumes) {
    if (!volume.recorder || !volume.recorder->isOpen()) continue;
    std::string error;
    if (!volume.recorder->processEvents(0, error)) {
      say("volume recorder: cannot record " + volume.mountPoint + ": " + error);
      platform::removeEventJournalLiveMark(m_journalFolder, volume.recorder->device());
      volume.recorder->close();
      volume.recorder.reset();
      // Forget the volume, so the next update opens it again (the journal gets a gap record).
      volume.mountPoint.clear();
      m_mountTableChanged = true;
    }
  }
  // Failed volumes, marked by an empty mount point, are erased only now, because erasing inside
  // the loop above would invalidate its iterators. This must come before update(), which then
  // finds them unknown.
  for (auto it = m_volumes.begin(); it != m_volumes.end();) it = it->mountPoint.empty() ? m_volumes.erase(it) : it + 1;
  if (m_mountTableChanged) update();
}

void CVolumeRecorders::closeAll() {
  for (SVolume& volume : m_volumes) {
    if (!volume.recorder) continue;
    platform::removeEventJournalLiveMark(m_journalFolder, volume.recorder->device());
    volume.recorder->close();
  }
  m_volumes.clear();
}

std::vector<std::string> CVolumeRecorders::recordedMountPoints() const {
  std::vector<std::string> points;
  for (const SVolume& volume : m_volumes)
    if (volume.recorder && volume.recorder->isOpen()) points.push_back(volume.mountPoint);
  return points;
}

void* volumeRecorderThread(void*) {
  CVolumeRecorders recorders(platform::eventJournalFolder(), &g_daemonFeedback);
  recorders.update();
  // Steps of a quarter second: the stop flag is seen well within a second.
  while (!g_daemonFeedback.m_bstop.load()) recorders.process(250);
  recorders.closeAll();
  return nullptr;
}
