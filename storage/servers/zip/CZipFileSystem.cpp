/*
 * Reads and writes zip archives through libarchive behind a file-system interface. For reading,
 * openArchive loads the entries into a tree under m_root, file contents included, and lookups,
 * listings and reads then work on that tree alone. For writing, openFile prepares one pending
 * entry, setStatNode describes it, writeFile sends its header and data, and closeFile frees it, in
 * that order; nothing written enters the tree. m_bReadMode tells the two modes apart, and destroy
 * ends either one by closing the library object and its descriptor.
 */
#include "storage/servers/zip/CZipFileSystem.h"

#include <archive.h>
#include <archive_entry.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

#include "foundation/pathutil.h"
#include "foundation/tracelog.h"
#include "platform/filesync.h"
#include "platform/utf8locale.h"

namespace {

// The number of bytes the library fetches from the descriptor at a time while reading.
constexpr int kReadBlockSize = 8192;
// The most bytes one read call asks the library for while an archive is loaded.
constexpr int32_t kScratchSize = 16 * 1024 * 1024;

// The format filled with its arguments, then " (", the library's error text and number as
// "%s (error %d)", then ")".
TString formatArchiveError(struct archive* archive, const char* format, ...) __attribute__((format(printf, 2, 3)));
TString formatArchiveError(struct archive* archive, const char* format, ...) {
  TString message;
  va_list args;
  va_start(args, format);
  message.formatV(format, args);
  va_end(args);
  // The text belongs to the archive object, so the message has to be built before that object is
  // freed. A null archive gives "(unknown error (error 0))".
  const char* text = archive ? archive_error_string(archive) : nullptr;
  message.appendFormat(" (%s (error %d))", text ? text : "unknown error", archive ? archive_errno(archive) : 0);
  return message;
}

// Splits a path into its name components, leaving out empty ones and ".", so "/a//./b/" gives a, b.
// Answers false when a component is "..".
bool splitPath(const TString& path, list<TString>& components) {
  components.removeAll();
  array<TString> parts;
  appendPathComponents(path, parts);
  for (const TString& part : parts) {
    // Refused rather than resolved, so that no name can climb above the entry a lookup starts
    // from. The components before the ".." stay in the list, so callers must not use it after
    // false.
    if (part == "..") return false;
    if (part != ".") components.addTail(part);
  }
  return true;
}

// Goes down one child map per component and creates nothing. An empty path or "/" has no
// components and gives the starting entry itself; a path with ".." gives null, just like a missing
// one.
CZipFileSystem::SEntry* findEntry(CZipFileSystem::SEntry& from, const TString& path) {
  list<TString> components;
  if (!splitPath(path, components)) return nullptr;
  CZipFileSystem::SEntry* entry = &from;
  for (const TString& name : components) {
    entry = entry->children.lookup(name);
    if (!entry) return nullptr;
  }
  return entry;
}

// The entry of the components, made (as a node of type 0) where missing.
CZipFileSystem::SEntry& provideEntry(CZipFileSystem::SEntry& from, const list<TString>& components) {
  CZipFileSystem::SEntry* entry = &from;
  // The index operator adds a missing child. If "a/b.txt" comes before "a/" in the archive, "a" is
  // made here as a bare node, and its own entry fills it in later.
  for (const TString& name : components) entry = &entry->children[name];
  return *entry;
}

// The one modification time serves as all four times, with the nanoseconds set to 0.
void setEntryTimes(struct archive_entry* entry, int64_t mtime) {
  const time_t t = static_cast<time_t>(mtime);
  archive_entry_set_atime(entry, t, 0);
  archive_entry_set_birthtime(entry, t, 0);
  archive_entry_set_ctime(entry, t, 0);
  archive_entry_set_mtime(entry, t, 0);
}

}  // namespace

void registerZipFileSystem() {
  // The factory makes a new object on each call, as one object holds at most one open archive.
  registerArchiveFileSystemFactory([]() -> CArchiveFileSystem* { return new CZipFileSystem(); });
}

