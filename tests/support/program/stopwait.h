// How the helper programs of `make run` and the benchmark wait for their end.
#pragma once

#include <functional>
#include <string>

namespace runservers {

// Blocks SIGINT, SIGTERM and SIGHUP and waits until one of them comes or standard input ends. Each whole
// line read from standard input meanwhile goes to `onLine` (without its newline), when given. Returns when
// the program should stop (also when waiting itself fails). The main thread calls it.
void waitForStopOrEnd(const std::function<void(const std::string& line)>& onLine = nullptr);

}  // namespace runservers
