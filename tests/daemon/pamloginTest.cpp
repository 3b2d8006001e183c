#include "daemon/pamlogin.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

TEST(PamConversation, AnswersEachPromptByItsStyleAndRefusesUnknownStyles) {
  SPamCredentials credentials{TString("alice"), TString("pass word")};
  const pam_message hidden{PAM_PROMPT_ECHO_OFF, "Password: "};
  const pam_message shown{PAM_PROMPT_ECHO_ON, "login: "};
  const pam_message error{PAM_ERROR_MSG, "bad"};
  const pam_message info{PAM_TEXT_INFO, "note"};
  const pam_message* messages[] = {&hidden, &shown, &error, &info};
  pam_response* responses = nullptr;
  ASSERT_EQ(pamConversation(4, messages, &responses, &credentials), PAM_SUCCESS);
  ASSERT_NE(responses, nullptr);
  EXPECT_EQ(std::string(responses[0].resp), "pass word");
  EXPECT_EQ(std::string(responses[1].resp), "alice");
  EXPECT_EQ(responses[2].resp, nullptr);
  EXPECT_EQ(responses[3].resp, nullptr);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(responses[i].resp_retcode, 0);
    std::free(responses[i].resp);  // as PAM releases them
  }
  std::free(responses);

  const pam_message binary{PAM_BINARY_PROMPT, "?"};
  const pam_message* mixed[] = {&hidden, &binary};
  responses = nullptr;
  EXPECT_EQ(pamConversation(2, mixed, &responses, &credentials), PAM_CONV_ERR);
  EXPECT_EQ(responses, nullptr);
}

TEST(PamAccount, NamesThatCannotBeAnAccountAreRefusedWithoutAsking) {
  // Neither reaches the system's check: the refusal is immediate.
  EXPECT_FALSE(accountAccepted(TString(), TString("x"), TString("127.0.0.1")));
  EXPECT_FALSE(accountAccepted(TString::fromBytes("root\0tail", 9), TString("x"), TString("127.0.0.1")));
}

}  // namespace
