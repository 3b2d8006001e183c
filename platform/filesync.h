// Flushing a file to its device before it is closed.
#pragma once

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

}  // namespace platform