CZipFileSystem::CZipFileSystem()
    : CArchiveFileSystem(SFileSystemClass{"CZipFileSystem", fstype_localdisk,
                                       fs_needsize | fs_readpastsize | fs_noreconnect | fs_noflags | fs_noattributecopy,
                                       ERefusalWording::plain}) {}

CZipFileSystem::~CZipFileSystem() {
  // A failure to finish the archive is lost here; a caller that needs to know calls destroy first,
  // which turns this call into a no-op.
  EErrorCode ignored;
  destroy(ignored);
  // destroy deals with the archive only. An entry is still pending when a write ended without
  // closeFile.
  if (m_pCurrentEntry) archive_entry_free(m_pCurrentEntry);
  m_pCurrentEntry = nullptr;
  m_folderHandles.removeAll();
  m_fileHandles.removeAll();
}

// ---- archive attach and release ---------------------------------------------------------------------

void CZipFileSystem::openArchive(const TString& path, bool read, EErrorCode& status) {
  // Replacing m_pArchive here would lose the only reference to the open library object and its
  // descriptor.
  if (m_pArchive) {
    status.setFailure("zip was already open");
    return;
  }
  // The library takes the character set of names from the thread's locale when it first needs it, and
  // keeps it for the archive's life.
  platform::CUtf8TextScope utf8;
  if (read)
    openForReading(path, status);
  else
    openForWriting(path, status);
}

// The members are set only after every step has succeeded, so a failure leaves the object without
// an archive and openArchive can be called again. An existing file is emptied as soon as it is
// opened, before any entry is written.
void CZipFileSystem::openForWriting(const TString& path, EErrorCode& status) {
  // Freed on every failure below; kept once the file is open.
  std::unique_ptr<struct archive, int (*)(struct archive*)> writer(archive_write_new(), archive_write_free);
  if (!writer) {
    status.setFailure("cannot create new archive");
    return;
  }
  if (archive_write_set_format_zip(writer.get()) != ARCHIVE_OK) {
    status.setFailure(formatArchiveError(writer.get(), "archive_write_set_format_zip"));
    return;
  }
  // Deflate is one of the two methods acceptedCompression admits, so archives written here can be
  // loaded again.
  if (archive_write_zip_set_compression_deflate(writer.get()) != ARCHIVE_OK) {
    status.setFailure(formatArchiveError(writer.get(), "cannot archive_write_set_compression_gzip"));
    return;
  }
  // Names are stored as UTF-8 and marked so, whatever the locale the program runs in.
  if (archive_write_set_format_option(writer.get(), "zip", "hdrcharset", "UTF-8") != ARCHIVE_OK) {
    status.setFailure(formatArchiveError(writer.get(), "cannot archive_write_set_format_option hdrcharset"));
    return;
  }
  // The archive may carry settings with passwords: private to its owner, and never written through a link.
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  struct stat st;
  // The mode given to open applies only to a file it creates. An existing regular file with mode
  // 0644, say, is narrowed to 0600 by fchmod, while a target that is not a regular file, such as a
  // device, keeps its mode.
  const bool opened =
      fd >= 0 && fstat(fd, &st) == 0 && (!S_ISREG(st.st_mode) || (st.st_mode & 07777) == 0600 || fchmod(fd, 0600) == 0);
  if (!opened) {
    // Saved at once, because the calls that follow, close among them, may change errno.
    const int error = errno;
    status.setFailure(errnoMessage("cannot open file %s for writing", error, path.c_str()));
    if (fd >= 0) close(fd);
    return;
  }
  if (archive_write_open_fd(writer.get(), fd) != ARCHIVE_OK) {
    status.setFailure(formatArchiveError(writer.get(), "cannot open file %s for writing", path.c_str()));
    // The library object goes first, so it cannot touch the descriptor once that is closed. The
    // library does not close a descriptor it was handed, hence the separate close.
    writer.reset();
    close(fd);
    return;
  }
  m_location = path;
  // Ownership passes from the smart pointer to the member; from now on destroy or releaseArchive
  // frees it.
  m_pArchive = writer.release();
  m_nArchiveFd = fd;
  m_bReadMode = false;
  status.clear();
}

