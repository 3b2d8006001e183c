#include "net/opensslerrors.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

TEST(opensslerrorsTest, QueuedErrorsAreListedInOrderAndTaken) {
  ERR_clear_error();
  TString result;
  appendOpenSslErrors(result, "cannot do %s", "it");
  EXPECT_EQ("cannot do it (no)", std::string(result.c_str()));

  ERR_raise(ERR_LIB_SSL, SSL_R_CERTIFICATE_VERIFY_FAILED);
  ERR_raise(ERR_LIB_SSL, SSL_R_WRONG_VERSION_NUMBER);
  unsigned long codes[2];
  char first[256], second[256];
  codes[0] = ERR_PACK(ERR_LIB_SSL, 0, SSL_R_CERTIFICATE_VERIFY_FAILED);
  codes[1] = ERR_PACK(ERR_LIB_SSL, 0, SSL_R_WRONG_VERSION_NUMBER);
  ERR_error_string_n(codes[0], first, sizeof first);
  ERR_error_string_n(codes[1], second, sizeof second);
  appendOpenSslErrors(result, "x");
  EXPECT_EQ("x (" + std::string(first) + " (error " + std::to_string(codes[0]) + "), " + second + " (error " +
                std::to_string(codes[1]) + "))",
            std::string(result.c_str()));
  EXPECT_EQ(0u, ERR_peek_error());
}

TEST(opensslerrorsTest, SslErrorTextNamesTheReason) {
  SSL_CTX* context = SSL_CTX_new(TLS_client_method());
  SSL* ssl = SSL_new(context);
  ERR_clear_error();
  TString result;
  // A failed system call with nothing queued: the system error number tells.
  sslErrorText(result, ssl, -1, ECONNRESET, "cannot recv ssl socket: ");
  EXPECT_EQ(std::string("cannot recv ssl socket:  (openssl system error ( error 5),  (") + strerror(ECONNRESET) +
                " (error " + std::to_string(ECONNRESET) + ")))",
            std::string(result.c_str()));

  // A library error: its number and the queued errors.
  ERR_raise(ERR_LIB_SSL, SSL_R_WRONG_VERSION_NUMBER);
  char reason[256];
  const unsigned long code = ERR_PACK(ERR_LIB_SSL, 0, SSL_R_WRONG_VERSION_NUMBER);
  ERR_error_string_n(code, reason, sizeof reason);
  sslErrorText(result, ssl, -1, 0, "cannot do ssl handshake");
  EXPECT_EQ("cannot do ssl handshake ( (SSL error 1) (" + std::string(reason) + " (error " + std::to_string(code) +
                ")))",
            std::string(result.c_str()));
  SSL_free(ssl);
  SSL_CTX_free(context);
}
