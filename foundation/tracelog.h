// The trace log: levelled lines for developers, separate from the run logs users read.
//
// Only levels 0 and below are written, to standard output, one line each:
// "<thread number> <whole seconds since the clock's start instant> - <text>\n". Every trace call in
// the programs uses a level from 1 to 9, so nothing is printed in normal operation; lowering a
// call's level to 0 makes it visible. Calls above level 0 cost one comparison: the format is not
// even evaluated. Any thread may trace; lines are written whole.
#pragma once

#include <cstdint>

#include "foundation/TString.h"

class EErrorCode;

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