void CZipFileSystem::openForReading(const TString& path, EErrorCode& status) {
  // Freed on every failure below; kept once the file is open.
  std::unique_ptr<struct archive, int (*)(struct archive*)> reader(archive_read_new(), archive_read_free);
  if (!reader) {
    status.setFailure("cannot create new archive");
    return;
  }
  if (archive_read_support_format_zip(reader.get()) != ARCHIVE_OK) {
    status.setFailure(formatArchiveError(reader.get(), "cannot archive_read_support_format_zip"));
    return;
  }
  // Lets the reader also unwrap an archive that is itself packed with gzip.
  if (archive_read_support_filter_gzip(reader.get()) != ARCHIVE_OK) {
    status.setFailure(formatArchiveError(reader.get(), "cannot archive_read_support_filter_gzip"));
    return;
  }
  // Opening fails when the last component of the path is a symbolic link; links in the directories
  // before it are followed.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    const int error = errno;
    status.setFailure(errnoMessage("cannot open file %s for reading", error, path.c_str()));
    return;
  }
  if (archive_read_open_fd(reader.get(), fd, kReadBlockSize) != ARCHIVE_OK) {
    status.setFailure(formatArchiveError(reader.get(), "cannot open file %s for reading", path.c_str()));
    reader.reset();
    close(fd);
    return;
  }

  // The tree outlives destroy, so the entries of an earlier archive are dropped here instead of
  // mixing with the new ones. The root gets its folder type by hand, because an archive need not
  // hold an entry for it.
  m_root.children.removeAll();
  m_root.node.type = node_folder;
  m_root.node.size = 0;
  m_root.node.device = 0;
  m_root.position = 0;
  m_location = path;
  m_pArchive = reader.release();
  m_nArchiveFd = fd;
  m_bReadMode = true;
  // From here on the archive stays attached, also when loading fails part way.
  loadEntries(path, status);
}

namespace {

// The library names the compression of the entry whose header it read last in the format's name
// ("ZIP 2.0 (deflation)"). Only what this system writes and common tools use is read: other methods
// (LZMA, bzip2, PPMd, ...) size their dictionaries from the archive's own header.
bool acceptedCompression(struct archive* archive, TString& method) {
  const char* format = archive_format_name(archive);
  const TString name(format ? format : "");
  const int32_t open = name.find('(');
  const int32_t close = name.reverseFind(')');
  // In "ZIP 2.0 (deflation)" the brackets are at 8 and 18, so mid(9, 9) gives "deflation". A name
  // without brackets is taken whole, fails the comparison and shows up in the caller's error
  // message.
  method = open >= 0 && close > open ? name.mid(open + 1, close - open - 1) : name;
  return method == "uncompressed" || method == "deflation";
}

}  // namespace

