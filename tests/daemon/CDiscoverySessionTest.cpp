// The discovery responder's answer, byte for byte, decoded in this process.
#include "daemon/CDiscoverySession.h"

#include <gtest/gtest.h>

#include <string>

#include "daemon/CServerSessings.h"
#include "filesystem/CUnixFileSystem.h"
#include "tests/support/TempFolder.h"

namespace {

const std::string kQuery("\xAA\xF0\x5B\xAA\xF1\x09\x00\x00\x00", 9);

std::string answerTo(const std::string& serverName, bool& answered, EErrorCode& status) {
  testsupport::CTempFolder folder;
  CUnixFileSystem fs;
  CServerSessings settings(TString(folder.sub("server.settings").c_str()), &fs, nullptr, nullptr);
  settings.m_serverName = serverName.c_str();
  CDiscoverySession session(reinterpret_cast<const uint8_t*>(kQuery.data()), kQuery.size(), &settings);
  session.run(status);
  answered = session.m_banswer;
  return std::string(session.m_answer.data(), static_cast<size_t>(session.m_answer.length()));
}

}  // namespace

TEST(CDiscoverySession, AnswersTheStoredNameOrThatNoneIsRegistered) {
  struct SCase {
    const char* name;
    std::string expected;
  } cases[] = {
      {"studio",
       std::string("\xAA\xF0\x5C" "\xAA\xF1\x34\x00\x00\x00"      // answer 92, 52 bytes
                   "\xAA\xF2\x00"                                  // level 0
                   "\xAA\xF4\x00\x00\x00\x00\xAA\x6E"              // empty message
                   "\xAA\x61\x06\x00\x00\x00\xAA\x6E" "studio"
                   "\xAA\x62\x0A\x00\x00\x00\xAA\x6E" "2.5.104242",
                   52)},
      {"",
       std::string("\xAA\xF0\x5C" "\xAA\xF1\x49\x00\x00\x00"      // answer 92, 73 bytes
                   "\xAA\xF2\x02"                                  // level 2
                   "\xAA\xF4\x25\x00\x00\x00\xAA\x6E" "no hostname registered for the server"
                   "\xAA\x61\x00\x00\x00\x00\xAA\x6E"              // no name
                   "\xAA\x62\x00\x00\x00\x00\xAA\x6E",             // no version
                   73)},
  };
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.name);
    bool answered = false;
    EErrorCode status;
    const std::string answer = answerTo(c.name, answered, status);
    EXPECT_TRUE(status.isSuccess()) << status.m_message.c_str();
    EXPECT_TRUE(answered);
    EXPECT_EQ(answer, c.expected);
  }
}
