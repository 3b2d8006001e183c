// The trace log: levelled lines for developers, separate from the run logs users read.
//
// Only levels 0 and below are written, to standard output, one line each:
// "<thread number> <whole seconds since the clock's start instant> - <text>\n". The programs write at
// kTraceAlways only what someone at a terminal must see; every other call uses a level from 1 to 9
// (the named levels below) and prints nothing in normal operation; lowering a call's level to 0 makes
// it visible. Calls above level 0 cost one comparison: the format is not even evaluated. Any thread
// may trace; lines are written whole.
#pragma once

#include <cstdint>

#include "foundation/TString.h"

class EErrorCode;

// The trace levels, named for what a line at each level is for. Only kTraceAlways is written; to
// follow one kind of work, lower the level of its calls (or of a whole kind here) to 0.
// Written always: a problem someone running the program from a terminal must see.
constexpr int32_t kTraceAlways = 0;
// A failure that was handled: dropped, retried later or answered with a fallback.
constexpr int32_t kTraceFailure = 1;
// An event worth one line: a fallback or notice, or the start of a folder's copy.
constexpr int32_t kTraceNote = 2;
// One step of a run or one user action: nodes saved or loaded, a pack's copy, an action chosen.
constexpr int32_t kTraceStep = 3;
// A change found: changed rights, a change monitor's events, a folder's size.
constexpr int32_t kTraceChange = 4;
// The detail of a step: a server dialog's lines, names checked, what a verify or delete compares.
constexpr int32_t kTraceDetail = 5;
// Each call of a storage operation, and the pack and version bookkeeping a run does per item.
constexpr int32_t kTraceCall = 7;
// The sets of generations worked out while versions are deleted.
constexpr int32_t kTraceGenerations = 8;
// The innermost bookkeeping: handles, attributes copied between nodes, commands sent and received.
constexpr int32_t kTraceInner = 9;

// When level <= 0, formats the text and passes it to logLine; otherwise does nothing.
void logMessage(int32_t level, const char* format, ...) __attribute__((format(printf, 2, 3)));

// When level <= 0, builds the line (thread number, seconds, " - ", text) and writes it.
void logLine(int32_t level, const TString& text);

// Prints a finished line to standard output under the output lock.
void writeLogLine(const TString& line);

// Traces the entry and the result of an operation at one level: at level <= 0 the constructor
// writes name + " " + the formatted text, and the destructor writes "<name> error <message> code
// <level>" when the status is a failure, else "<name> return OK". The status must outlive the scope.
class CLogScope {
 public:
  CLogScope(int32_t level, const TString& name, const char* format, EErrorCode* status, ...)
      __attribute__((format(printf, 4, 6)));
  ~CLogScope();
  CLogScope(const CLogScope&) = delete;
  CLogScope& operator=(const CLogScope&) = delete;

 private:
  EErrorCode* m_status;
  TString m_name;
  int32_t m_level;
};
