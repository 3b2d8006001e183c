// Per-volume event journals: the record of which paths changed on each local file system, and the
// streams that replay that record to the change monitor.
//
// A recorder (platform/fanotifyrecorder.h, run by the helper daemon as root) appends one record per
// change to the journal of the file system's device. A reader asks for the newest event id and opens a
// stream from a saved id: the stream hands every later record to a callback on the thread that opened
// it (see platform/runloop.h), then one history-done event, then records that arrive later.
//
// Journal folder and files
//   One file per device, named "<device>.journal" (the device number in decimal, in the signed form the
//   node records carry, see journalDeviceNumber), in the folder eventJournalFolder(). The folder is made
//   with mode 0700 and the files 0600: a journal lists the paths of every user.
//
// File format (every number little-endian)
//   Header, 32 bytes:
//     0  8 bytes  magic "TSYEVJNL"
//     8  uint32   version, 1
//     12 uint32   header size, 32
//     16 int64    device number
//     24 uint64   volume identity (the file system's id as statfs reports it)
//   Records, one after the other:
//     0  uint32   record size: every byte of the record, this field and the check included (28 + path length)
//     4  uint64   event id
//     12 uint32   event flags (the kEvent... values below)
//     16 int64    time of the change, microseconds since 1970 UTC
//     24 bytes    path, relative to the root of the file system, beginning with "/"; 1 to 4096 bytes, no NUL
//     .. uint32   check: FNV-1a (32 bit) of every byte of the record before it
//   A record counts only when it is whole, its size is in range, its check matches and its id is above
//   the id before it. Reading ends at the first record that does not count: a record cut short by a
//   crash or by a writer still at work, or bytes that were never written, are ignored, never an error.
//   A live writer only ever leaves a record cut short behind its last one, so a live journal whose
//   reading ends at a whole record that does not count is damaged: readers refuse it (and a stream
//   that meets such bytes later ends with a gap event), and so they do a journal whose header names
//   another device than its file name.
//
// Event ids
//   Ids only grow. Inside one recording session every record has the id of the one before plus one. A
//   session (a new journal, or a recorder that starts again on an existing one) begins with a gap record
//   (kEventMustScanSubDirs | kEventUserDropped, path "/"), whose id is at least the time in microseconds,
//   so no id is ever handed out twice, not even after a crash that lost records never written to disk. A
//   kernel queue overflow is recorded as a gap record with kEventKernelDropped. A replay from a saved id S
//   is complete when the journal still holds the record that followed S (its first id is at most S + 1);
//   otherwise the stream cannot be made and the caller falls back to a full scan. A stream that finds
//   ids jumping inside a session (records went missing) hands on a gap event there.
//
// Live journals
//   A writer holds an exclusive record lock (an open-file-description lock) on the whole file for as long
//   as it records. A journal without that lock is stale: changes made since its writer stopped are not in
//   it, so readers refuse it (the caller then scans the volume in full).
//
// Everything here uses plain system calls and reports a failure as false with a text in `error`.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/runloop.h"

namespace platform {

// Event flags, as the change monitor reads them.
enum : uint32_t {
  kEventNone = 0,
  kEventMustScanSubDirs = 0x1,  // everything below the path may have changed
  kEventUserDropped = 0x2,      // events were lost because nobody recorded them (with kEventMustScanSubDirs)
  kEventKernelDropped = 0x4,    // events were lost in the kernel's queue (with kEventMustScanSubDirs)
  kEventJournalLost = 0x8,      // made by a stream, never stored: records are missing from the journal or
                                // it can no longer be read (with kEventMustScanSubDirs)
  kEventHistoryDone = 0x10,     // made by a stream, never stored: the replay of the stored history ended
  kEventItemCreated = 0x100,
  kEventItemRemoved = 0x200,
  kEventItemInodeMetaMod = 0x400,
  kEventItemRenamed = 0x800,
  kEventItemModified = 0x1000,
  kEventItemIsFile = 0x10000,
  kEventItemIsDir = 0x20000,
  kEventItemIsSymlink = 0x40000,
};

// The id to open a stream from when only changes from now on are wanted (no history, no history-done).
constexpr uint64_t kEventIdSinceNow = ~0ull;

// Longest relative path a record holds.
constexpr size_t kEventJournalMaxPath = 4096;

struct SEventRecord {
  uint64_t id = 0;
  uint32_t flags = 0;
  int64_t time = 0;   // microseconds since 1970 UTC
  std::string path;   // relative to the file system's root, beginning with "/"
};

// The folder that holds the journals: "/var/lib/tessaly/events" through resolveFixedPath.
std::string eventJournalFolder();

// The journal file of a device in a folder.
std::string eventJournalPath(const std::string& folder, int64_t device);

// A device number (st_dev) in the form node records carry: its low 32 bits, sign-extended.
int64_t journalDeviceNumber(dev_t device);

// The wall clock in microseconds since 1970 UTC.
int64_t currentMicroseconds();

// What a reader learns of a journal.
struct SEventJournalInfo {
  int64_t device = 0;
  uint64_t volumeIdentity = 0;
  uint64_t firstId = 0;        // 0 when the journal holds no record
  uint64_t lastId = 0;         // 0 when the journal holds no record
  uint64_t endOffset = 0;      // the byte after the last record that counts
  bool live = false;           // a writer holds the journal
  bool damaged = false;        // reading ended at bytes that no writer leaves behind (see below)
};

// Reads a journal's header and records up to its last whole record. Fails when the file is missing or
// unreadable, or its header is not a journal header of this version. Reading that ends at a whole
// record that does not count (a size out of range, a check that does not match, an id not above the
// one before, a NUL in the path) marks the journal damaged: a live writer only ever leaves a record
// cut short behind its last one, so the records after such bytes can no longer be told, and readers
// refuse the journal. Thread-safe.
bool readEventJournalInfo(const std::string& path, SEventJournalInfo& info, std::string& error);

// The id of the newest record whose time lies before `timeMicros`, in the live journal of a device.
// Fails when there is no journal, it is not live, it names another device, it is damaged, or no record
// lies before that time. Thread-safe.
bool eventJournalLastIdBefore(const std::string& folder, int64_t device, int64_t timeMicros, uint64_t& id,
                              std::string& error);

// Reads every record of a journal that counts (tests and tools; the streams read in bounded steps).
bool readEventJournal(const std::string& path, std::vector<SEventRecord>& records, std::string& error);

// Appends records to the journal of one device and keeps it live. One thread uses an object at a time.
class CEventJournalWriter {
 public:
  CEventJournalWriter();
  ~CEventJournalWriter();  // close()
  CEventJournalWriter(const CEventJournalWriter&) = delete;
  CEventJournalWriter& operator=(const CEventJournalWriter&) = delete;

