#include "net/CResolveHostOperation.h"

#include <netdb.h>

#include <gtest/gtest.h>

#include <string>

TEST(CResolveHostOperationTest, NumericAndKnownNamesResolve) {
  const struct {
    const char* host;
    const char* address;
  } cases[] = {{"10.0.0.5", "10.0.0.5"}, {"127.0.0.2", "127.0.0.2"}, {"localhost", "127.0.0.1"}, {"127.1", "127.0.0.1"}};
  for (const auto& c : cases) {
    TString address;
    EErrorCode status;
    resolveHost(c.host, 80, address, nullptr, status);
    EXPECT_TRUE(status.isSuccess()) << status.m_message.c_str();
    EXPECT_EQ(c.address, std::string(address.c_str())) << c.host;
  }
}

TEST(CResolveHostOperationTest, UnknownNameGivesTheResolverText) {
  TString address;
  EErrorCode status;
  resolveHost("no-such-host.invalid", 443, address, nullptr, status);
  EXPECT_EQ("cannot resolve domain name no-such-host.invalid, port 443, hostname or servname not provided, or not "
            "known ( error " +
                std::to_string(EAI_NONAME) + " )",
            std::string(status.m_message.c_str()));
  EXPECT_EQ(2, status.m_level);
  EXPECT_TRUE(status.m_bNetwork);
  EXPECT_FALSE(status.m_bAccessDenied);
  EXPECT_TRUE(address.isEmpty());
}
