/*
 * Checks the buffered reading and sending of CBaseDialog over real connections to a scripted
 * server. The usual path is to script the server's bytes, connect a socket, hand it to the dialog
 * with setSocket, and then read lines or blocks or send text. The dialog only borrows the socket,
 * so the tests declare the socket first and it outlives the dialog. Buffer contents are observed
 * through bufferedCount, pendingCount and the sizes that CRecordingSocket notes.
 */
#include "net/CBaseDialog.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/CSocket.h"
#include "tests/net/DialogTestSupport.h"
#include "tests/support/ScriptedServer.h"

using dialogtest::CRecordingSocket;
using dialogtest::connectTo;
using dialogtest::kTimeout;
using dialogtest::str;
using testsupport::ScriptedServer;

TEST(CBaseDialog, WithoutSocketEveryOperationSaysSo) {
  CBaseDialog dialog;
  EErrorCode status;
  int32_t byte;
  char buffer[4];
  TString line;
  bool gotLine;
  dialog.refill(status);
  EXPECT_EQ(str(status.m_message), "CBaseDialog::refill socket is empty");
  // -1 means no byte, which is why the result is wider than a byte: 0xFF stays a value of its own.
  dialog.readByte(byte, status);
  EXPECT_EQ(byte, -1);
  dialog.receiveData(buffer, 4, status);
  EXPECT_EQ(str(status.m_message), "CBaseDialog::receiveData socket is empty");
  dialog.flush(status);
  EXPECT_EQ(str(status.m_message), "CBaseDialog::flush socket is empty");
  dialog.sendString(TString("x"), status);
  EXPECT_EQ(str(status.m_message), "CBaseDialog::sendString socket is empty");
  dialog.readLine(line, gotLine, status);
  EXPECT_FALSE(gotLine);
  EXPECT_EQ(status.m_level, 2);
  // A missing socket is a mistake of the caller, so it is not marked as a network failure.
  EXPECT_FALSE(status.m_bNetwork);
}

TEST(CBaseDialog, LinesEndAtCrLfLfOrCrAndKeepEveryOtherByte) {
  ScriptedServer server;
  // The zero byte is added as a separate string because a literal would end at it. Together with
  // 0xFF it shows that neither is taken for an end of line or of data.
  std::string lineBytes = "a\xff" + std::string(1, '\0') + "b";
  server.addConnection({{ScriptedServer::Read::nothing,
                         "crlf\r\nlf\ncr\r" + lineBytes + "\r\n\r\nlast", true}});
  CSocket socket(kTimeout);
  connectTo(socket, server.port());
  CBaseDialog dialog;
  dialog.setSocket(&socket);

  // The lone CR is followed directly by the next line's first byte, which must not be lost; the
  // doubled CR LF gives an empty line that still counts as a line.
  const std::string expected[] = {"crlf", "lf", "cr", lineBytes, ""};
  for (const std::string& want : expected) {
    TString line;
    bool gotLine = false;
    EErrorCode status;
    dialog.readLine(line, gotLine, status);
    ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
    EXPECT_TRUE(gotLine);
    EXPECT_EQ(str(line), want);
  }
  // The data ends before a line end: no line, what was read, and success.
  TString line;
  bool gotLine = true;
  EErrorCode status;
  dialog.readLine(line, gotLine, status);
  EXPECT_TRUE(status.isSuccess()) << status.m_message.c_str();
  EXPECT_FALSE(gotLine);
  EXPECT_EQ(str(line), "last");
}

TEST(CBaseDialog, OverlongLineIsRefused) {
  ScriptedServer server;
  // The limit is inclusive: a line of exactly maxLineLength bytes passes and one byte more is
  // refused. The line end is not counted.
  server.addConnection({{ScriptedServer::Read::nothing, std::string(CBaseDialog::maxLineLength, 'x') + "\n" +
                                                            std::string(CBaseDialog::maxLineLength + 1, 'y') + "\n"}});
  CSocket socket(kTimeout);
  connectTo(socket, server.port());
  CBaseDialog dialog;
  dialog.setSocket(&socket);
  TString line;
  bool gotLine;
  EErrorCode status;
  dialog.readLine(line, gotLine, status);
  ASSERT_TRUE(status.isSuccess());
  EXPECT_EQ(line.length(), CBaseDialog::maxLineLength);
  dialog.readLine(line, gotLine, status);
  EXPECT_EQ(str(status.m_message), "cannot read line, the line is longer than 16384 bytes");
  EXPECT_FALSE(gotLine);
}

TEST(CBaseDialog, ReceiveDataTakesBufferedBytesFirstThenTheSocket) {
  ScriptedServer server;
  std::string payload(100000, '\0');
  // Steps of 7 run through all 256 byte values before repeating, so a lost, doubled or shifted
  // byte shows up.
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(i * 7);
  server.addConnection({{ScriptedServer::Read::nothing, "head\n" + payload}});
  CSocket socket(kTimeout);
  connectTo(socket, server.port());
  CBaseDialog dialog;
  dialog.setSocket(&socket);
  TString line;
  bool gotLine;
  EErrorCode status;
  dialog.readLine(line, gotLine, status);
  ASSERT_TRUE(gotLine);
  std::string got(payload.size(), 'z');
  // Reading the line may already have pulled part of the payload into the dialog's buffer; those
  // bytes have to come first.
  dialog.receiveData(got.data(), static_cast<int32_t>(got.size()), status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  EXPECT_TRUE(got == payload);
  EXPECT_EQ(dialog.bufferedCount(), 0);
}

TEST(CBaseDialog, LongTextLeavesInBufferSizedSendsAndTheRestWaitsForFlush) {
  ScriptedServer server;
  server.addConnection({{ScriptedServer::Read::untilClose, ""}});
  CRecordingSocket socket;
  connectTo(socket, server.port());
  CBaseDialog dialog;
  dialog.setSocket(&socket);
  std::string text(2 * CBaseDialog::bufferSize + 1000, 'a');
  for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + i % 26);
  EErrorCode status;
  dialog.sendString(TString::fromBytes("12", 2), status);
  dialog.sendString(TString::fromBytes(text.data(), static_cast<int32_t>(text.size())), status);
  ASSERT_TRUE(status.isSuccess());
  EXPECT_EQ(socket.m_sends, (std::vector<int>{CBaseDialog::bufferSize, CBaseDialog::bufferSize}));
  // 2 + 2 * bufferSize + 1000 bytes were given and two full buffers have left, so 1002 remain.
  EXPECT_EQ(dialog.pendingCount(), 1002);
  // A text that exactly fills the buffer stays there too.
  dialog.sendString(TString::fromBytes(text.data(), CBaseDialog::bufferSize - 1002), status);
  // 1002 + (bufferSize - 1002) is exactly one buffer: full, but sent only by the flush below.
  EXPECT_EQ(socket.m_sends.size(), 2u);
  dialog.flush(status);
  ASSERT_TRUE(status.isSuccess());
  EXPECT_EQ(socket.m_sends.back(), CBaseDialog::bufferSize);
  EXPECT_EQ(dialog.pendingCount(), 0);
  // The server reads until the connection closes, so nothing is recorded before this.
  socket.close(status);
  ASSERT_TRUE(server.waitForRecorded(1));
  EXPECT_TRUE(server.recorded()[0] == "12" + text + text.substr(0, CBaseDialog::bufferSize - 1002));
}
