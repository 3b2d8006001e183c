// Event journal bytes written by hand, for tests that damage a journal the way no writer would: a
// whole record with any id, flags and path (its check computed as the journal's format says), and an
// in-place change of a journal file. Header-only.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <string>

namespace testsupport {

// One journal record: size, id, flags, time, path, check (every number little-endian).
inline std::string eventRecordBytes(uint64_t id, uint32_t flags, int64_t time, const std::string& path) {
  std::string out;
  auto put = [&out](uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
  };
  put(28 + path.size(), 4);
  put(id, 8);
  put(flags, 4);
  put(static_cast<uint64_t>(time), 8);
  out += path;
  uint32_t check = 2166136261u;
  for (unsigned char c : out) {
    check ^= c;
    check *= 16777619u;
  }
  put(check, 4);
  return out;
}

// Writes bytes into a file at an offset (-1: at its end) without truncating it; false on failure.
inline bool patchFileBytes(const std::string& path, long long offset, const std::string& bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  if (offset < 0) offset = lseek(fd, 0, SEEK_END);
  bool ok = offset >= 0 && pwrite(fd, bytes.data(), bytes.size(), offset) == static_cast<ssize_t>(bytes.size());
  return ::close(fd) == 0 && ok;
}

}  // namespace testsupport
