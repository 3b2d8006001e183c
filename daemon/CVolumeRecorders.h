// The daemon's change recorders: one platform::CFanotifyRecorder per local volume, filling the volumes'
// event journals in platform::eventJournalFolder() while the daemon runs (the change monitor of the
// application replays them, see filesystem/CMacMonitor.h).
//
// Which volumes: every file system of the mount table that lies on a block device ("/dev/..."), is
// mounted whole (its root folder) and is no system volume (platform/systemvolumes.h), once per device.
// The environment variable TESSALY_RECORDED_VOLUMES, when set, names the mount points to record
// instead, separated by ':' (empty: none); tests use it so that parallel daemons never record each
// other's journals. A volume the recorder cannot mark gives one log line and is not tried again while
// it stays mounted; a volume that leaves the mount table has its recorder closed, which releases it.
//
// Threads: one thread owns an object (the recorder thread); nothing is shared.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/fanotifyrecorder.h"

class COperationFeedback;

class CVolumeRecorders {
 public:
  // Journals go to `journalFolder`; lines go to `feedback` (may be null).
  CVolumeRecorders(const std::string& journalFolder, COperationFeedback* feedback);
  ~CVolumeRecorders();  // closes every recorder

  // Reads the mount table and opens or closes recorders to match it.
  void update();
  // Waits at most `timeoutMs` for notifications of any recorder (or a change of the mount table),
  // then takes what every recorder has queued. A recorder that fails to write its journal is closed
  // with a log line (its volume is tried again at the next update).
  void process(int timeoutMs);
  // Closes every recorder: what is queued is written and synced, the journals are released.
  void closeAll();

  // The mount points recorded now.
  std::vector<std::string> recordedMountPoints() const;

 private:
  struct SVolume {
    std::string mountPoint;
    dev_t device = 0;
    std::unique_ptr<platform::CFanotifyRecorder> recorder;  // null: it could not be marked
  };
  void say(const std::string& text);

  std::string m_journalFolder;
  COperationFeedback* m_feedback;
  std::vector<SVolume> m_volumes;
  int m_mountTable = -1;  // /proc/self/mountinfo, readable as a priority event when the table changes
  bool m_mountTableChanged = true;
};

// The thread function started by main: records until the daemon's stop flag is set, reacting to a
// stop within about a second, and ends with every journal written and released. The argument is
// unused. Answers null.
void* volumeRecorderThread(void* unused);
