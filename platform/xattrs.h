// Extended attributes of a node, never following a final symbolic link.
//
// Names are this system's full names with their namespace ("user.comment", "trusted.x",
// "security.capability"); a name without a namespace is refused with EOPNOTSUPP. The access control
// lists are kept by this system as the attributes "system.posix_acl_access" and
// "system.posix_acl_default"; the file-system layer carries them as ACL text instead (acltext.h), so
// it leaves those two names out of its attribute maps.
#pragma once

#include <sys/types.h>

#include <cstddef>

namespace platform {

// The error value with which a listed attribute turns out not to exist (any more).
int noAttributeError();

// The node's attribute names as NUL-terminated strings one after the other. With a null buffer (and
// size 0), only the size the list needs. Returns the list's size in bytes, or -1 with errno set
// (ERANGE when the buffer is too small; EOPNOTSUPP or EPERM where the file system keeps no
// attributes). Any thread may call it.
ssize_t listAttributeNamesNoFollow(const char* path, char* buffer, size_t size);

// The value of attribute `name`; with a null buffer (and size 0), only its size. Returns the value's
// size, or -1 with errno set (noAttributeError() when it does not exist). Any thread may call it.
ssize_t attributeValueNoFollow(const char* path, const char* name, void* buffer, size_t size);

// Creates or replaces attribute `name` with the `size` bytes of `value`. Returns 0, or -1 with errno
// set. Any thread may call it.
int setAttributeValueNoFollow(const char* path, const char* name, const void* value, size_t size);

// Whether `name` is one of the attributes that hold the node's access control lists.
bool isAccessControlAttribute(const char* name);

}  // namespace platform
