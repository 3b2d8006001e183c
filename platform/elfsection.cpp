/*
 * Extracts one named section from an ELF file of either class, given as a path, a descriptor or
 * bytes in memory. The entry points wrap their source in a read callback that either fills the
 * whole request or fails, and readElfSection picks the header layout from the identification
 * bytes. readTyped then goes from the header to the section table, to the table of names, and to
 * the first section with the wanted name. Offsets and sizes taken from the file are checked
 * against the image size before they are used for reading.
 */
#include "platform/elfsection.h"

#include <elf.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace platform {

namespace {

// Bounds no executable of ours comes near; they keep a hostile header from making us read or
// allocate much.
constexpr uint32_t kMaxSections = 4096;
constexpr uint64_t kMaxNameTable = 1024 * 1024;

// Subtracting instead of adding avoids wrap-around: offset 16 with size 2^64 - 8 would add up to 8
// and seem to fit. In an image of 100 bytes, offset 90 with size 10 passes and size 11 fails.
bool inside(uint64_t offset, uint64_t size, uint64_t imageSize) {
  return offset <= imageSize && size <= imageSize - offset;
}

// The fields of a section header that the reader needs, from either class.
struct SSection {
  uint32_t name = 0;
  uint32_t type = 0;
  uint64_t offset = 0;
  uint64_t size = 0;
};

// Both ELF classes use the same field names, so one body serves them; the two type arguments must
// be of the same class. Fields are used without byte swapping.
template <class THeader, class TSection>
bool readTyped(const ElfReadFunction& read, uint64_t imageSize, const std::string& wanted, size_t limit,
               std::string& contents, std::string& reason) {
  THeader header;
  if (imageSize < sizeof header || !read(0, sizeof header, &header)) {
    reason = "the ELF header is incomplete";
    return false;
  }
  const uint64_t count = header.e_shnum;
  // Entries may be larger than TSection, as the loop below steps by e_shentsize; smaller ones
  // would make each read run into the next entry.
  if (count == 0 || count > kMaxSections || header.e_shentsize < sizeof(TSection)) {
    reason = "the section table is not usable";
    return false;
  }
  // Keeps the later index into `sections` within the vector.
  if (header.e_shstrndx == SHN_UNDEF || header.e_shstrndx >= count) {
    reason = "the file has no table of section names";
    return false;
  }
  // The product cannot overflow: at most 4096 entries of at most 65535 bytes. Passing here also
  // puts every entry read below inside the image.
  if (!inside(header.e_shoff, count * header.e_shentsize, imageSize)) {
    reason = "the section table lies outside the file";
    return false;
  }
  std::vector<SSection> sections(count);
  for (uint64_t i = 0; i < count; ++i) {
    TSection entry;
    if (!read(header.e_shoff + i * header.e_shentsize, sizeof entry, &entry)) {
      reason = "the section table cannot be read";
      return false;
    }
    sections[i] = SSection{entry.sh_name, entry.sh_type, entry.sh_offset, entry.sh_size};
  }
  const SSection& names = sections[header.e_shstrndx];
  // A SHT_NOBITS section occupies no bytes in the file, so its offset and size describe nothing
  // that can be read.
  if (names.type == SHT_NOBITS || names.size == 0 || names.size > kMaxNameTable ||
      !inside(names.offset, names.size, imageSize)) {
    reason = "the table of section names is not usable";
    return false;
  }
  std::string table(static_cast<size_t>(names.size), '\0');
  if (!read(names.offset, table.size(), table.data())) {
    reason = "the table of section names cannot be read";
    return false;
  }
  for (const SSection& section : sections) {
    // A section with an unusable name is skipped and does not fail the whole lookup.
    if (section.name >= table.size()) continue;
    // A name runs to its zero byte, which must lie inside the table.
    const size_t end = table.find('\0', section.name);
    // The full length is compared, so ".text" does not match ".text2". A name may also be the tail
    // of another: in "\0.rela.text\0" a section with name offset 6 ends at 11 and is called
    // ".text".
    if (end == std::string::npos || table.compare(section.name, end - section.name, wanted) != 0) continue;
    if (section.type == SHT_NOBITS) {
      reason = "the section " + wanted + " holds no bytes in the file";
      return false;
    }
    // Checked before the buffer is allocated, so the caller's limit bounds the memory as well as
    // the result.
    if (section.size > limit) {
      reason = "the section " + wanted + " is larger than " + std::to_string(limit) + " bytes";
      return false;
    }
    if (!inside(section.offset, section.size, imageSize)) {
      reason = "the section " + wanted + " lies outside the file";
      return false;
    }
    // An empty section counts as found: the result is true with empty contents, and no read is
    // made.
    contents.assign(static_cast<size_t>(section.size), '\0');
    if (!contents.empty() && !read(section.offset, contents.size(), contents.data())) {
      contents.clear();
      reason = "the section " + wanted + " cannot be read";
      return false;
    }
    return true;
  }
  reason = "no section " + wanted;
  return false;
}

}  // namespace

