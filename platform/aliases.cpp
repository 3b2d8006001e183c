#include "platform/aliases.h"

namespace platform {

bool resolveAliasFile(const std::string&, std::string&) {
  // No file system here keeps alias files; links are resolved by the caller through readlink.
  return false;
}

}  // namespace platform
