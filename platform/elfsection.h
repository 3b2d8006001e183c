// Reading one named section of an executable in the ELF format, the way the installer takes the
// helper daemon's job description out of the daemon's own executable (it carries it in the section
// "__launchd_plist").
//
// The reader trusts nothing in the file: every offset, size and count is checked against the file's
// size and against fixed bounds before anything is read or allocated, and the section's contents are
// refused above the caller's limit. 64-bit and 32-bit little-endian files are read (the machines
// this system runs on); anything else is refused.
//
// Thread-safe; nothing is kept between calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace platform {

// Reads `size` bytes at `offset` of the image into `out`; false when it cannot.
using ElfReadFunction = std::function<bool(uint64_t offset, size_t size, void* out)>;

// The contents of the section named `name` of an image of `imageSize` bytes read through `read`.
// True with `contents` filled; false with `reason` ("not an ELF file", "the section table lies
// outside the file", "no section __launchd_plist", "the section __launchd_plist is larger than 65536
// bytes", ...) and `contents` empty.
bool readElfSection(const ElfReadFunction& read, uint64_t imageSize, const std::string& name, size_t limit,
                    std::string& contents, std::string& reason);

// The same for the file at `path` (opened without following a symbolic link) or for an image in memory.
bool readElfSectionOfFile(const std::string& path, const std::string& name, size_t limit, std::string& contents,
                          std::string& reason);
bool readElfSectionOfImage(const std::string& image, const std::string& name, size_t limit,
                           std::string& contents, std::string& reason);
// The same for a file already open for reading (read with pread; the offset is not moved).
bool readElfSectionOfDescriptor(int descriptor, const std::string& name, size_t limit, std::string& contents,
                                std::string& reason);

}  // namespace platform
