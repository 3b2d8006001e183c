/*
 * Checks how CFtpSessionDialog reads FTP replies and writes command lines, with a scripted server
 * at the other end. Each reply case gets its own server, socket and dialog, so leftover bytes
 * cannot reach the next case; the commands share one connection to show that they arrive as
 * separate lines in order.
 */
#include "net/CFtpSessionDialog.h"

#include <gtest/gtest.h>

#include <string>

#include "net/CSocket.h"
#include "tests/net/DialogTestSupport.h"
#include "tests/support/ScriptedServer.h"

using dialogtest::connectTo;
using dialogtest::kTimeout;
using dialogtest::str;
using testsupport::ScriptedServer;

TEST(CFtpSessionDialog, RepliesTakeCodeAndTextOfTheirLastLine) {
  // A hyphen after the code means that more lines follow, and lines without a code, such as " x",
  // are passed over inside such a reply. "22 x" has only two digits, so its code is 0. In "1234 x"
  // the code is 123, the 4 is consumed as the separator and the blank stays in the text.
  struct {
    std::string bytes;
    int32_t code;
    std::string text;
  } cases[] = {
      {"230-Hello\r\n x\r\n230 Done\r\n", 230, "Done"},
      {"22 x\r\n", 0, "x"},
      {"220 Service ready\n", 220, "Service ready"},
      {"150-a\r\n200-b\r\n226 end\r", 226, "end"},  // the first positive code ends it, whichever
      {"1234 x\r\n", 123, " x"},                    // a fourth digit is the separator
      {"x\xffy\r\n", 0, "\xffy"},                   // a first byte that is no digit is dropped
      {"", 0, ""},                                   // no byte at all
  };
  for (auto& c : cases) {
    ScriptedServer server;
    server.addConnection({{ScriptedServer::Read::nothing, c.bytes, true}});
    CSocket socket(kTimeout);
    connectTo(socket, server.port());
    CFtpSessionDialog dialog;
    dialog.setSocket(&socket);
    TString text("stale");
    // The stale text and the 77 must both be replaced, even when no byte arrives.
    int32_t code = 77;
    EErrorCode status;
    dialog.receiveReply(text, code, status);
    EXPECT_TRUE(status.isSuccess()) << c.bytes << ": " << status.m_message.c_str();
    EXPECT_EQ(code, c.code) << c.bytes;
    EXPECT_EQ(str(text), c.text) << c.bytes;
  }
}

TEST(CFtpSessionDialog, BrokenReplies) {
  // Bytes without a line end are a line that never completed, not marked as a network failure. An
  // end of the connection after a complete "230-" line is marked as one, because the reply had
  // promised more.
  struct {
    std::string bytes;
    const char* message;
    bool network;
  } cases[] = {
      {"230 no line end", "cannot receive status, line not received", false},
      {"230-Hello\r\n", "cannot receive status, the connection ended inside a multi-line reply", true},
  };
  for (auto& c : cases) {
    ScriptedServer server;
    server.addConnection({{ScriptedServer::Read::nothing, c.bytes, true}});
    CSocket socket(kTimeout);
    connectTo(socket, server.port());
    CFtpSessionDialog dialog;
    dialog.setSocket(&socket);
    TString text;
    int32_t code;
    EErrorCode status;
    dialog.receiveReply(text, code, status);
    EXPECT_EQ(str(status.m_message), c.message) << c.bytes;
    EXPECT_EQ(status.m_bNetwork, c.network) << c.bytes;
  }
}

TEST(CFtpSessionDialog, CommandLines) {
  // An empty argument ends the command, so the second one is dropped with it and no stray blanks
  // are sent.
  struct {
    const char* command;
    const char* argument;
    const char* second;
    const char* line;
  } cases[] = {
      {"SITE", "CHMOD", "644 a", "SITE CHMOD 644 a\r\n"},
      {"CWD", "/backups/x y", "", "CWD /backups/x y\r\n"},
      {"PASV", "", "ignored", "PASV\r\n"},
  };
  ScriptedServer server;
  std::vector<ScriptedServer::Step> steps;
  // One line read for each command; the empty answer means the server sends nothing back.
  for (size_t i = 0; i < 3; ++i) steps.push_back({ScriptedServer::Read::line, ""});
  server.addConnection(steps);
  CSocket socket(kTimeout);
  connectTo(socket, server.port());
  CFtpSessionDialog dialog;
  dialog.setSocket(&socket);
  for (auto& c : cases) {
    EErrorCode status;
    dialog.sendCommand(TString(c.command), TString(c.argument), TString(c.second), status);
    ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  }
  // A line break in a name would start a second command: refused, nothing sent.
  EErrorCode status;
  dialog.sendCommand(TString("DELE"), TString("a\r\nRMD /"), TString(), status);
  EXPECT_EQ(str(status.m_message), "cannot send message, a command or name holds a line break");
  // The check comes before anything is buffered, so no half command is left for a later flush.
  EXPECT_EQ(dialog.pendingCount(), 0);
  // The test never calls flush, so the lines arrive only because sendCommand sends them itself.
  ASSERT_TRUE(server.waitForRecorded(3));
  auto lines = server.recorded();
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(lines[i], cases[i].line);
}
