#include "platform/eventjournal.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <functional>

#include "platform/paths.h"

namespace platform {

namespace {

constexpr char kMagic[8] = {'T', 'S', 'Y', 'E', 'V', 'J', 'N', 'L'};
constexpr uint32_t kVersion = 1;
constexpr uint32_t kHeaderSize = 32;
constexpr uint32_t kRecordOverhead = 28;  // size, id, flags, time, check
constexpr uint32_t kMinRecord = kRecordOverhead + 1;
constexpr uint32_t kMaxRecord = kRecordOverhead + kEventJournalMaxPath;
constexpr size_t kReadChunk = 65536;
constexpr size_t kBatchBytes = 256 * 1024;  // what one stream step reads at most

std::string systemText(int error) {
  char buffer[256];
  return std::string(strerror_r(error, buffer, sizeof buffer)) + " (error " + std::to_string(error) + ")";
}

std::string failure(const std::string& what, const std::string& path, int error) {
  return what + " " + path + " (" + systemText(error) + ")";
}

void putU32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}
void putU64(std::string& out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}
uint32_t getU32(const char* p) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(p[i]);
  return v;
}
uint64_t getU64(const char* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(p[i]);
  return v;
}

uint32_t fnv1a(const char* data, size_t size) {
  uint32_t h = 2166136261u;
  for (size_t i = 0; i < size; ++i) {
    h ^= static_cast<unsigned char>(data[i]);
    h *= 16777619u;
  }
  return h;
}

std::string makeHeader(int64_t device, uint64_t volumeIdentity) {
  std::string header(kMagic, sizeof kMagic);
  putU32(header, kVersion);
  putU32(header, kHeaderSize);
  putU64(header, static_cast<uint64_t>(device));
  putU64(header, volumeIdentity);
  return header;
}

void encodeRecord(std::string& out, uint64_t id, uint32_t flags, int64_t time, const std::string& path) {
  size_t start = out.size();
  putU32(out, static_cast<uint32_t>(kRecordOverhead + path.size()));
  putU64(out, id);
  putU32(out, flags);
  putU64(out, static_cast<uint64_t>(time));
  out.append(path);
  putU32(out, fnv1a(out.data() + start, out.size() - start));
}

