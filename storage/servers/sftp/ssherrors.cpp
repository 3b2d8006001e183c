/*
 * Turns a libssh2 failure into a message text and a status. formatSshError reads the session's
 * last error, takes the SFTP status from the channel when the error is an SFTP protocol one, and
 * lets sftpStatusText find the words for it. setSshError stores a finished message and derives the
 * network flag from the code. No state is kept here: the details are read from the session and
 * channel, so ask for them before another libssh2 call on that session replaces them.
 */
#include "storage/servers/sftp/ssherrors.h"

#include <cstdarg>
#include <cstring>

namespace {

// The position in the table is the status code, so an entry put in the middle would shift the
// texts of the codes after it.
const char* const kSftpStatusTexts[] = {
    "operation success",           // 0
    "end of file reached",         // 1
    "no such file",                // 2
    "permission denied",           // 3
    "operation failure",           // 4
    "bad message received",        // 5
    "no connection",               // 6
    "connection lost",             // 7
    "operation is not supported",  // 8
    "sftp invalid handle",         // 9
    "no such file or directory",   // 10
    "file already exists",         // 11
    "file protected for write",    // 12
    "no media",                    // 13
    "not enough disk space",       // 14
    "quota exceeded",              // 15
    "unknown principal",           // 16
    "lock conflict",               // 17
    "directory is not empty",      // 18
    "not a directory",             // 19
    "invalid filename",            // 20
    "link loop",                   // 21
};

}  // namespace

const char* sftpStatusText(int32_t status) {
  // The limit follows the table's size: 21 gives "link loop", while 22 and negative values give
  // null.
  if (status < 0 || status >= static_cast<int32_t>(sizeof(kSftpStatusTexts) / sizeof(kSftpStatusTexts[0])))
    return nullptr;
  return kSftpStatusTexts[status];
}

TString formatSshError(const char* format, LIBSSH2_SESSION* session, LIBSSH2_SFTP* sftp, ...) {
  char* text = nullptr;
  int length = 0;
  // With a last argument of 0 the text stays in the session's own memory: it is not freed here and
  // is copied below. Without a session the code is 0 and the description "unknown error".
  const int code = session ? libssh2_session_last_error(session, &text, &length, 0) : 0;
  TString description;
  if (sftp && code == LIBSSH2_ERROR_SFTP_PROTOCOL) {
    // The status is an unsigned long on the wire side; taken as the signed 32-bit value it carries.
    const auto status = static_cast<int32_t>(libssh2_sftp_last_error(sftp));
    const char* known = sftpStatusText(status);
    if (status == LIBSSH2_ERROR_EAGAIN) description = "sftp report eagain";
    else if (known) description = known;
    else description = TString("unknown error code %i", code);
  } else if (text && length > 0) {
    // The copy ends at the reported length or at the first zero byte, whichever comes first.
    description = TString::fromBytes(text, static_cast<int32_t>(strnlen(text, static_cast<size_t>(length))));
  } else {
    description = "unknown error";
  }
  TString result;
  va_list arguments;
  va_start(arguments, sftp);
  result.formatV(format, arguments);
  va_end(arguments);
  // For example "cannot open %s" with "a" and SFTP status 2 gives "cannot open a (no such file
  // (error -31))": the number is the libssh2 code, not the SFTP status.
  result.appendFormat(" (%s (error %d))", description.c_str(), code);
  return result;
}

void setSshError(int code, const TString& message, EErrorCode& status) {
  status.setFailure(message);
  switch (code) {
    case LIBSSH2_ERROR_SOCKET_SEND:
    case LIBSSH2_ERROR_TIMEOUT:
    case LIBSSH2_ERROR_SOCKET_DISCONNECT:
    case LIBSSH2_ERROR_CHANNEL_CLOSED:
    case LIBSSH2_ERROR_SOCKET_TIMEOUT:
    case LIBSSH2_ERROR_SOCKET_RECV:
    case LIBSSH2_ERROR_BAD_SOCKET:
      status.m_bNetwork = true;
      break;
    default:
      break;
  }
}

int32_t sftpStatusOf(int code, LIBSSH2_SFTP* sftp) {
  // After other failures the channel may still hold the status of an earlier request, so it is not
  // asked.
  if (code != LIBSSH2_ERROR_SFTP_PROTOCOL || !sftp) return -1;
  return static_cast<int32_t>(libssh2_sftp_last_error(sftp));
}