// Goes through the headers once, in archive order, recording each named entry in m_rawEntries and
// placing it in the tree. Failures leave the loop with break rather than return, because the
// scratch buffer is freed after it. Entries loaded before a failure stay in the tree.
void CZipFileSystem::loadEntries(const TString& path, EErrorCode& status) {
  m_rawEntries.clear();
  char* scratch = nullptr;
  int64_t loaded = 0;  // the content bytes of every file read so far
  for (;;) {
    struct archive_entry* header = nullptr;
    const int result = archive_read_next_header(m_pArchive, &header);
    if (result == ARCHIVE_EOF) {
      status.clear();
      break;
    }
    const char* rawName = nullptr;
    // After these two results the header is not looked at. A mere warning goes on as long as the
    // entry has a name.
    if (result != ARCHIVE_FATAL && result != ARCHIVE_FAILED) {
      rawName = archive_entry_pathname_utf8(header);
      // Falls back to the name as stored when it cannot be given as UTF-8.
      if (!rawName) rawName = archive_entry_pathname(header);
    }
    if (!rawName) {
      status.setFailure(formatArchiveError(m_pArchive, "cannot read archive_read_next_header %s", path.c_str()));
      break;
    }

    const TString name = withoutTrailingSlash(TString(rawName));
    const int filetype = static_cast<int>(archive_entry_filetype(header));
    {
      // Recorded before the path is checked, so m_rawEntries also holds an entry that is then
      // refused, with its name exactly as stored, trailing slash included.
      SRawEntry raw;
      raw.name = TString(rawName);
      raw.link = filetype == AE_IFLNK;
      const char* target = raw.link ? archive_entry_symlink_utf8(header) : nullptr;
      if (raw.link && !target) target = archive_entry_symlink(header);
      if (target) raw.linkTarget = TString(target);
      raw.permissions = static_cast<uint32_t>(archive_entry_perm(header)) & 07777u;
      m_rawEntries.push_back(raw);
    }
    list<TString> components;
    // A directory called "./" has no components and stands for the root itself; anything else
    // without components has no name to be stored under and fails the load.
    if (!splitPath(name, components) || (components.isEmpty() && filetype != AE_IFDIR)) {
      status.setFailuref("cannot read archive %s, the entry %s does not name a place inside the archive", path.c_str(),
                         rawName);
      break;
    }

    SEntry& entry = provideEntry(m_root, components);
    entry.node.device = 0;
    entry.position = 0;
    entry.node.mtime = static_cast<int64_t>(archive_entry_mtime(header));
    if (filetype == AE_IFREG) {
      entry.node.type = node_file;
      // When a name occurs twice, both entries share one node and the later content replaces the
      // earlier. Without this reset loadFileData would append to the old bytes, as it counts on
      // from node.size.
      entry.node.size = 0;
      entry.data = TString();
      // Refuses early, before any content is unpacked. A header may carry no size, so loadFileData
      // checks the real byte count again.
      if (archive_entry_size_is_set(header) && archive_entry_size(header) > m_nMaxEntrySize) {
        status.setFailuref("cannot read %s file from archive, file too large", name.c_str());
        break;
      }
      TString method;
      if (!acceptedCompression(m_pArchive, method)) {
        status.setFailuref("cannot read %s file from archive, compression method %s is not supported", name.c_str(),
                           method.c_str());
        break;
      }
      // Comparing with what is left avoids a sum that could overflow. With a total of 100 and 70
      // loaded, an entry of 40 exceeds the remaining 30 and is refused.
      if (archive_entry_size_is_set(header) && archive_entry_size(header) > m_nMaxArchiveTotal - loaded) {
        status.setFailuref("cannot read %s file from archive, the archive holds more than %lli bytes", name.c_str(),
                           static_cast<long long>(m_nMaxArchiveTotal));
        break;
      }
      // Allocated at the first regular file and reused for the following ones, so an archive of
      // folders alone never needs it.
      if (!scratch) {
        scratch = static_cast<char*>(malloc(kScratchSize));
        if (!scratch) {
          status.setFailuref("cannot read %s file from archive, out of memory", name.c_str());
          break;
        }
      }
      loadFileData(name, entry, scratch, m_nMaxArchiveTotal - loaded, status);
      if (status.isFailure()) break;
      // Adds the bytes really unpacked, not the size the header declared.
      loaded += entry.node.size;
    } else if (filetype == AE_IFDIR) {
      // Only the node changes; children that came earlier in the archive stay in place.
      entry.node.type = node_folder;
      entry.node.size = 0;
    }
    // Links and special entries keep the type and size they had (a new node: type 0, size 0) and no content.
  }
  free(scratch);
}

