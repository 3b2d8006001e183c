// Reading an event journal that the calling thread may not open itself (the journal folder belongs to
// root): its bytes are fetched by someone who may (the helper daemon, through the local file system)
// and replayed from a private copy.
//
// Whether such a journal is still being recorded cannot be learned from its lock from afar, so the
// recorder also leaves a live mark beside the journal, "<device>.live": the recording process's pid,
// its start time and the boot it runs in. A mark counts only while that very process runs; a recorder
// that was killed leaves a mark that no longer counts, so its journal is stale for remote readers too.
//
// All functions may be called on any thread.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// True when opening the journal of `device` in `folder` for reading is refused for lack of rights
// (the journal may or may not exist behind the refusal).
bool eventJournalRefused(const std::string& folder, int64_t device);

// The live mark of a device's journal in a folder.
std::string eventJournalLiveMarkPath(const std::string& folder, int64_t device);
// Writes the calling process's live mark for the journal of `device` (mode 0600, replaced whole).
bool writeEventJournalLiveMark(const std::string& folder, int64_t device, std::string& error);
// Removes the live mark; nothing when there is none.
void removeEventJournalLiveMark(const std::string& folder, int64_t device);
// True when the text of a live mark names a process of this boot that still runs with the start time
// the mark holds.
bool eventJournalLiveMarkCurrent(const std::string& markText);

// A private, live copy of a journal: a fresh folder of the caller (mode 0700) holding the journal's
// bytes under the device's journal name, held live by a writer's lock of this object, so that the
// readers of platform/eventjournal.h (eventJournalLastIdBefore, CEventStream::create with folder())
// replay it. It does not grow. One thread uses an object at a time.
class CEventJournalCopy {
 public:
  CEventJournalCopy() = default;
  ~CEventJournalCopy();  // removes the copy and its folder
  CEventJournalCopy(const CEventJournalCopy&) = delete;
  CEventJournalCopy& operator=(const CEventJournalCopy&) = delete;

  // Places `bytes` as the journal of `device`. Fails (nothing left behind) when the folder or file
  // cannot be made.
  bool create(int64_t device, const std::string& bytes, std::string& error);
  const std::string& folder() const { return m_folder; }

 private:
  void remove();

  std::string m_folder;
  std::string m_path;
  int m_lockFd = -1;
};

}  // namespace platform
