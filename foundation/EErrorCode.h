// EErrorCode: the status record that every operation that can fail takes as its last argument and
// fills. Nothing in the system throws.
//
// An operation clears the status when it succeeds and sets level 2 with a message when it fails.
// A caller that passes a failure on puts its context in front with addPrefix, using a fragment
// that starts with "cannot " and ends with ", " ("cannot stat node, "), and only when the level is
// 2 or more. A caller that collects several results merges them with add, so a stop request of
// the user survives every merge.
//
// Threads: a status belongs to one thread at a time; copy it to hand it to another (its message
// shares its buffer).
#pragma once

#include <cstdint>

#include "foundation/TString.h"

class EErrorCode {
 public:
  // Levels. A level below 2 counts as success; 2 or more (a stop included) as failure. Merged
  // failures OR their levels, so other combinations occur; the bit 0x10 marks a stop.
  static constexpr uint8_t levelSuccess = 0;
  static constexpr uint8_t levelNote = 1;      // success with a note
  static constexpr uint8_t levelFailure = 2;
  static constexpr uint8_t levelStopped = 0x10;  // stopped by the user
  static constexpr uint8_t levelPending = 0x20;  // a background check is still running; ask again

  // Empty message, level 0, every flag false.
  EErrorCode() = default;

  // Success: message empty, level 0, every flag false.
  void clear();
  // Level 2, this message, every flag false.
  void setFailure(const TString& message);
  // Same with a formatted message.
  void setFailuref(const char* format, ...) __attribute__((format(printf, 2, 3)));

  // Merges another status into this one and returns this one:
  // a stop here stays unchanged; a stop there replaces this (level 0x10, its message, no flags);
  // a success here takes the other whole; a success there changes nothing; otherwise the levels
  // and the flags are OR-ed and the messages joined as this + " (AND) " + other.
  EErrorCode& add(const EErrorCode& other);
  // message = text + message; level and flags unchanged.
  EErrorCode& addPrefix(const char* text);

  // The errno rule: this message, level 2, and the flags from the error value alone: access-denied
  // for EPERM and EACCES; network for EPIPE, EAGAIN, EADDRNOTAVAIL, ENETDOWN, ENETUNREACH,
  // ENETRESET, ECONNABORTED, ECONNRESET, ETIMEDOUT, ECONNREFUSED, EHOSTDOWN and EHOSTUNREACH;
  // disk-full for ENOSPC; every other flag false. The message is normally errnoMessage's result.
  void setErrno(const TString& message, int errorValue);

  bool isSuccess() const { return m_level < levelFailure; }
  bool isFailure() const { return m_level >= levelFailure; }
  bool isStopped() const { return (m_level & levelStopped) != 0; }
  // Sets every condition flag to false.
  void clearFlags();

  TString m_message;           // empty on success
  uint8_t m_level = 0;
  // The twelve condition flags, in their fixed order.
  bool m_bAccessDenied = false;      // 1: EPERM or EACCES; the local file system repeats through the daemon
  bool m_bReserved = false;          // 2: kept for its place in the order; nothing sets it
  bool m_bNetwork = false;           // 3: a network error; the retry rule repeats the operation
  bool m_bRelogin = false;           // 4: the server asks for a new login or token
  bool m_bDiskFull = false;          // 5: ENOSPC
  bool m_bBroken = false;            // 6: a stored record failed its check
  bool m_bServerError = false;       // 7: the server answered with a server error
  bool m_bRetryLater = false;        // 8: the service asked the client to slow down
  bool m_bEstimateRequired = false;  // 9: a storage folder is missing
  bool m_bReupload = false;          // 10: a stored record must be uploaded again
  bool m_bChecksum = false;          // 11: a digest did not match
  bool m_bNoRetry = false;           // 12: never repeat this failure
};

// "<formatted text> (<system text for e> (error <e>))". Never fails; any thread may call it.
TString errnoMessage(const char* format, int errorValue, ...) __attribute__((format(printf, 1, 3)));

// Result codes of the Unicode conversion routines.
constexpr int conversionResultInvalid = 22;  // invalid input
constexpr int conversionResultNoRoom = 63;   // the output does not fit

// As errnoMessage, with "invalid value" for 22, "name too long" for 63 and "unknown error" for
// any other code.
TString conversionErrorMessage(const char* format, int code, ...) __attribute__((format(printf, 1, 3)));

// An error reported by a system framework: a code and its readable description (may be null).
struct SCFError {
  int32_t code;
  const char* description;
};

// "<formatted text> (<description>)"; without a description "unknown error <code>" stands in.
TString cfErrorMessage(const char* format, const SCFError* error, ...) __attribute__((format(printf, 1, 3)));

// "<formatted text> (<description of the status code>)"; no system here describes such codes, so
// the description is "unknown error <status>".
TString osStatusMessage(const char* format, int32_t status, ...) __attribute__((format(printf, 1, 3)));
