// Starting a program as a new, independent instance: the stand-in for asking the system to open an
// application anew. The program runs in a session of its own, with its standard streams on
// /dev/null, an empty signal mask and default signal actions, no descriptor but those three, and
// this process's environment; nobody waits for it (it is handed to the system's first process, so it
// never lingers as a zombie of ours).
//
// Thread-safe; the forked children only make async-signal-safe calls.
#pragma once

#include <string>
#include <vector>

namespace platform {

// Starts `argv[0]` with the arguments `argv` (argv[0] included) as above and returns once it has been
// handed over, without waiting for it to run. False with `reason` when no process could be made;
// a program that cannot be executed is not reported (the instance simply does not start).
bool launchDetached(const std::vector<std::string>& argv, std::string& reason);

}  // namespace platform
