#include "daemon/ticketlogin.h"

#include <gtest/gtest.h>

#include <string>

#include "foundation/crypto.h"
#include "tests/support/TStringText.h"

TEST(TicketLogin, ExpectedAnswerIsTheDigestOfTicketThenCredential) {
  const TString ticket = TString::fromBytes("T\x00\xAAT", 4);
  const TString credential = TString::fromBytes("user\x00\x01", 6);
  TString expected;
  EErrorCode status;
  expectedTicketAnswer(ticket, credential, expected, status);
  ASSERT_TRUE(status.isSuccess());
  TString direct;
  sha256Buffer("T\x00\xAATuser\x00\x01", 10, direct, status);
  EXPECT_EQ(testsupport::text(expected), testsupport::text(direct));
}

TEST(TicketLogin, OnlyAnAnswerEqualInEveryByteMatches) {
  std::string digest(32, 'a');
  digest[3] = '\0';  // a zero byte early on must not end the comparison
  const TString expected = TString::fromBytes(digest.data(), 32);
  struct SCase {
    const char* what;
    std::string answer;
    bool matches;
  };
  std::string lastByte = digest;
  lastByte[31] = 'b';
  std::string afterZero = digest;
  afterZero[4] = 'b';
  const SCase cases[] = {
      {"equal", digest, true},
      {"last byte differs", lastByte, false},
      {"byte after the zero differs", afterZero, false},
      {"prefix only", digest.substr(0, 4), false},
      {"longer", digest + "x", false},
      {"empty", std::string(), false},
  };
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ticketAnswerMatches(expected, TString::fromBytes(c.answer.data(), static_cast<int32_t>(c.answer.size()))),
              c.matches);
  }
  EXPECT_FALSE(ticketAnswerMatches(TString(), TString()));
}
