// Flushing a file to its device before it is closed, and publishing a file written under a temporary
// name.
#pragma once

#include <stddef.h>

#include <string>

namespace platform {

// Writes the file's data and metadata through to the device (the full flush the sync close asks
// for). Returns 0, or -1 with errno set (EINVAL for descriptors that cannot be flushed, such as
// character devices). Any thread may call it. Every flush of the system goes through here, so the
// backup benchmark can measure a run without them: with TESSALY_BENCH_NO_FLUSH=1 in the environment
// (read once) it answers 0 at once. Only bench/backup/run-bench.sh sets it; the product never does.
int fullFileSync(int fd);

// Starts writing the file's changed data to the device and returns without waiting for it (Linux
// `sync_file_range` with SYNC_FILE_RANGE_WRITE; nothing elsewhere). It makes nothing durable: it
// only lets the device work while the caller goes on, so that a later fullFileSync of the file
// finds its data written and waits little. Returns 0, or -1 with errno set; callers may ignore a
// failure, since the full flush that must follow reports its own. Any thread may call it. Skipped
// (0 at once) under TESSALY_BENCH_NO_FLUSH=1, as fullFileSync.
int startWriteBack(int fd);

// Flushes the entries of the folder at `path` (files created, renamed or deleted in it) to the device:
// the step after a rename that publishes a file. Returns 0, also on a file system that cannot flush
// folders (EINVAL), or -1 with errno set. Any thread may call it.
int syncFolder(const char* path);

// Flushes every file's data and every folder's entries of the file system that holds the open
// descriptor `fd` (Linux syncfs; elsewhere -1 with ENOSYS). Returns 0, or -1 with errno set: with
// fileSystemSyncReportsErrors, also when any file of that file system failed its write-back since
// `fd` was opened. Skipped (0 at once) under TESSALY_BENCH_NO_FLUSH=1, as fullFileSync. Any thread.
int syncFileSystem(int fd);

// Whether syncFileSystem reports the write-back failures of the file system's files (Linux 5.8 and
// later; read once from the running kernel's release). Any thread may call it.
bool fileSystemSyncReportsErrors();

// Opens the deepest existing folder on the way to `path` (`path` itself when it is one) for
// syncFileSystem and gives its volume's device number. Returns the descriptor (the caller closes
// it), or -1 with errno set. Any thread may call it.
int openFileSystemAnchor(const char* path, long long& device);

// The device number of the volume that holds the item at `path` (the item itself, not what a link
// names), or -1 with errno set. Any thread may call it.
long long itemDevice(const char* path);

// Writes all `size` bytes at the descriptor's position, going on after short writes and EINTR. False
// with errno set when a write fails (errno 0 kept when one wrote nothing). Any thread may call it.
bool writeWhole(int fd, const void* bytes, size_t size);

// The steps of publishFile, so that a caller can say which failed.
enum class EPublishStep { done, write, flushFile, closeFile, rename, flushFolder };

// Makes the file that the caller wrote through `fd` under the name `temporary` the file at `path`: it
// is flushed to the device (fullFileSync), closed, renamed over `path`, and then `path`'s folder is
// flushed (syncFolder), so that after a power cut `path` holds the old file or the whole new one and
// keeps its new name once this returns done. `written` false says the caller's writing failed (errno
// says why): nothing is flushed and the answer is EPublishStep::write. `fd` is closed in every case. A
// failure up to and including the rename removes `temporary`, and `path` keeps what it held; a failure
// of the folder flush leaves the new file in place. Answers the step that failed with errno as that
// step left it, or EPublishStep::done. Any thread may call it.
EPublishStep publishFile(int fd, bool written, const std::string& temporary, const std::string& path);

}  // namespace platform