void CZipFileSystem::loadFileData(const TString& name, SEntry& entry, char* scratch, int64_t room,
                                  EErrorCode& status) {
  // The tighter of the two limits; it also caps how far the buffer grows below.
  const int64_t limit = room < m_nMaxEntrySize ? room : m_nMaxEntrySize;
  for (;;) {
    const la_ssize_t got = archive_read_data(m_pArchive, scratch, kScratchSize);
    if (got == 0) break;
    // Any failure, a damaged or unsupported entry as much as a fatal one, fails the load: keeping the bytes
    // read so far would hand out a cut file as if it were whole.
    if (got < 0) {
      status.setFailure(formatArchiveError(m_pArchive, "cannot read %s file from archive", name.c_str()));
      return;
    }
    const int64_t total = entry.node.size + got;
    if (total > m_nMaxEntrySize) {
      status.setFailuref("cannot read %s file from archive, file too large", name.c_str());
      return;
    }
    if (total > room) {
      status.setFailuref("cannot read %s file from archive, the archive holds more than %lli bytes", name.c_str(),
                         static_cast<long long>(m_nMaxArchiveTotal));
      return;
    }
    // Grow by doubling, so a large file is not copied again for every block.
    const int32_t capacity = entry.data.capacity();
    if (capacity < total) {
      // With a capacity of 16 MiB and 20 MiB needed, doubling asks for 32 MiB, or for 24 MiB if
      // that is the limit. The checks above keep total within limit, so the capped buffer still
      // holds it. The casts to int32_t need m_nMaxEntrySize to stay within 32 bits.
      int64_t wanted = static_cast<int64_t>(capacity) * 2;
      if (wanted < total) wanted = total;
      if (wanted > limit) wanted = limit;
      entry.data.prepareWrite(static_cast<int32_t>(wanted));
    }
    entry.data.append(scratch, static_cast<int32_t>(got));
    entry.node.size = total;
  }
  status.clear();
}

// Detaches without reporting errors, and may be called again, since the pointer and the descriptor
// are reset. The library object is freed before the descriptor is closed, because freeing a writer
// that is still open can write to it.
void CZipFileSystem::releaseArchive() {
  if (m_pArchive) {
    if (m_bReadMode)
      archive_read_free(m_pArchive);
    else
      archive_write_free(m_pArchive);
  }
  m_pArchive = nullptr;
  if (m_nArchiveFd >= 0) close(m_nArchiveFd);
  m_nArchiveFd = -1;
}

// Succeeds when no archive is attached, so a repeated call is harmless. Afterwards openArchive can
// attach another archive.
void CZipFileSystem::destroy(EErrorCode& status) {
  if (!m_pArchive) {
    status.clear();
    return;
  }
  // The library frees its object whatever closing answers, so the error text is taken before the free,
  // and the archive is detached in every case.
  platform::CUtf8TextScope utf8;
  if (m_bReadMode) {
    if (archive_read_close(m_pArchive) != ARCHIVE_OK) {
      status.setFailure(formatArchiveError(m_pArchive, "cannot archive_read_free"));
      releaseArchive();
      return;
    }
    releaseArchive();
    status.clear();
    return;
  }
  // Closing the writer puts the zip's central directory at the end of the file; if this fails, the
  // archive is incomplete.
  if (archive_write_close(m_pArchive) != ARCHIVE_OK) {
    status.setFailure(formatArchiveError(m_pArchive, "cannot archive_write_free"));
    releaseArchive();
    return;
  }
  archive_write_free(m_pArchive);
  m_pArchive = nullptr;
  // Closed here rather than in releaseArchive because a delayed write error may show up only in
  // the result of close. The member is reset first, so the descriptor is not closed a second time
  // after a failure.
  const int fd = m_nArchiveFd;
  m_nArchiveFd = -1;
  if (close(fd) != 0) {
    const int error = errno;
    status.setFailure(errnoMessage("cannot close archive %s", error, m_location.c_str()));
    return;
  }
  status.clear();
}

// ---- object -----------------------------------------------------------------------------------------

void CZipFileSystem::destroyThread(EErrorCode& status) {
  status.setFailure("destroyThread does not support CZipFileSystem");
}

CBaseFileSystem* CZipFileSystem::clone() {
  // Only the storage location and the login data are handed over, not the open archive, its tree
  // or its handles.
  auto* copy = new CZipFileSystem();
  copy->setup(m_storageLocation, m_user, m_password);
  return copy;
}

// ---- files ------------------------------------------------------------------------------------------

