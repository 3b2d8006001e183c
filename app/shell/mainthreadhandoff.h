// How the feedbacks of engine threads reach the windows: the work goes to the interface application's
// main thread in the common run-loop modes (so it also runs under a modal sheet), and a sender that
// needs an answer waits until the work has run. postToMainThread cannot wait, so every hand-back of
// the feedbacks takes this one road, and the order of one sender's hand-backs is kept.
//
// Threads: handToMainThread from any thread; handBacksAccepted on the main thread only.
#pragma once

#include <functional>

// Hands `task` to the main thread of the interface application (Application::performOnMain). With
// `wait` the caller blocks until the task has run; called on the main thread itself, the task runs at
// once. Answers false when no application exists or its loop has shut down: the task then never runs
// and a waiting caller returns at once. What the task captures is released on the main thread.
bool handToMainThread(std::function<void()> task, bool wait);

// Whether a hand-back arriving now may reach the windows: an application exists and is not
// terminating. A hand-back that finds this false does nothing and leaves its sender's answer at
// "declined".
bool handBacksAccepted();
