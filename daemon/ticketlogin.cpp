/*
 * Hashes the ticket and credential joined in that order, then compares the client's answer with
 * the result.
 */
#include "daemon/ticketlogin.h"

#include <openssl/crypto.h>

#include "foundation/crypto.h"

void expectedTicketAnswer(const TString& ticket, const TString& credential, TString& expected, EErrorCode& status) {
  const TString material = ticket + credential;
  sha256Buffer(material.data(), static_cast<uint32_t>(material.length()), expected, status);
}

bool ticketAnswerMatches(const TString& expected, const TString& answer) {
  // Without the empty test, two empty strings would compare zero bytes and match.
  if (expected.isEmpty() || expected.length() != answer.length()) return false;
  return CRYPTO_memcmp(expected.data(), answer.data(), static_cast<size_t>(expected.length())) == 0;
}