void CZipFileSystem::openFile(const TString& path, bool read, bool, bool append, bool, int64_t offset, int32_t& handle,
                              EErrorCode& status) {
  // Entries follow one another in the archive, so only one can be pending. Reading does not set
  // m_pCurrentEntry, so several files can be open for reading.
  if (m_pCurrentEntry) {
    status.setFailure("CZipFileSystem does not support opening two files at once");
    return;
  }
  // The value -1 means that no offset was given; even an explicit 0 is refused.
  if (offset != -1) {
    status.setFailure("CZipFileSystem does not support seek at open");
    return;
  }
  m_bHeaderWritten = false;
  // Stays -1 until setStatNode names a size, which is how writeFile notices a missing call.
  m_nDeclaredSize = -1;
  m_nWritten = 0;

  if (read) {
    SEntry* entry = findEntry(m_root, path);
    if (!entry) {
      status.setFailuref("cannot find node %s", path.c_str());
      return;
    }
    // The read position lives in the tree entry, so opening starts again at the first byte.
    entry->position = 0;
    handle = m_fileHandles.addHandle(entry);
    status.clear();
    return;
  }
  if (append) {
    status.setFailure("CZipFileSystem does not support append mode");
    return;
  }
  if (m_bReadMode) {
    status.setFailure("CZipFileSystem does not support read-write mode");
    return;
  }
  struct archive_entry* entry = archive_entry_new();
  if (!entry) {
    status.setFailure("cannot create new archive");
    return;
  }
  // Nothing reaches the archive yet: the header needs the size and type from setStatNode and goes
  // out with the first writeFile.
  archive_entry_set_pathname_utf8(entry, path.c_str());
  m_pCurrentEntry = entry;
  handle = 0;
  status.clear();
}

// Has to come between openFile and the first writeFile, because the header is written once and
// later changes would not reach it. A folder leaves m_nDeclaredSize at -1, so writeFile takes no
// data for it.
void CZipFileSystem::setStatNode(const int32_t&, const SNode& node, EErrorCode& status) {
  if (!m_pCurrentEntry) {
    status.setFailure("CZipFileSystem file was not opened");
    return;
  }
  if (node.type == node_folder) {
    archive_entry_set_filetype(m_pCurrentEntry, AE_IFDIR);
    setEntryTimes(m_pCurrentEntry, node.mtime);
    archive_entry_set_perm(m_pCurrentEntry, 0755);
  } else if (node.type == node_file) {
    m_nDeclaredSize = node.size;
    archive_entry_set_size(m_pCurrentEntry, node.size);
    archive_entry_set_filetype(m_pCurrentEntry, AE_IFREG);
    setEntryTimes(m_pCurrentEntry, node.mtime);
    archive_entry_set_perm(m_pCurrentEntry, 0644);
  } else {
    status.setFailure("CZipFileSystem does not support node type");
    return;
  }
  status.clear();
}

// Sends the header on the first call and data on every call. An empty file needs one call with
// empty data as well, since closeFile writes no header.
void CZipFileSystem::writeFile(const int32_t&, const TString& data, EErrorCode& status) {
  if (!m_pCurrentEntry) {
    status.setFailure("CZipFileSystem file was not opened");
    return;
  }
  if (m_bReadMode) {
    status.setFailure("CZipFileSystem cannot write in read mode");
    return;
  }
  if (!m_pArchive) {
    status.setFailure("CZipFileSystem archive is not open for writing");
    return;
  }
  // Checked before the header goes out, so an undeclared file leaves no entry behind.
  if (m_nDeclaredSize < 0) {
    status.setFailure("cannot write, setNode was not called");
    return;
  }
  if (!m_bHeaderWritten) {
    platform::CUtf8TextScope utf8;
    if (archive_write_header(m_pArchive, m_pCurrentEntry) != ARCHIVE_OK) {
      status.setFailure(formatArchiveError(m_pArchive, "cannot archive_write_header"));
      return;
    }
    m_bHeaderWritten = true;
  }
  int64_t count = data.length();
  // With 10 bytes declared and 8 written, a block of 5 is cut to 2, and the call still succeeds.
  if (m_nWritten + count > m_nDeclaredSize) count = m_nDeclaredSize - m_nWritten;  // the rest is dropped
  const la_ssize_t written = archive_write_data(m_pArchive, data.data(), static_cast<size_t>(count));
  // A short write counts as a failure too; m_nWritten then keeps its old value.
  if (written < 0 || written != count) {
    status.setFailure(formatArchiveError(m_pArchive, "cannot archive_write_data"));
    return;
  }
  m_nWritten += written;
  status.clear();
}

