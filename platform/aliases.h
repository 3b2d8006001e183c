// Alias files: small files that point at another item and that some file systems and file
// managers follow like links. The interface is the one the path resolution needs; this platform
// has no alias files, so nothing is ever recognised as one.
#pragma once

#include <string>

namespace platform {

// When the item at path is an alias file whose target can be found without asking the user, sets
// target to the target's absolute path and returns true; otherwise returns false and leaves target
// alone. Never changes the disk; any thread may call it.
bool resolveAliasFile(const std::string& path, std::string& target);

}  // namespace platform
