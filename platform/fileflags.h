// BSD file flags on this system: the flag word that stored attribute records carry ("attr_stflags")
// and that the flag-lifting retry clears and sets, mapped onto the kernel's inode flags.
//
// Mapping (read): immutable -> UF_IMMUTABLE, append-only -> UF_APPEND, no-dump -> UF_NODUMP,
// compressed -> UF_COMPRESSED. Mapping (write): UF_IMMUTABLE or SF_IMMUTABLE -> immutable,
// UF_APPEND or SF_APPEND -> append-only, UF_NODUMP -> no-dump; every other bit has no equivalent
// here and is ignored. Changing immutable or append-only needs the capability to do so (root):
// others get EPERM, as on a system where only the owner may change user flags.
#pragma once

#include <fcntl.h>

#include <cstdint>

namespace platform {

constexpr uint32_t UF_NODUMP = 0x1;
constexpr uint32_t UF_IMMUTABLE = 0x2;
constexpr uint32_t UF_APPEND = 0x4;
constexpr uint32_t UF_COMPRESSED = 0x20;
constexpr uint32_t UF_HIDDEN = 0x8000;
constexpr uint32_t SF_IMMUTABLE = 0x20000;
constexpr uint32_t SF_APPEND = 0x40000;

// Reads the BSD flag word of the item `name` relative to the folder descriptor `dirFd` (AT_FDCWD for
// a path; an empty name means `dirFd` itself) without following a final symbolic link. Returns 0, or
// an errno value with `flags` unchanged. Any thread may call it.
int readFileFlagsAt(int dirFd, const char* name, uint32_t& flags);

// Sets the item's flags to exactly `flags` as far as they map (see above), without following a final
// symbolic link. When the mapped bits already hold those values nothing is written (so file systems
// without flag support and items that cannot carry flags succeed when nothing needs to change).
// Links, pipes, sockets and devices carry no flags: EOPNOTSUPP when a change is asked. Returns 0 or an
// errno value. Any thread may call it.
int setFileFlagsAt(int dirFd, const char* name, uint32_t flags);

// The same for a path.
inline int readFileFlags(const char* path, uint32_t& flags) { return readFileFlagsAt(AT_FDCWD, path, flags); }
inline int setFileFlags(const char* path, uint32_t flags) { return setFileFlagsAt(AT_FDCWD, path, flags); }

}  // namespace platform
