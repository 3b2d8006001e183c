// The run loop of a thread: the sources that deliver work to that thread, and one step of running them.
//
// Every thread has its own loop, made on first use. A source is added on the thread whose loop it joins,
// and its work is done only on that thread, inside a call of runRunLoopOnce. This is how the change
// monitor's event streams hand their events to the thread that opened them.
#pragma once

namespace platform {

// Something a run loop waits for and hands work to.
class IRunLoopSource {
 public:
  virtual ~IRunLoopSource() = default;
  // A descriptor whose readability (POLLIN) means the source has work, or -1 for none.
  virtual int waitDescriptor() const = 0;
  // True when the source has work at once, without waiting for its descriptor.
  virtual bool hasPendingWork() const = 0;
  // Does the source's work. Runs on the loop's thread inside runRunLoopOnce only.
  virtual void perform() = 0;
};

enum class ERunLoopResult {
  handledSource,  // one source did its work
  timedOut,       // no source had work within the time given
  finished,       // the loop has no sources at all (returns at once)
};

// Adds a source to the calling thread's loop (nothing when it is already there). The source must stay
// alive until it is removed; it is removed on the same thread.
void addRunLoopSource(IRunLoopSource* source);

// Removes a source from the calling thread's loop; nothing when it is not there. A source may remove
// itself (or another source) from inside its perform.
void removeRunLoopSource(IRunLoopSource* source);

// Runs the calling thread's loop once: waits at most `seconds` until one source has work, lets that one
// source perform, and returns. Sources take turns, so a busy source cannot starve the others. A wait of 0
// (or less) still serves a source whose descriptor is ready now.
ERunLoopResult runRunLoopOnce(double seconds);

}  // namespace platform
