/*
 * Fills, merges and words the status records that carry failures to callers. The setters overwrite
 * message, level and flags together, so nothing from an earlier failure survives, while add
 * combines two records and lets a stop win over everything else. The free functions only build
 * message text: each one prepares a detail and lets withDetail put it in brackets behind the
 * caller's formatted text. errnoMessage's text is then normally handed to setErrno, which derives
 * the flags.
 */
#include "foundation/EErrorCode.h"

#include <cerrno>
#include <cstdarg>
#include <cstring>

void EErrorCode::clearFlags() {
  m_bAccessDenied = false;
  m_bReserved = false;
  m_bNetwork = false;
  m_bRelogin = false;
  m_bDiskFull = false;
  m_bBroken = false;
  m_bServerError = false;
  m_bRetryLater = false;
  m_bEstimateRequired = false;
  m_bReupload = false;
  m_bChecksum = false;
  m_bNoRetry = false;
}

void EErrorCode::clear() {
  m_message = TString();
  m_level = levelSuccess;
  clearFlags();
}

void EErrorCode::setFailure(const TString& message) {
  m_message = message;
  m_level = levelFailure;
  clearFlags();
}

// The text is formatted into a local first, so an argument may point into this status's own
// current message.
void EErrorCode::setFailuref(const char* format, ...) {
  TString message;
  va_list args;
  va_start(args, format);
  message.formatV(format, args);
  va_end(args);
  setFailure(message);
}

EErrorCode& EErrorCode::add(const EErrorCode& other) {
  // Tested before the other side, so when both are stops the first one keeps its message.
  if ((m_level & levelStopped) != 0) return *this;
  if ((other.m_level & levelStopped) != 0) {
    // Assigned, not OR-ed: a failure of level 2 that meets a stop ends as exactly 0x10 and loses
    // its own message and flags.
    m_level = levelStopped;
    m_message = other.m_message;
    clearFlags();
    return *this;
  }
  // A note is not level 0, so it takes the joining path below: note 1 with failure 2 gives level
  // 3, still a failure, and both messages are kept.
  if (m_level == levelSuccess) {
    *this = other;
    return *this;
  }
  if (other.m_level == levelSuccess) return *this;
  m_level = static_cast<uint8_t>(m_level | other.m_level);
  m_message = m_message + " (AND) " + other.m_message;
  m_bAccessDenied = m_bAccessDenied || other.m_bAccessDenied;
  m_bReserved = m_bReserved || other.m_bReserved;
  m_bNetwork = m_bNetwork || other.m_bNetwork;
  m_bRelogin = m_bRelogin || other.m_bRelogin;
  m_bDiskFull = m_bDiskFull || other.m_bDiskFull;
  m_bBroken = m_bBroken || other.m_bBroken;
  m_bServerError = m_bServerError || other.m_bServerError;
  m_bRetryLater = m_bRetryLater || other.m_bRetryLater;
  m_bEstimateRequired = m_bEstimateRequired || other.m_bEstimateRequired;
  m_bReupload = m_bReupload || other.m_bReupload;
  m_bChecksum = m_bChecksum || other.m_bChecksum;
  m_bNoRetry = m_bNoRetry || other.m_bNoRetry;
  return *this;
}

// The level is not looked at, so calling this on a success would leave it with a message; callers
// test for failure first.
EErrorCode& EErrorCode::addPrefix(const char* text) {
  m_message = text + m_message;
  return *this;
}

namespace {

bool isNetworkErrno(int e) {
  switch (e) {
    case EPIPE:
    case EAGAIN:
    case EADDRNOTAVAIL:
    case ENETDOWN:
    case ENETUNREACH:
    case ENETRESET:
    case ECONNABORTED:
    case ECONNRESET:
    case ETIMEDOUT:
    case ECONNREFUSED:
    case EHOSTDOWN:
    case EHOSTUNREACH:
      return true;
    default:
      return false;
  }
}

// strerror_r comes in two shapes (returning int or char*); both end up as the text to use.
[[maybe_unused]] const char* strerrorResult(int result, const char* buffer) {
  return result == 0 ? buffer : "";
}
// This form may return a fixed system string and leave the buffer untouched, so the returned
// pointer counts, not the buffer. Overload resolution picks the form that fits the platform's
// strerror_r.
[[maybe_unused]] const char* strerrorResult(const char* result, const char*) { return result != nullptr ? result : ""; }

// "<formatted> (<detail>)".
TString withDetail(const char* format, va_list args, const TString& detail) {
  // The detail is appended after formatting, so a percent sign in it is never read as a
  // conversion. The caller owns the va_start and va_end around this call.
  TString text;
  text.formatV(format, args);
  text.append(" (");
  text.append(detail);
  text.append(")");
  return text;
}

}  // namespace

void EErrorCode::setErrno(const TString& message, int errorValue) {
  m_message = message;
  m_level = levelFailure;
  clearFlags();
  m_bAccessDenied = errorValue == EPERM || errorValue == EACCES;
  m_bNetwork = isNetworkErrno(errorValue);
  m_bDiskFull = errorValue == ENOSPC;
}

// The error value is a parameter, so errno changing in between does no harm. With ENOENT, "cannot
// open a" becomes "cannot open a (No such file or directory (error 2))" on common systems.
TString errnoMessage(const char* format, int errorValue, ...) {
  char buffer[1023];
  buffer[0] = 0;
  const char* systemText = strerrorResult(strerror_r(errorValue, buffer, sizeof(buffer)), buffer);
  const TString detail("%s (error %d)", systemText, errorValue);
  va_list args;
  va_start(args, errorValue);
  TString text = withDetail(format, args, detail);
  va_end(args);
  return text;
}

TString conversionErrorMessage(const char* format, int code, ...) {
  const char* name = code == conversionResultNoRoom    ? "name too long"
                     : code == conversionResultInvalid ? "invalid value"
                                                       : "unknown error";
  const TString detail("%s (error %d)", name, code);
  va_list args;
  va_start(args, code);
  TString text = withDetail(format, args, detail);
  va_end(args);
  return text;
}

// A null error reads as "unknown error 0"; an empty description is treated like a missing one, so
// code -5 gives "unknown error -5".
TString cfErrorMessage(const char* format, const SCFError* error, ...) {
  TString detail;
  if (error != nullptr && error->description != nullptr && error->description[0] != 0) {
    detail = error->description;
  } else {
    detail.format("unknown error %i", error != nullptr ? static_cast<int>(error->code) : 0);
  }
  va_list args;
  va_start(args, error);
  TString text = withDetail(format, args, detail);
  va_end(args);
  return text;
}

TString osStatusMessage(const char* format, int32_t status, ...) {
  const TString detail("unknown error %i", static_cast<int>(status));
  va_list args;
  va_start(args, status);
  TString text = withDetail(format, args, detail);
  va_end(args);
  return text;
}
