#include "foundation/tracelog.h"

#include "foundation/CTyCriticalSection.h"

#include <cstdarg>
#include <cstdio>

#include "foundation/EErrorCode.h"
#include "platform/clock.h"
#include "platform/threadid.h"

namespace {

// Keeps lines whole when several threads trace at once.
// Built on first use, so a line written during static construction still finds its lock.
CTyCriticalSection& outputLock() {
  static CTyCriticalSection* section = new CTyCriticalSection();  // lives until the process ends
  return *section;
}

}  // namespace

void logMessage(int32_t level, const char* format, ...) {
  if (level > 0) return;
  TString text;
  va_list args;
  va_start(args, format);
  text.formatV(format, args);
  va_end(args);
  logLine(level, text);
}

void logLine(int32_t level, const TString& text) {
  if (level > 0) return;
  const int threadNumber = platform::currentThreadId();
  // The clock's start instant is recorded once, on its first use in the process.
  const long long seconds = platform::monotonicNanosecondsSinceStart() / 1000000000LL;
  const TString line("%i %lli - %s\n", threadNumber, seconds, text.c_str());
  writeLogLine(line);
}

void writeLogLine(const TString& line) {
  CTyLockGuard guard(outputLock());
  printf("%s", line.c_str());
  fflush(stdout);
}

CLogScope::CLogScope(int32_t level, const TString& name, const char* format, EErrorCode* status, ...)
    : m_status(status), m_name(name), m_level(level) {
  if (level > 0) return;
  TString text;
  va_list args;
  va_start(args, status);
  text.formatV(format, args);
  va_end(args);
  logLine(level, m_name + " " + text);
}

CLogScope::~CLogScope() {
  if (m_level > 0) return;
  if (m_status != nullptr && m_status->isFailure()) {
    logLine(m_level, TString("%s error %s code %i", m_name.c_str(), m_status->m_message.c_str(),
                             static_cast<int>(m_status->m_level)));
  } else {
    logLine(m_level, TString("%s return OK", m_name.c_str()));
  }
}
