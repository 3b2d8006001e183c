// The one thread starter of the programs, with its process-wide limit of live handles.
//
// Every thread of our own code is started by startThread. The handle it answers must be given up
// exactly once by its owner: with joinThread (waits for the thread's end) or releaseThread (at once:
// the thread runs on detached and cleans up after itself). Until then the handle counts against the
// limit; while the limit is reached, startThread waits in one-second steps.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>


// One started thread. Callers hold only a pointer and never touch the fields.
struct SThreadHandle {
  void* (*m_function)(void*);
  void* m_argument;
  std::atomic<bool> m_brunning;      // true until the function has returned
  pthread_t m_thread;                // 0 after it was joined or detached
  std::atomic<int32_t> m_joinGate;   // join and release requests; only the first joins or detaches
  std::atomic<int32_t> m_references; // one for the thread, one for the owner
};

// The number of handles that may be counted before startThread waits.
constexpr int32_t kThreadHandleLimit = 2000;
// The limit in force: kThreadHandleLimit, lowered by tests to show the wait.
extern std::atomic<int32_t> g_threadHandleLimit;

// Starts function(argument) on a new thread with default attributes and answers its handle, or
// null when the thread cannot be created (the count is then unchanged). While the limit of live
// handles is reached it first sleeps in one-second steps, without holding any lock.
// Any thread may call it; the caller owns the handle.
SThreadHandle* startThread(void* (*function)(void*), void* argument);

// The POSIX entry of every started thread: runs the function, marks the handle finished and drops
// the thread's reference (freeing the handle when the owner gave it up already).
void* threadMain(void* handle);

// Waits for the thread's end (only the first join request waits) and gives the handle up.
// Called by the handle's owner; the handle is invalid afterwards.
void joinThread(SThreadHandle* handle);

// True while the thread's function has not returned: a finished thread joins without waiting.
bool isThreadRunning(const SThreadHandle* handle);

// Gives the handle up (null: nothing). A thread that was not joined runs on detached; the handle is
// freed by whichever of owner and thread comes last. Called by the owner, once.
void releaseThread(SThreadHandle* handle);

// The number of handles that were given out and not yet given up.
int32_t threadHandleCount();

// The number of started threads whose function has not yet returned and cleaned up.
int32_t runningThreadCount();

// Registers a function that waitForThreadsToEnd calls first, each time: a pool that keeps idle
// threads of its own waiting for work tells them to end there, so that a program's exit does not wait
// out their idle time. Registering one function twice keeps one entry; at most eight functions (a
// ninth is refused: false). Any thread may call it.
bool addThreadsEndingHook(void (*hook)());

// Waits, up to `timeoutMilliseconds` on the monotonic clock, until every started thread has ended
// its function and released its per-thread library state (detached ones included), and answers
// whether they all did. It first calls every hook of addThreadsEndingHook. A program calls it before
// it exits, so that no thread of its own is cut off in the middle of its clean-up. Any thread may
// call it, except one started by startThread.
bool waitForThreadsToEnd(int64_t timeoutMilliseconds);
