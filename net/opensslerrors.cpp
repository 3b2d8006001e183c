#include "net/opensslerrors.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <cstdarg>

#include "foundation/EErrorCode.h"

namespace {

TString queuedErrors() {
  TString list;
  unsigned long code;
  while ((code = ERR_get_error()) != 0) {
    char text[4096];
    ERR_error_string_n(code, text, sizeof text);
    if (!list.isEmpty()) list.append(", ");
    list.appendFormat("%s (error %lu)", text, code);
  }
  if (list.isEmpty()) list = "no";
  return list;
}

}  // namespace

void appendOpenSslErrors(TString& result, const char* format, ...) {
  va_list args;
  va_start(args, format);
  TString text;
  text.formatV(format, args);
  va_end(args);
  text.append(" (");
  text.append(queuedErrors());
  text.append(")");
  result = text;
}

void sslErrorText(TString& result, ssl_st* ssl, int returnValue, int errorNumber, const char* format, ...) {
  va_list args;
  va_start(args, format);
  TString text;
  text.formatV(format, args);
  va_end(args);
  const int r = SSL_get_error(ssl, returnValue);
  TString detail;
  if (r == SSL_ERROR_SYSCALL && ERR_peek_error() == 0) {
    detail = errnoMessage("openssl system error ( error 5), ", errorNumber);
  } else {
    // A system-call failure with errors queued reports the queue too, not an empty detail.
    appendOpenSslErrors(detail, " (SSL error %li)", static_cast<long>(r));
  }
  text.append(" (");
  text.append(detail);
  text.append(")");
  result = text;
}
