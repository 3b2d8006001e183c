// The texts and flags of libssh2 failures, without a server.
#include "storage/servers/sftp/ssherrors.h"

#include <gtest/gtest.h>

#include <string>

#include "storage/servers/sftp/CSshFileSystem.h"

namespace {

// Each code is tried on a new status, so no flag can come from the case before.
TEST(SshErrorsTest, ConnectionFailuresAloneCarryTheNetworkFlag) {
  const struct {
    int code;
    bool network;
  } cases[] = {
      {LIBSSH2_ERROR_SOCKET_SEND, true},      {LIBSSH2_ERROR_TIMEOUT, true},
      {LIBSSH2_ERROR_SOCKET_DISCONNECT, true}, {LIBSSH2_ERROR_CHANNEL_CLOSED, true},
      {LIBSSH2_ERROR_SOCKET_TIMEOUT, true},   {LIBSSH2_ERROR_SOCKET_RECV, true},
      {LIBSSH2_ERROR_BAD_SOCKET, true},       {LIBSSH2_ERROR_SFTP_PROTOCOL, false},
      {LIBSSH2_ERROR_EAGAIN, false},          {LIBSSH2_ERROR_AUTHENTICATION_FAILED, false},
      {LIBSSH2_ERROR_BUFFER_TOO_SMALL, false},
  };
  for (const auto& c : cases) {
    EErrorCode status;
    // Set beforehand to show that setSshError clears a flag left by an earlier step, rather than
    // only adding its own.
    status.m_bNoRetry = true;
    setSshError(c.code, TString("cannot do it"), status);
    EXPECT_EQ(status.m_level, 2);
    EXPECT_STREQ(status.m_message.c_str(), "cannot do it");
    EXPECT_EQ(status.m_bNetwork, c.network) << c.code;
    EXPECT_FALSE(status.m_bNoRetry || status.m_bRelogin || status.m_bDiskFull);
  }
}

// Codes 0 to 21 are the known range. On either side of it the answer is a null pointer, so a
// caller must check before printing.
TEST(SshErrorsTest, StatusTextsAndTheTextOfASessionWithoutError) {
  EXPECT_STREQ(sftpStatusText(0), "operation success");
  EXPECT_STREQ(sftpStatusText(3), "permission denied");
  EXPECT_STREQ(sftpStatusText(11), "file already exists");
  EXPECT_STREQ(sftpStatusText(21), "link loop");
  EXPECT_EQ(sftpStatusText(22), nullptr);
  EXPECT_EQ(sftpStatusText(-1), nullptr);

  EErrorCode status;
  // The class-wide set-up comes before the first session is made.
  CSshFileSystem::initilization(status);
  ASSERT_TRUE(status.isSuccess());
  LIBSSH2_SESSION* session = libssh2_session_init();
  ASSERT_NE(session, nullptr);
  // The path replaces %s, and the session's last error follows in brackets. A new session has
  // none, hence code 0 and the text for an unknown error.
  EXPECT_STREQ(formatSshError("cannot open file %s", session, nullptr, "sftp://h/a").c_str(),
               "cannot open file sftp://h/a (unknown error (error 0))");
  libssh2_session_free(session);
}

}  // namespace
