// The shared per-computer folder "/Users/Shared/tessaly" and the folder above it, made where they are
// missing. Both are open to every account with the sticky bit (01777): every account can add files,
// and nobody removes or renames another account's files. Folders above them ("/Users") are made with
// mode 0755. Existing folders keep their modes; a fixed path that exists but is no folder is an error.
//
// Thread-safe (the fixed paths are resolved on each call, platform/paths.h).
#pragma once

#include <string>

namespace platform {

// Returns 0, or the errno of the step that failed with `reason` naming the path.
int makeSharedFolders(std::string& reason);

}  // namespace platform
