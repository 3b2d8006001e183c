/*
 * Supplies the default feedback behaviour and two printf-style helpers, which format into a local
 * text and pass it to the virtual message or progress, so an override receives finished text. By
 * default checkStop and askAccess answer false: the operation runs on and gets no credentials.
 */
#include "foundation/COperationFeedback.h"

#include <cstdarg>

#include "foundation/tracelog.h"

// Constant initialization makes this object usable even from the dynamic initializers of other
// source files.
constinit COperationFeedback g_defaultFeedback;

void COperationFeedback::message(const int&, bool, const TString&) {}

void COperationFeedback::messagef(const int& level, const char* format, ...) {
  TString text;
  va_list args;
  va_start(args, format);
  text.formatV(format, args);
  va_end(args);
  // Passing the text through %s keeps a percent sign in it, as in "50% done", from being read as a
  // format.
  logMessage(kTraceFailure, "%s", text.c_str());
  message(level, false, text);
}

bool COperationFeedback::checkStop(EErrorCode&) { return false; }

void COperationFeedback::progress(const TString&, int64_t, const int&) {}

void COperationFeedback::progressf(const char* format, int64_t bytes, ...) {
  TString text;
  va_list args;
  // The format's values follow the byte count: progressf("%s", 512, name) reports 512 bytes for
  // the item name.
  va_start(args, bytes);
  text.formatV(format, args);
  va_end(args);
  progress(text, bytes, 0);
}

void COperationFeedback::resetProgress(uint64_t) {}
void COperationFeedback::setProgressValue(uint64_t) {}
void COperationFeedback::takeMessages(TString&) {}
void COperationFeedback::updateInterface(const TString&) {}
void COperationFeedback::backupInfoProvided(bool, const array<int64_t>&, const array<int64_t>&, const TString&,
                                            int64_t, int64_t) {}
void COperationFeedback::addEvent(const TString&, const TString&) {}
bool COperationFeedback::askAccess(const TString&, const TString&, TString&, TString&) { return false; }
void COperationFeedback::updateAccessParam(const TString&, const TString&, const TString&) {}
int64_t COperationFeedback::reservedOperation13(int64_t, int64_t, int64_t, int64_t, int64_t, int64_t, int64_t) {
  return 0;
}
int64_t COperationFeedback::reservedOperation14(int64_t, int64_t, int64_t, int64_t, int64_t) { return 0; }
