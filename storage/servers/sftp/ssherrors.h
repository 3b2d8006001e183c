// The texts and statuses of libssh2 failures, and the repetition of a libssh2 call that would block,
// shared by the SFTP pool and every SFTP operation.
//
// Threads: all functions are pure or work on the caller's own session; any thread.
#pragma once

#include <libssh2.h>
#include <libssh2_sftp.h>

#include <cstdint>

#include "foundation/EErrorCode.h"
#include "foundation/TString.h"

struct SSshSession;

// The text of an SFTP status code 0 to 21 ("operation success" ... "link loop"); null for others.
const char* sftpStatusText(int32_t status);

// The context (printf format and arguments), then " (", the description and " (error <code>))" where
// code is the session's last libssh2 error. The description: for LIBSSH2_ERROR_SFTP_PROTOCOL with a
// channel given, the SFTP status's text ("sftp report eagain" for -37, "unknown error code %i" with the
// libssh2 code for a status outside the table); otherwise libssh2's own text, or "unknown error"
// when it has none.
TString formatSshError(const char* format, LIBSSH2_SESSION* session, LIBSSH2_SFTP* sftp, ...)
    __attribute__((format(printf, 1, 4)));

// Level 2 with the message and no flags, then the network-problem flag for the connection failures
// (LIBSSH2_ERROR_SOCKET_SEND, _TIMEOUT, _SOCKET_DISCONNECT, _CHANNEL_CLOSED, _SOCKET_TIMEOUT,
// _SOCKET_RECV, _BAD_SOCKET).
void setSshError(int code, const TString& message, EErrorCode& status);

// The SFTP status of the channel's last failure (libssh2_sftp_last_error) when `code` is
// LIBSSH2_ERROR_SFTP_PROTOCOL; -1 otherwise.
int32_t sftpStatusOf(int code, LIBSSH2_SFTP* sftp);

// Records that a wait inside a call on `session` failed: libssh2 is then inside an unfinished request,
// and the session is never shelved for another pool (CSshNetworkConnections::shelveSessions).
void markSshSessionUnsound(LIBSSH2_SESSION* session);
// Forgets that mark, right before the session is freed: a later session may get the same address.
void forgetSshSessionUnsound(LIBSSH2_SESSION* session);

// Repeats `call` (answering an int) while it answers LIBSSH2_ERROR_EAGAIN, waiting on the session's
// socket between (waitSshSocket). Answers the last result; a failed wait answers EAGAIN with the
// wait's failure in `status` (which is otherwise left alone). `timeout` goes to each wait.
template <class TCall>
int repeatSshCall(const SSshSession& session, TCall call, EErrorCode& status, int timeout = -1);

// The same for a call that answers a pointer: null with the session's last error EAGAIN is repeated.
// A failed wait answers null with the wait's failure in `status`.
template <class TPointer, class TCall>
TPointer* repeatSshPointerCall(const SSshSession& session, TCall call, EErrorCode& status);

#include "storage/servers/sftp/CSshNetworkConnections.h"

template <class TCall>
int repeatSshCall(const SSshSession& session, TCall call, EErrorCode& status, int timeout) {
  for (;;) {
    const int result = call();
    if (result != LIBSSH2_ERROR_EAGAIN) return result;
    if (!waitSshSocket(session.m_session, session.m_socket, status, timeout)) {
      markSshSessionUnsound(session.m_session);
      return result;
    }
  }
}

template <class TPointer, class TCall>
TPointer* repeatSshPointerCall(const SSshSession& session, TCall call, EErrorCode& status) {
  for (;;) {
    TPointer* result = call();
    if (result || libssh2_session_last_errno(session.m_session) != LIBSSH2_ERROR_EAGAIN) return result;
    if (!waitSshSocket(session.m_session, session.m_socket, status)) {
      markSshSessionUnsound(session.m_session);
      return nullptr;
    }
  }
}
