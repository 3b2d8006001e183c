// The processor and disk priority of the whole process. The system's calls change one thread at a
// time, so each function walks the process's threads ("/proc/self/task") and reads the list again
// until a pass finds no thread it has not yet changed; a thread started meanwhile inherits the value
// from the thread that started it. Threads that end during the walk are skipped.
//
// Any thread may call them; two calls at once leave each thread with one of the two values.
#pragma once

namespace platform {

// Gives every thread the nice value. Answers 0, or the error number of the first refusal (EACCES
// when an unprivileged process asks for a lower value); threads changed before it keep the new value.
int setProcessNice(int nice);

// Throttled disk input and output for every thread (best-effort class, level 7), or, with `throttle`
// false, no class of its own (the nice value decides). Answers 0 or the first error number, as above.
int setProcessIoThrottle(bool throttle);

}  // namespace platform
