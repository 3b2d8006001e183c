// Reading what a calling program pipes into this one.
#pragma once

#include <cstddef>
#include <string>

namespace platform {

// Reads standard input to its end and returns what it read. Stops early, returning what it has, once more
// than `limit` bytes were read (the caller refuses such an input by its size) or on a read error other than
// an interruption. Blocks until the writer closes its end. Only the thread that owns standard input (the
// program's main thread) should call it.
std::string readStandardInput(size_t limit);

}  // namespace platform
