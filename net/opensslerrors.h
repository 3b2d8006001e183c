// Messages from OpenSSL's error state, for the socket layer's statuses.
#pragma once

#include "foundation/TString.h"

struct ssl_st;

// result = the formatted text, " (", the calling thread's queued OpenSSL errors oldest first (each
// "<text> (error <code>)", separated by ", ", the queue emptied) or "no" when none, ")".
void appendOpenSslErrors(TString& result, const char* format, ...) __attribute__((format(printf, 2, 3)));

// result = the formatted text, " (", the reason of the failed TLS call, ")". For a system-call
// failure with an empty queue the reason is the system error `errorNumber` ("openssl system
// error ( error 5), (<text> (error <n>))"); otherwise " (SSL error <r>)" with the queued errors.
void sslErrorText(TString& result, ssl_st* ssl, int returnValue, int errorNumber, const char* format, ...)
    __attribute__((format(printf, 5, 6)));