bool readFully(int fd, uint64_t offset, char* data, size_t size, size_t& got, int& error) {
  got = 0;
  while (got < size) {
    ssize_t n = pread(fd, data + got, size - got, static_cast<off_t>(offset + got));
    if (n < 0) {
      if (errno == EINTR) continue;
      error = errno;
      return false;
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  return true;
}

bool writeFully(int fd, uint64_t offset, const char* data, size_t size, int& error) {
  size_t done = 0;
  while (done < size) {
    ssize_t n = pwrite(fd, data + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      error = errno;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

// Reads a journal's records in order with a bounded buffer. A record is taken only when it counts
// (see the header); reading stops at the first that does not.
class CRecordScanner {
 public:
  CRecordScanner(int fd, uint64_t offset, uint64_t lastId) : m_fd(fd), m_offset(offset), m_lastId(lastId) {
    m_bufferOffset = offset;
  }

  // 1: a record was read; 0: no record that counts at the current offset (for now); -1: read error.
  int next(SEventRecord& record, int& error) {
    if (!fill(4, error)) return -1;
    if (available() < 4) return endHere(false);
    uint32_t size = getU32(at());
    if (size < kMinRecord || size > kMaxRecord) return endHere(true);
    if (!fill(size, error)) return -1;
    if (available() < size) return endHere(false);
    const char* p = at();
    if (fnv1a(p, size - 4) != getU32(p + size - 4)) return endHere(true);
    uint64_t id = getU64(p + 4);
    if (id <= m_lastId) return endHere(true);
    if (memchr(p + 24, '\0', size - kRecordOverhead)) return endHere(true);
    record.id = id;
    record.flags = getU32(p + 12);
    record.time = static_cast<int64_t>(getU64(p + 16));
    if (m_wantPath)
      record.path.assign(p + 24, size - kRecordOverhead);
    else
      record.path.clear();
    m_offset += size;
    m_lastId = id;
    m_damaged = false;
    return 1;
  }

  // Whether reading ended at bytes that cannot be the beginning of a record still being written: a
  // whole record with a size out of range, a check that does not match, an id not above the one
  // before or a NUL in its path. A writer writes whole records behind the last one, so a live journal
  // shows such bytes only when it was damaged.
  bool damaged() const { return m_damaged; }
  // Without paths a scan that only checks the records and reads their ids and times copies nothing.
  void setWantPath(bool want) { m_wantPath = want; }
  uint64_t offset() const { return m_offset; }
  uint64_t lastId() const { return m_lastId; }

 private:
  size_t available() const { return m_buffer.size() - static_cast<size_t>(m_offset - m_bufferOffset); }
  const char* at() const { return m_buffer.data() + (m_offset - m_bufferOffset); }

  // Nothing counts here yet; forget what was read beyond this point so a later try reads it again.
  int endHere(bool damaged) {
    m_damaged = damaged;
    m_buffer.erase(static_cast<size_t>(m_offset - m_bufferOffset));
    return 0;
  }

  bool fill(size_t need, int& error) {
    if (available() >= need) return true;
    // Drop what was consumed, then read on from the end of the buffer.
    m_buffer.erase(0, static_cast<size_t>(m_offset - m_bufferOffset));
    m_bufferOffset = m_offset;
    while (m_buffer.size() < need) {
      size_t before = m_buffer.size();
      size_t want = std::max(kReadChunk, need - before);
      m_buffer.resize(before + want);
      size_t got = 0;
      bool ok = readFully(m_fd, m_bufferOffset + before, &m_buffer[before], want, got, error);
      m_buffer.resize(before + got);
      if (!ok) return false;
      if (got < want) break;  // end of file
    }
    return true;
  }

  int m_fd;
  uint64_t m_offset;
  uint64_t m_lastId;
  std::string m_buffer;
  uint64_t m_bufferOffset = 0;
  bool m_damaged = false;
  bool m_wantPath = true;
};

bool readHeader(int fd, const std::string& path, int64_t& device, uint64_t& identity, std::string& error) {
  char header[kHeaderSize];
  size_t got = 0;
  int e = 0;
  if (!readFully(fd, 0, header, sizeof header, got, e)) {
    error = failure("cannot read event journal", path, e);
    return false;
  }
  if (got < sizeof header || memcmp(header, kMagic, sizeof kMagic) != 0 || getU32(header + 8) != kVersion ||
      getU32(header + 12) != kHeaderSize) {
    error = "event journal " + path + " has no valid header";
    return false;
  }
  device = static_cast<int64_t>(getU64(header + 16));
  identity = getU64(header + 24);
  return true;
}

// Whether another open file description holds a write lock on the journal (its writer is alive).
bool isJournalLive(int fd) {
  struct flock probe;
  memset(&probe, 0, sizeof probe);
  probe.l_type = F_RDLCK;
  probe.l_whence = SEEK_SET;
  if (fcntl(fd, F_OFD_GETLK, &probe) != 0) return false;
  return probe.l_type != F_UNLCK;
}

bool lockForWriting(int fd) {
  struct flock lock;
  memset(&lock, 0, sizeof lock);
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  return fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

int openJournalForReading(const std::string& path, std::string& error) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) error = errno == ENOENT ? "no event journal " + path : failure("cannot open event journal", path, errno);
  return fd;
}

// What a scan hands each record that counts besides the record (its path only when the scan keeps
// records): the offset where the record begins and the id of the record before it (0 for the first).
using TRecordVisit = std::function<void(const SEventRecord& record, uint64_t offset, uint64_t previousId)>;

// Header and every record that counts, from an open journal.
bool scanJournal(int fd, const std::string& path, SEventJournalInfo& info, std::vector<SEventRecord>* records,
                 std::string& error, const TRecordVisit& visit = TRecordVisit()) {
  info = SEventJournalInfo();
  if (!readHeader(fd, path, info.device, info.volumeIdentity, error)) return false;
  CRecordScanner scanner(fd, kHeaderSize, 0);
  scanner.setWantPath(records != nullptr);
  SEventRecord record;
  for (;;) {
    int e = 0;
    const uint64_t offset = scanner.offset();
    const uint64_t previousId = scanner.lastId();
    int result = scanner.next(record, e);
    if (result < 0) {
      error = failure("cannot read event journal", path, e);
      return false;
    }
    if (result == 0) break;
    if (info.firstId == 0) info.firstId = record.id;
    if (visit) visit(record, offset, previousId);
    if (records) records->push_back(record);
  }
  info.lastId = scanner.lastId();
  info.endOffset = scanner.offset();
  info.damaged = scanner.damaged();
  info.live = isJournalLive(fd);
  return true;
}

// Why a reader may not trust a journal it opened as the journal of `device`: it is not being recorded,
// it names another device, or it is damaged. Empty when it may.
std::string unusableJournal(const std::string& path, int64_t device, const SEventJournalInfo& info) {
  if (!info.live) return "event journal " + path + " is not being recorded";
  if (info.device != device)
    return "event journal " + path + " belongs to device " + std::to_string(info.device);
  if (info.damaged) return "event journal " + path + " is damaged after event " + std::to_string(info.lastId);
  return std::string();
}

// Makes the folder and every missing parent; the folder itself gets `mode`.
bool makeFolder(const std::string& folder, mode_t mode, std::string& error) {
  struct stat st;
  if (lstat(folder.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return true;
    error = "event journal folder " + folder + " is not a folder";
    return false;
  }
  size_t slash = folder.find_last_of('/');
  if (slash != std::string::npos && slash > 0 && !makeFolder(folder.substr(0, slash), 0755, error)) return false;
  if (mkdir(folder.c_str(), mode) != 0 && errno != EEXIST) {
    error = failure("cannot create event journal folder", folder, errno);
    return false;
  }
  return true;
}

}  // namespace

std::string eventJournalFolder() { return resolveFixedPath("/var/lib/tessaly/events"); }

std::string eventJournalPath(const std::string& folder, int64_t device) {
  return folder + "/" + std::to_string(device) + ".journal";
}

int64_t journalDeviceNumber(dev_t device) {
  return static_cast<int64_t>(static_cast<int32_t>(static_cast<uint32_t>(device)));
}

int64_t currentMicroseconds() {
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

bool readEventJournalInfo(const std::string& path, SEventJournalInfo& info, std::string& error) {
  int fd = openJournalForReading(path, error);
  if (fd < 0) return false;
  bool ok = scanJournal(fd, path, info, nullptr, error);
  ::close(fd);
  return ok;
}

bool readEventJournal(const std::string& path, std::vector<SEventRecord>& records, std::string& error) {
  records.clear();
  int fd = openJournalForReading(path, error);
  if (fd < 0) return false;
  SEventJournalInfo info;
  bool ok = scanJournal(fd, path, info, &records, error);
  ::close(fd);
  return ok;
}

bool eventJournalLastIdBefore(const std::string& folder, int64_t device, int64_t timeMicros, uint64_t& id,
                              std::string& error) {
  std::string path = eventJournalPath(folder, device);
  int fd = openJournalForReading(path, error);
  if (fd < 0) return false;
  SEventJournalInfo info;
  bool found = false;
  uint64_t newest = 0;
  bool ok = scanJournal(fd, path, info, nullptr, error, [&](const SEventRecord& record, uint64_t, uint64_t) {
    if (record.time < timeMicros) {
      newest = record.id;
      found = true;
    }
  });
  ::close(fd);
  if (!ok) return false;
  error = unusableJournal(path, device, info);
  if (!error.empty()) return false;
  if (found) id = newest;
  if (!found) error = "event journal " + path + " holds no event before " + std::to_string(timeMicros);
  return found;
}

// ---------------------------------------------------------------------------------------------------------
// Writer

CEventJournalWriter::CEventJournalWriter() = default;

CEventJournalWriter::~CEventJournalWriter() { close(); }

bool CEventJournalWriter::open(const std::string& folder, int64_t device, uint64_t volumeIdentity,
                               uint64_t idFloor, std::string& error) {
  close();
  if (!makeFolder(folder, 0700, error)) return false;
  std::string path = eventJournalPath(folder, device);
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    error = failure("cannot open event journal", path, errno);
    return false;
  }
  if (!lockForWriting(fd)) {
    int e = errno;
    error = (e == EAGAIN || e == EACCES) ? "event journal " + path + " is held by another writer"
                                         : failure("cannot lock event journal", path, e);
    ::close(fd);
    return false;
  }

  // Continue a journal of this very volume; replace anything else, keeping its ids out of reuse.
  SEventJournalInfo info;
  std::string ignored;
  bool continued = scanJournal(fd, path, info, nullptr, ignored) && info.device == device &&
                   info.volumeIdentity == volumeIdentity;
  uint64_t size = continued ? info.endOffset : 0;
  uint64_t floor = std::max<uint64_t>(std::max<uint64_t>(idFloor, 1), info.lastId + 1);
  int e = 0;
  struct stat st;
  if (fstat(fd, &st) != 0) {
    error = failure("cannot stat event journal", path, errno);
    ::close(fd);
    return false;
  }
  if (static_cast<uint64_t>(st.st_size) != size && ftruncate(fd, static_cast<off_t>(size)) != 0) {
    error = failure("cannot cut event journal", path, errno);
    ::close(fd);
    return false;
  }
  if (!continued) {
    std::string header = makeHeader(device, volumeIdentity);
    if (!writeFully(fd, 0, header.data(), header.size(), e)) {
      error = failure("cannot write event journal", path, e);
      ::close(fd);
      return false;
    }
    size = header.size();
  }
  fchmod(fd, 0600);

  m_fd = fd;
  m_path = path;
  m_folder = folder;
  m_device = device;
  m_volumeIdentity = volumeIdentity;
  m_nextId = floor;
  m_size = size;
  m_queued.clear();
  uint64_t id = 0;
  if (!append(kEventMustScanSubDirs | kEventUserDropped, "/", id, error) || !flush(true, error)) {
    ::close(m_fd);
    m_fd = -1;
    return false;
  }
  return true;
}

bool CEventJournalWriter::append(uint32_t flags, const std::string& path, uint64_t& id, std::string& error) {
  if (m_fd < 0) {
    error = "event journal is not open";
    return false;
  }
  if (path.empty() || path[0] != '/' || path.size() > kEventJournalMaxPath ||
      path.find('\0') != std::string::npos) {
    error = "cannot record event, bad path";
    return false;
  }
  id = m_nextId++;
  encodeRecord(m_queued, id, flags & ~static_cast<uint32_t>(kEventHistoryDone), currentMicroseconds(), path);
  return true;
}

bool CEventJournalWriter::flush(bool sync, std::string& error) {
  if (m_fd < 0) {
    error = "event journal is not open";
    return false;
  }
  if (!m_queued.empty()) {
    int e = 0;
    if (!writeFully(m_fd, m_size, m_queued.data(), m_queued.size(), e)) {
      // Take back a partial write so the next try appends whole records after the last whole one.
      if (ftruncate(m_fd, static_cast<off_t>(m_size)) != 0) {
        // The next open cuts the journal after its last whole record anyway.
      }
      error = failure("cannot write event journal", m_path, e);
      return false;
    }
    m_size += m_queued.size();
    m_queued.clear();
  }
  if (sync && fdatasync(m_fd) != 0) {
    error = failure("cannot sync event journal", m_path, errno);
    return false;
  }
  return trimIfLarge(error);
}

bool CEventJournalWriter::trimIfLarge(std::string& error) {
  if (m_size <= m_sizeLimit) return true;
  // Keep the records that begin in the newer half of the allowed size (at least the last one).
  uint64_t keepFrom = m_size - m_sizeLimit / 2;
  CRecordScanner scanner(m_fd, kHeaderSize, 0);
  SEventRecord record;
  uint64_t start = m_size;
  uint64_t lastStart = kHeaderSize;
  for (;;) {
    int e = 0;
    uint64_t at = scanner.offset();
    int result = scanner.next(record, e);
    if (result < 0) {
      error = failure("cannot read event journal", m_path, e);
      return false;
    }
    if (result == 0) break;
    lastStart = at;
    if (at >= keepFrom) {
      start = at;
      break;
    }
  }
  if (start >= m_size) start = lastStart;

  std::string kept(static_cast<size_t>(m_size - start), '\0');
  size_t got = 0;
  int e = 0;
  if (!readFully(m_fd, start, kept.data(), kept.size(), got, e) || got != kept.size()) {
    error = failure("cannot read event journal", m_path, e ? e : EIO);
    return false;
  }
  std::string temporary = m_path + ".tmp";
  unlink(temporary.c_str());
  int fd = ::open(temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    error = failure("cannot create event journal", temporary, errno);
    return false;
  }
  std::string header = makeHeader(m_device, m_volumeIdentity);
  bool ok = lockForWriting(fd) && writeFully(fd, 0, header.data(), header.size(), e) &&
            writeFully(fd, header.size(), kept.data(), kept.size(), e) && fdatasync(fd) == 0 &&
            rename(temporary.c_str(), m_path.c_str()) == 0;
  if (!ok) {
    error = failure("cannot replace event journal", m_path, e ? e : errno);
    ::close(fd);
    unlink(temporary.c_str());
    return false;
  }
  ::close(m_fd);
  m_fd = fd;
  m_size = header.size() + kept.size();
  return true;
}

void CEventJournalWriter::close() {
  if (m_fd < 0) return;
  std::string ignored;
  flush(true, ignored);
  ::close(m_fd);
  m_fd = -1;
  m_queued.clear();
}

// ---------------------------------------------------------------------------------------------------------
// Stream

CEventStream* CEventStream::create(const std::string& folder, int64_t device, uint64_t since, Callback callback,
                                   void* context, bool fileEvents, std::string& error) {
  std::string path = eventJournalPath(folder, device);
  int fd = openJournalForReading(path, error);
  if (fd < 0) return nullptr;
  SEventJournalInfo info;
  // Where the replay begins: the record after `since` (the scan checked every record before it, and
  // none of them is handed on), with the id before it, as a reading from the first record would be
  // there.
  bool resumeFound = false;
  uint64_t resumeOffset = 0;
  uint64_t resumeLastId = 0;
  const TRecordVisit resume = [&](const SEventRecord& record, uint64_t offset, uint64_t previousId) {
    if (resumeFound || record.id <= since) return;
    resumeFound = true;
    resumeOffset = offset;
    resumeLastId = previousId;
  };
  if (!scanJournal(fd, path, info, nullptr, error, since == kEventIdSinceNow ? TRecordVisit() : resume)) {
    ::close(fd);
    return nullptr;
  }
  error = unusableJournal(path, device, info);
  if (!error.empty()) {
    ::close(fd);
    return nullptr;
  }
  if (since != kEventIdSinceNow && (info.firstId == 0 || info.firstId - 1 > since)) {
    error = "event journal " + path + " no longer holds the events after " + std::to_string(since);
    ::close(fd);
    return nullptr;
  }

  CEventStream* stream = new CEventStream();
  stream->m_path = path;
  stream->m_device = device;
  stream->m_callback = callback;
  stream->m_context = context;
  stream->m_fileEvents = fileEvents;
  stream->m_fd = fd;
  if (since == kEventIdSinceNow) {
    stream->m_offset = info.endOffset;
    stream->m_lastId = info.lastId;
    stream->m_since = info.lastId;
  } else {
    stream->m_offset = resumeFound ? resumeOffset : info.endOffset;
    stream->m_lastId = resumeFound ? resumeLastId : info.lastId;
    stream->m_since = since;
    stream->m_historyPending = true;
    stream->m_historyEnd = info.endOffset;
    stream->m_historyDoneId = std::max(info.lastId, since);
  }
  return stream;
}

CEventStream::~CEventStream() {
  stop();
  if (m_fd >= 0) ::close(m_fd);
}

bool CEventStream::start(std::string& error) {
  if (m_started) {
    error = "event stream of " + m_path + " is already started";
    return false;
  }
  m_watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (m_watch < 0 ||
      inotify_add_watch(m_watch, m_path.c_str(), IN_MODIFY | IN_ATTRIB | IN_MOVE_SELF | IN_DELETE_SELF) < 0) {
    error = failure("cannot watch event journal", m_path, errno);
    if (m_watch >= 0) ::close(m_watch);
    m_watch = -1;
    return false;
  }
  m_started = true;
  addRunLoopSource(this);
  return true;
}

void CEventStream::stop() {
  if (!m_started) return;
  removeRunLoopSource(this);
  m_started = false;
  if (m_watch >= 0) ::close(m_watch);
  m_watch = -1;
}

int CEventStream::waitDescriptor() const { return m_broken ? -1 : m_watch; }

bool CEventStream::hasPendingWork() const { return m_started && !m_broken && m_historyPending; }

bool CEventStream::readBatch(std::vector<SEventRecord>& batch) {
  CRecordScanner scanner(m_fd, m_offset, m_lastId);
  SEventRecord record;
  uint64_t budgetEnd = m_offset + kBatchBytes;
  while (scanner.offset() < budgetEnd) {
    if (m_historyPending && scanner.offset() >= m_historyEnd) break;
    int e = 0;
    const uint64_t before = scanner.lastId();
    int result = scanner.next(record, e);
    if (result < 0) return false;
    if (result == 0 && scanner.damaged()) return false;
    if (result == 0) {
      // The stored history ends early when its tail no longer counts (a writer cut it after a crash).
      if (m_historyPending) {
        m_historyEnd = scanner.offset();
        m_historyDoneId = std::max(scanner.lastId(), m_since);
      }
      break;
    }
    // Inside a session every id is the one before plus one; a session begins with a gap record. Ids
    // that jump elsewhere mean records went missing: they count as a gap.
    if (before != 0 && record.id > std::max(before, m_since) + 1 && !(record.flags & kEventMustScanSubDirs)) {
      SEventRecord gap;
      gap.id = record.id - 1;
      gap.flags = kEventMustScanSubDirs | kEventJournalLost;
      gap.time = record.time;
      gap.path = '/';
      batch.push_back(gap);
    }
    if (record.id > m_since) batch.push_back(record);
  }
  m_offset = scanner.offset();
  m_lastId = scanner.lastId();
  return true;
}

// The journal was replaced (cut to its newer half) under the stream: go on in the new file, from the
// record after the last one read; a lost stretch becomes a gap event.
bool CEventStream::reopenAfterReplace(std::vector<SEventRecord>& batch) {
  std::string error;
  int fd = openJournalForReading(m_path, error);
  if (fd < 0) return false;
  SEventJournalInfo info;
  if (!scanJournal(fd, m_path, info, nullptr, error)) {
    ::close(fd);
    return false;
  }
  inotify_add_watch(m_watch, m_path.c_str(), IN_MODIFY | IN_ATTRIB | IN_MOVE_SELF | IN_DELETE_SELF);
  ::close(m_fd);
  m_fd = fd;
  m_offset = kHeaderSize;
  if (info.firstId != 0 && info.firstId > m_lastId + 1) {
    SEventRecord gap;
    gap.id = info.firstId - 1;
    gap.flags = kEventMustScanSubDirs | kEventUserDropped;
    gap.time = currentMicroseconds();
    gap.path = '/';
    batch.push_back(gap);
  }
  m_since = std::max(m_since, m_lastId);
  m_lastId = 0;
  return true;
}

void CEventStream::perform() {
  if (!m_started || m_broken) return;
  // Drain the watch: it only wakes the loop.
  alignas(struct inotify_event) char buffer[4096];
  while (read(m_watch, buffer, sizeof buffer) > 0) {
  }
  std::vector<SEventRecord> batch;
  bool readable = readBatch(batch);
  // A journal cut to its newer half is a new file under the same name.
  if (readable && !m_historyPending) {
    struct stat now, mine;
    if (stat(m_path.c_str(), &now) != 0 || fstat(m_fd, &mine) != 0 || now.st_ino != mine.st_ino ||
        now.st_dev != mine.st_dev)
      readable = reopenAfterReplace(batch) && readBatch(batch);
  }
  if (!readable) {
    // Whatever the journal still holds is lost to this stream: say so, and end the history.
    m_broken = true;
    SEventRecord gap;
    gap.id = m_lastId + 1;
    gap.flags = kEventMustScanSubDirs | kEventJournalLost;
    gap.time = currentMicroseconds();
    gap.path = '/';
    batch.push_back(gap);
    m_offset = m_historyEnd;
  }
  if (m_historyPending && m_offset >= m_historyEnd) {
    m_historyPending = false;
    SEventRecord done;
    done.id = m_historyDoneId;
    done.flags = kEventHistoryDone;
    batch.push_back(done);
  }
  if (!batch.empty()) deliver(batch);
}

void CEventStream::deliver(std::vector<SEventRecord>& batch) {
  if (!m_fileEvents) {
    // Folder-level events: a changed item stands for a change of its folder.
    for (SEventRecord& record : batch) {
      if (record.flags & (kEventHistoryDone | kEventMustScanSubDirs)) continue;
      size_t slash = record.path.find_last_of('/');
      record.path = slash == 0 || slash == std::string::npos ? "/" : record.path.substr(0, slash);
      record.flags = 0;
    }
  }
  m_callback(this, m_context, batch);
}

}  // namespace platform