  // Opens the device's journal in `folder` (made when missing), takes the writer's lock and begins a
  // session with a gap record. An existing journal of the same device and volume is continued after its
  // last whole record (a cut-off tail is removed); any other file under that name is replaced by a new
  // journal. The session's first id is the largest of the last id + 1, `idFloor` and 1. Fails, leaving
  // nothing open, when another writer holds the journal or a file operation fails.
  bool open(const std::string& folder, int64_t device, uint64_t volumeIdentity, uint64_t idFloor,
            std::string& error);

  // Queues one record (flags and a path relative to the volume's root, beginning with "/") and returns
  // its id in `id`. Queued records reach the file with flush(). Fails for an empty or too long path or
  // a path holding a NUL byte.
  bool append(uint32_t flags, const std::string& path, uint64_t& id, std::string& error);

  // Writes the queued records in one piece; with `sync` also waits until they are on the disk. When the
  // file grew beyond the size limit, it is then cut to its newer half (the older records are dropped,
  // which readers that still needed them see as a gap). On failure the queued records stay queued.
  bool flush(bool sync, std::string& error);

  // Flushes, syncs and releases the journal (its lock too). Nothing when not open.
  void close();

  bool isOpen() const { return m_fd >= 0; }
  uint64_t lastId() const { return m_nextId - 1; }
  const std::string& path() const { return m_path; }

  // Journal files larger than this are cut after a flush. Default 64 MiB; tests make it small.
  void setSizeLimit(uint64_t bytes) { m_sizeLimit = bytes; }

 private:
  bool trimIfLarge(std::string& error);

  int m_fd = -1;
  std::string m_path;
  std::string m_folder;
  int64_t m_device = 0;
  uint64_t m_volumeIdentity = 0;
  uint64_t m_nextId = 1;
  uint64_t m_size = 0;
  uint64_t m_sizeLimit = 64ull << 20;
  std::string m_queued;
};

// A stream of the events of one device's journal, scheduled on the run loop of the thread that starts
// it. Its callback runs on that thread, inside runRunLoopOnce only; each call hands one batch of
// events in id order. Create, start, stop and destroy it on that one thread.
class CEventStream : public IRunLoopSource {
 public:
  typedef void (*Callback)(CEventStream* stream, void* context, const std::vector<SEventRecord>& events);

  // Makes a stream of the records after `since` in the live journal of `device` in `folder`; with
  // kEventIdSinceNow only records written from now on. Events of the stored history are followed by one
  // kEventHistoryDone event whose id is the newest id of the history (`since` when there was none).
  // Without `fileEvents` a change of an item is reported as a change of its folder (no item flags).
  // Fails (null, `error` set) when there is no journal, it is not live, it is broken, or it no longer
  // holds the record after `since`. The caller owns the stream and deletes it.
  static CEventStream* create(const std::string& folder, int64_t device, uint64_t since, Callback callback,
                              void* context, bool fileEvents, std::string& error);
  ~CEventStream() override;  // stops

  // Schedules the stream on the calling thread's run loop. Fails when it was started before or the
  // journal can no longer be watched.
  bool start(std::string& error);
  // Takes the stream off the run loop; its callback is not called again. Safe when not started.
  void stop();

  int64_t device() const { return m_device; }

  int waitDescriptor() const override;
  bool hasPendingWork() const override;
  void perform() override;

 private:
  CEventStream() = default;
  bool readBatch(std::vector<SEventRecord>& batch);
  bool reopenAfterReplace(std::vector<SEventRecord>& batch);
  void deliver(std::vector<SEventRecord>& batch);

  std::string m_path;
  int64_t m_device = 0;
  Callback m_callback = nullptr;
  void* m_context = nullptr;
  bool m_fileEvents = true;
  int m_fd = -1;
  int m_watch = -1;        // inotify descriptor that wakes the loop when the journal grows or is replaced
  bool m_started = false;
  bool m_historyPending = false;   // the history-done event is still to be delivered
  uint64_t m_historyEnd = 0;       // byte offset where the stored history ends
  uint64_t m_historyDoneId = 0;
  uint64_t m_offset = 0;           // next byte to read
  uint64_t m_lastId = 0;           // id of the last record read
  uint64_t m_since = 0;
  bool m_broken = false;           // the journal became unreadable: nothing more is delivered
};

}  // namespace platform
