// Work that other threads hand to the main thread: message boxes and the end of the application asked
// for by background threads, which may not show a box themselves (boxes belong to the main thread) and
// must not wait for it while they hold a lock the main thread may need.
//
// The queue is process-wide because there is one main thread per process; whatever runs the main
// thread's loop drains it: the headless application in every tick of its waits, the interface's run
// loop in its turns. Work runs in the order it was handed, on the draining thread, with no lock held.
//
// A loop that sleeps until it is woken (the interface's run loop) sets a waker: it is called after each
// post, so the loop takes a turn and drains the queue.
//
// Threads: postToMainThread and setMainThreadWaker from any thread; runMainThreadWork on the main
// thread only.
#pragma once

#include <cstddef>
#include <functional>

// Queues `work` for the main thread and returns at once. The work must not rely on the caller's stack.
void postToMainThread(std::function<void()> work);

// Sets the function called after each post (empty: none), replacing the one before; when work is
// already waiting, calls it once at once. After it returns, the waker before it is no longer called
// and is no longer running. The waker must return at once and must not post.
void setMainThreadWaker(std::function<void()> waker);

// Runs the work handed so far, and any handed while it runs, in order; answers how much ran.
size_t runMainThreadWork();

// The number of pieces of work waiting. Any thread.
size_t pendingMainThreadWork();
