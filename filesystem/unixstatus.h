// How the Unix file system turns a failed system call into a status.
#pragma once

#include "foundation/EErrorCode.h"

// The errno rule: "<formatted text> (<system text> (error <n>))", level 2, flags from the error value.
void setErrnoStatus(EErrorCode& status, int error, const char* format, ...) __attribute__((format(printf, 3, 4)));

// The same, except that EBADF gives no flag but the network flag, so that a reconnect loop (where
// there is one) retries it: a descriptor of a network volume dies with its connection.
void setErrnoStatusBadf(EErrorCode& status, int error, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
