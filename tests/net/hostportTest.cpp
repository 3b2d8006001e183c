#include "net/hostport.h"

#include <gtest/gtest.h>

#include <string>

#include "net/CConnectionInformation.h"

TEST(hostportTest, HostWithoutPortCutsOnlyBeforeANumber) {
  const struct {
    const char* text;
    const char* host;
  } cases[] = {{"server:443", "server"},  {"server:abc", "server:abc"}, {"server", "server"},
               {"server: 8080", "server"}, {"[::1]:80", "[::1]:80"},     {"fe80::1", "fe80::1"},
               {"host:-1", "host"},        {"", ""}};
  for (const auto& c : cases) EXPECT_EQ(c.host, std::string(hostWithoutPort(c.text).c_str())) << c.text;
}

TEST(CConnectionInformationTest, PortAndHostFromServerText) {
  const struct {
    const char* text;
    const char* host;
    int port;
  } cases[] = {{"host:8080", "host", 8080}, {"host:0x50", "host", 80},    {"host:abc", "host:abc", 5642},
               {"host:-1", "host", 5642},   {"fe80::1", "fe80::1", 5642}, {"host", "host", 5642},
               {"host:010", "host", 8}};
  for (const auto& c : cases) {
    const CConnectionInformation info = makeConnectionInformation(c.text, 5642);
    EXPECT_EQ(c.host, std::string(info.m_host.c_str())) << c.text;
    EXPECT_EQ(c.port, info.m_port) << c.text;
    EXPECT_TRUE(info.m_address.isEmpty());
    EXPECT_FALSE(info.m_tls);
    EXPECT_EQ(-1, info.m_reserved);
  }
  const CConnectionInformation both("a:1", "b:2", "c", 7);
  EXPECT_EQ("b", std::string(both.m_address.c_str()));
  EXPECT_EQ("c", std::string(both.m_third.c_str()));
}

TEST(CConnectionInformationTest, LocalhostRecordKeepsItsFirstPort) {
  const CConnectionInformation& first = localhostConnectionInformation(5642);
  const CConnectionInformation& second = localhostConnectionInformation(6000);
  EXPECT_EQ(&first, &second);
  EXPECT_EQ(5642, second.m_port);
  EXPECT_EQ("127.0.0.1", std::string(second.m_host.c_str()));
  EXPECT_EQ("127.0.0.1", std::string(second.m_address.c_str()));
}
