/*
 * Passes attribute calls to the Linux l-variants, which act on a symbolic link itself, and picks
 * out the access control names by exact comparison.
 */
#include "platform/xattrs.h"

#include <errno.h>
#include <string.h>
#include <sys/xattr.h>

namespace platform {

int noAttributeError() { return ENODATA; }

ssize_t listAttributeNamesNoFollow(const char* path, char* buffer, size_t size) {
  return llistxattr(path, buffer, size);
}

ssize_t attributeValueNoFollow(const char* path, const char* name, void* buffer, size_t size) {
  return lgetxattr(path, name, buffer, size);
}

int setAttributeValueNoFollow(const char* path, const char* name, const void* value, size_t size) {
  // Flags 0 lets one call both create and replace.
  return lsetxattr(path, name, value, size, 0);
}

bool isAccessControlAttribute(const char* name) {
  return strcmp(name, "system.posix_acl_access") == 0 || strcmp(name, "system.posix_acl_default") == 0;
}

}  // namespace platform
