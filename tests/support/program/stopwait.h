// How the helper programs of `make run` and the benchmark wait for their end.
#pragma once

#include <functional>
#include <string>

namespace runservers {

// Catches SIGINT, SIGTERM and SIGHUP from now on: from then on they only ask for the stop that
// waitForStopOrEnd answers, whichever thread of the process they reach (a signal that comes before
// the wait is kept for it). A handler, not a blocked mask: the programs' servers, started after,
// inherit neither (exec puts caught signals back to their default). Calling it again changes nothing.
// The main thread calls it, first thing.
void catchStopSignals();

// Waits until one of those signals comes (or came since catchStopSignals) or standard input ends.
// Each whole line read from standard input meanwhile goes to `onLine` (without its newline), when
// given. Returns when the program should stop (also when waiting itself fails). Catches the signals
// first when catchStopSignals was not called. The main thread calls it.
void waitForStopOrEnd(const std::function<void(const std::string& line)>& onLine = nullptr);

// Makes this process the reaper of its orphaned descendants (a server's daemonised worker whose parent
// ended comes to it rather than to init), so that endDescendants can find them. The main thread calls
// it before the servers start.
void adoptOrphans();

// Ends every process still below this one: SIGTERM, up to `graceSeconds` for them to go, then SIGKILL;
// reaps them. Answers a line naming those that were left (empty when none was). The main thread calls
// it once the servers were stopped.
std::string endDescendants(int graceSeconds);

}  // namespace runservers
