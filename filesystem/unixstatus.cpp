/*
 * Turns an errno value and a printf-style text into a failed EErrorCode, with one variant that
 * treats EBADF as a network failure.
 */
#include "filesystem/unixstatus.h"

#include <errno.h>
#include <stdarg.h>

namespace {

TString messageFor(int error, const char* format, va_list args) {
  TString text;
  text.formatV(format, args);
  // The finished text goes in as an argument, so a percent sign in a file name is not read as a
  // format.
  return errnoMessage("%s", error, text.c_str());
}

}  // namespace

void setErrnoStatus(EErrorCode& status, int error, const char* format, ...) {
  va_list args;
  va_start(args, format);
  TString message = messageFor(error, format, args);
  va_end(args);
  status.setErrno(message, error);
}

void setErrnoStatusBadf(EErrorCode& status, int error, const char* format, ...) {
  va_list args;
  va_start(args, format);
  TString message = messageFor(error, format, args);
  va_end(args);
  if (error == EBADF) {
    status.setFailure(message);
    status.m_bNetwork = true;
  } else {
    status.setErrno(message, error);
  }
}