bool readElfSection(const ElfReadFunction& read, uint64_t imageSize, const std::string& name, size_t limit,
                    std::string& contents, std::string& reason) {
  contents.clear();
  unsigned char ident[EI_NIDENT];
  // The identification bytes are laid out alike in both classes, so they can be judged before a
  // header type is chosen.
  if (imageSize < EI_NIDENT || !read(0, EI_NIDENT, ident) || memcmp(ident, ELFMAG, SELFMAG) != 0) {
    reason = "not an ELF file";
    return false;
  }
  if (ident[EI_DATA] != ELFDATA2LSB) {
    reason = "not a little-endian ELF file";
    return false;
  }
  if (ident[EI_CLASS] == ELFCLASS64)
    return readTyped<Elf64_Ehdr, Elf64_Shdr>(read, imageSize, name, limit, contents, reason);
  if (ident[EI_CLASS] == ELFCLASS32)
    return readTyped<Elf32_Ehdr, Elf32_Shdr>(read, imageSize, name, limit, contents, reason);
  reason = "an ELF file of an unknown class";
  return false;
}

bool readElfSectionOfDescriptor(int descriptor, const std::string& name, size_t limit, std::string& contents,
                                std::string& reason) {
  struct stat st {};
  if (fstat(descriptor, &st) != 0) {
    reason = std::string("cannot read the file: ") + strerror(errno);
    return false;
  }
  // The size from fstat serves as the image size, and pread needs a file that can be read at any
  // offset.
  if (!S_ISREG(st.st_mode)) {
    reason = "not a regular file";
    return false;
  }
  auto read = [descriptor](uint64_t offset, size_t size, void* out) {
    char* bytes = static_cast<char*>(out);
    while (size > 0) {
      // pread leaves the descriptor's file position alone, so the caller's own position survives.
      // It may return less than asked, hence the loop.
      const ssize_t got = pread(descriptor, bytes, size, static_cast<off_t>(offset));
      if (got < 0 && errno == EINTR) continue;
      // Zero bytes here means the file ended before the request was filled, for instance because
      // it shrank after fstat.
      if (got <= 0) return false;
      bytes += got;
      offset += static_cast<uint64_t>(got);
      size -= static_cast<size_t>(got);
    }
    return true;
  };
  return readElfSection(read, static_cast<uint64_t>(st.st_size), name, limit, contents, reason);
}

bool readElfSectionOfFile(const std::string& path, const std::string& name, size_t limit, std::string& contents,
                          std::string& reason) {
  // O_NOFOLLOW makes the open fail when the last part of the path is a symbolic link; links in
  // earlier folders are still followed.
  const int descriptor = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (descriptor < 0) {
    // readElfSection, which otherwise clears the result, is not reached on this path.
    contents.clear();
    reason = std::string("cannot open ") + path + ": " + strerror(errno);
    return false;
  }
  const bool ok = readElfSectionOfDescriptor(descriptor, name, limit, contents, reason);
  close(descriptor);
  return ok;
}

bool readElfSectionOfImage(const std::string& image, const std::string& name, size_t limit,
                           std::string& contents, std::string& reason) {
  auto read = [&image](uint64_t offset, size_t size, void* out) {
    // The callback checks its own range because memcpy, unlike pread, cannot report a request past
    // the end.
    if (!inside(offset, size, image.size())) return false;
    memcpy(out, image.data() + offset, size);
    return true;
  };
  return readElfSection(read, image.size(), name, limit, contents, reason);
}

}  // namespace platform
