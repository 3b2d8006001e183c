// For decoders that read a file: each input is written to one temporary file of the process, made
// once (O_CLOEXEC, mode 0600) and removed at exit.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <string>

namespace fuzzsupport {

// Writes the input as the whole temporary file and answers its path ("" when it cannot be written).
inline const std::string& writeInputFile(const uint8_t* data, size_t size, const char* suffix = "") {
  static std::string path;
  if (path.empty()) {
    std::string templ = std::string(P_tmpdir) + "/tessaly-fuzz-XXXXXX" + suffix;
    const int fd = mkstemps(templ.data(), static_cast<int>(std::string(suffix).size()));
    if (fd < 0) abort();
    close(fd);
    path = templ;
    static struct SRemove {
      ~SRemove() { unlink(path.c_str()); }
    } remover;
  }
  const int fd = open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (fd < 0) abort();
  size_t done = 0;
  while (done < size) {
    const ssize_t wrote = write(fd, data + done, size - done);
    if (wrote <= 0) abort();
    done += static_cast<size_t>(wrote);
  }
  close(fd);
  return path;
}

}  // namespace fuzzsupport