void CZipFileSystem::closeFile(const int32_t& handle, bool, EErrorCode& status) {
  // When writing, the handle is ignored, as there is just the one pending entry. The library
  // completes the entry's data at the next header or when the archive is closed.
  if (!m_bReadMode) {
    if (!m_pCurrentEntry) {
      status.setFailure("CZipFileSystem file was not opened");
      return;
    }
    archive_entry_free(m_pCurrentEntry);
    m_pCurrentEntry = nullptr;
    status.clear();
    return;
  }
  if (m_fileHandles.removeHandle(handle, status) == handle_foreign) status.addPrefix("cannot close file, ");
}

// The archive is the one file this object publishes: what reached it so far goes to the device.
void CZipFileSystem::flushFolder(const TString&, EErrorCode& status) {
  // Reading, or having no descriptor, counts as success. The sync is the last condition tested, so
  // the errno read below is the one it left.
  if (m_bReadMode || m_nArchiveFd < 0 || platform::fullFileSync(m_nArchiveFd) == 0) {
    status.clear();
    return;
  }
  const int error = errno;
  status.setErrno(errnoMessage("cannot flush archive %s", error, m_location.c_str()), error);
}

void CZipFileSystem::readFile(const int32_t& handle, int32_t size, TString& data, bool& endOfFile, EErrorCode& status) {
  if (!m_bReadMode) {
    status.setFailure("CZipFileSystem cannot read in write mode");
    return;
  }
  SEntry* entry = nullptr;
  if (m_fileHandles.provideHandle(handle, entry, status) == handle_foreign) status.addPrefix("cannot read file, ");
  if (status.isFailure()) return;
  if (size < 0) {
    status.setFailure("CZipFileSystem cannot read a negative size");
    return;
  }
  endOfFile = false;
  int64_t count = size;
  // With a size of 10 and the position at 8, a request for 5 gives 2 bytes and endOfFile. A
  // request for exactly 2 does not set it; the next read then returns empty data with endOfFile.
  // The sum is 64 bits wide, so a large request cannot overflow it.
  if (entry->position + count > entry->node.size) {
    count = entry->node.size - entry->position;
    endOfFile = true;
  }
  data = entry->data.mid(static_cast<int32_t>(entry->position), static_cast<int32_t>(count));
  entry->position += count;
  status.clear();
}

// ---- folders ----------------------------------------------------------------------------------------

void CZipFileSystem::openFolder(const TString& path, int32_t& handle, EErrorCode& status) {
  if (!findEntry(m_root, path)) {
    status.setFailuref("folder %s not found", path.c_str());
    return;
  }
  auto* listing = new CZipFolderHandle;
  // The handle keeps the path and a count of returned names, not a pointer; listFolder looks the
  // folder up again on each call.
  listing->m_path = path;
  handle = m_folderHandles.addHandle(CAutoRefPtr<CZipFolderHandle>(listing));
  status.clear();
}

// Hands out the names in portions of at most requestSize, skipping the m_nIndex names returned
// before. This relies on the children keeping their order between calls. With 5 children and a
// size of 2 the calls give 2, 2 and 1 names, and the third sets finished.
void CZipFileSystem::listFolder(const int32_t& handle, int32_t requestSize, list<TString>& names, bool& finished,
                                EErrorCode& status) {
  finished = false;
  CAutoRefPtr<CZipFolderHandle> listing;
  if (m_folderHandles.provideHandle(handle, listing, status) == handle_foreign) status.addPrefix("cannot list folder, ");
  if (status.isFailure()) return;
  names.removeAll();
  const SEntry* folder = findEntry(m_root, listing->m_path);
  if (!folder) {
    status.setFailure("should not be reached");
    return;
  }
  const int32_t alreadyReturned = listing->m_nIndex;
  int32_t skipped = 0;
  bool lastWasLast = false;
  // Stays true for an empty folder, or when all names were returned earlier, so such a call
  // finishes at once.
  bool nothingLeft = true;
  for (auto it = folder->children.begin(); it != folder->children.end(); ++it) {
    if (skipped < alreadyReturned) {
      ++skipped;
      continue;
    }
    nothingLeft = false;
    if (static_cast<int32_t>(names.count()) >= requestSize) break;
    names.addTail(it->m_key);
    ++listing->m_nIndex;
    // Looking one step ahead lets the call that returns the last name report finished, without a
    // further empty call.
    auto next = it;
    ++next;
    lastWasLast = next == folder->children.end();
  }
  finished = nothingLeft || lastWasLast;
  status.clear();
}

void CZipFileSystem::closeFolder(const int32_t& handle, EErrorCode& status) {
  if (m_folderHandles.removeHandle(handle, status) == handle_foreign) status.addPrefix("cannot close folder, ");
}

void CZipFileSystem::closeHandles(int32_t, EErrorCode& status) {
  status.setFailure("closeHandles does not support CZipFileSystem");
}

// ---- nodes ------------------------------------------------------------------------------------------

void CZipFileSystem::statNode(const TString& path, SNode& node, bool& exists, EErrorCode& status) {
  // Answers from the loaded tree, so entries written through this object are not found. A missing
  // path is reported twice, as exists false and as a failure.
  const SEntry* entry = findEntry(m_root, path);
  if (!entry) {
    node.type = node_node;
    exists = false;
    status.setFailuref("cannot find %s", path.c_str());
    return;
  }
  node = entry->node;
  exists = true;
  status.clear();
}

// Writes a header without data and leaves m_pCurrentEntry alone. Call it between files, because a
// new header ends the entry whose data is being written. No lookup is made, so alreadyExisted
// stays false.
void CZipFileSystem::createFolder(const TString& path, bool& alreadyExisted, EErrorCode& status) {
  alreadyExisted = false;
  if (!m_pArchive || m_bReadMode) {
    status.setFailure("CZipFileSystem archive is not open for writing");
    return;
  }
  struct archive_entry* entry = archive_entry_new();
  if (!entry) {
    status.setFailure("cannot create new archive");
    return;
  }
  archive_entry_set_pathname_utf8(entry, path.c_str());
  archive_entry_set_filetype(entry, AE_IFDIR);
  archive_entry_set_perm(entry, 0755);
  int result;
  {
    platform::CUtf8TextScope utf8;
    result = archive_write_header(m_pArchive, entry);
  }
  // Freed before the result is checked, so both outcomes release it; the error text comes from the
  // archive, not the entry.
  archive_entry_free(entry);
  if (result != ARCHIVE_OK) {
    status.setFailure(formatArchiveError(m_pArchive, "cannot createFolder archive_write_header %s", path.c_str()));
    return;
  }
  status.clear();
}

// Reports success without adding anything to the archive.
void CZipFileSystem::createLink(const TString&, const TString&, int32_t, EErrorCode& status) { status.clear(); }

// The output arguments keep whatever the caller put in them, although the status is success.
void CZipFileSystem::statLinkTarget(const TString&, TString&, int32_t&, EErrorCode& status) { status.clear(); }

void CZipFileSystem::getAttr(const TString&, SAttributes&, EErrorCode& status) { status.clear(); }

// Attributes are accepted and dropped; the permissions in the archive are the fixed ones from
// setStatNode and createFolder.
void CZipFileSystem::setAttr(const TString&, const SAttributes&, EErrorCode& status) { status.clear(); }

