// Commands crossing a real connection: send, receive, execute and the receiver's refusals.
#include "protocol/TDataContainerCommand.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "protocol/answercommands.h"
#include "protocol/logincommands.h"
#include "protocol/requestcommands.h"
#include "tests/protocol/FrameBytes.h"
#include "tests/support/HexBytes.h"
#include "tests/support/LoopbackSocketPair.h"

using testsupport::bytesOfHex;
using testsupport::CLoopbackSocketPair;
using testsupport::frameOf;

namespace {

// Commands cross a connected loopback pair, and the tests check what the other end makes of them.
// A command works on the caller's variables: send takes the fields from them and receive fills
// them, while a separate status tells whether the transfer worked. Most exchanges run on one
// thread, so bytes have to be sent before the matching receive, and frames are read in the order
// they were sent. The last tests look at the factory table, which the whole process shares, so a
// test that changes an entry must put it back.
void sendHex(CSocket& socket, const std::string& hex) {
  std::vector<uint8_t> bytes = bytesOfHex(hex);
  EErrorCode status;
  socket.send(bytes.data(), static_cast<int>(bytes.size()), status);
  // A fatal assertion returns from this helper only; the calling test carries on after a failed
  // send.
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
}

// On failure the status message takes the place of the hex text, so the caller's comparison fails
// and prints the reason.
std::string nextBytes(CSocket& socket, int n) {
  std::vector<uint8_t> bytes(n);
  EErrorCode status;
  socket.receive(bytes.data(), n, status);
  if (status.isFailure()) return status.m_message.c_str();
  return testsupport::hexOf(bytes);
}

TEST(CommandExchange, RequestAndAnswerCrossAConnection) {
  for (const char* address : {"127.0.0.1", "127.0.0.2"}) {
    CLoopbackSocketPair pair(address);
    ASSERT_TRUE(pair.connected()) << pair.failure;
    EErrorCode status;

    // The 0xAA in the path, like the one in mtime below, is the byte that starts a marker, so both
    // values have to be escaped on the way out and restored on the way in.
    TString path("/a\xAA/b");
    uint8_t forced = 1;
    CStatNodeRequest request(&pair.client, &path, &forced);
    ASSERT_TRUE(request.send(status).isSuccess()) << status.m_message.c_str();

    TString receivedPath;
    uint8_t receivedForced = 0;
    CStatNodeRequest served(&pair.server, &receivedPath, &receivedForced);
    ASSERT_TRUE(served.receive(status).isSuccess()) << status.m_message.c_str();
    EXPECT_TRUE(receivedPath.equalBytes(path));
    EXPECT_EQ(receivedForced, 1);
    // The receiver keeps the size word in its encoded form, so it must be decoded before it can be
    // compared with the sender's size.
    EXPECT_EQ(decodeSizeWord(served.sizeWord()), request.size());

    SNode node;
    node.type = node_folder;
    node.mtime = 0xAA;
    node.device = 3;
    uint8_t exists = 1;
    CStatNodeAnswer answer(&pair.server, &node, &exists);
    answer.m_level = 1;
    answer.m_message = "note";
    ASSERT_TRUE(answer.send(status).isSuccess()) << status.m_message.c_str();

    SNode clientNode;
    uint8_t clientExists = 0;
    CStatNodeAnswer received(&pair.client, &clientNode, &clientExists);
    // A failure left over from earlier must be cleared by a receive that works. The answer's own
    // level 1 and message stay in the command and do not reach this status.
    status.setFailure("old");
    ASSERT_TRUE(received.receive(status).isSuccess()) << status.m_message.c_str();
    EXPECT_EQ(status.m_level, 0);
    EXPECT_TRUE(status.m_message.isEmpty());
    EXPECT_EQ(received.m_level, 1);
    EXPECT_STREQ(received.m_message.c_str(), "note");
    EXPECT_EQ(clientExists, 1);
    EXPECT_EQ(clientNode.type, node_folder);
    EXPECT_EQ(clientNode.mtime, 0xAA);
    EXPECT_EQ(clientNode.device, 3);
  }
}

TEST(CommandExchange, ExecuteTakesTheStatusOfTheGenericAnswer) {
  CLoopbackSocketPair pair;
  ASSERT_TRUE(pair.connected()) << pair.failure;
  // The status answer waits in the connection before the request goes out.
  CStatusAnswer reply(&pair.server);
  reply.m_level = 2;
  reply.m_message = "refused by the daemon";
  EErrorCode status;
  ASSERT_TRUE(reply.send(status).isSuccess());

  // Everything here runs on one thread, so execute can only finish because its answer is already
  // waiting. Afterwards status holds what the daemon answered, not merely that the transfer
  // worked.
  CRestartRequest restart(&pair.client);
  // Set beforehand so that the check below shows execute clearing it: a refusal by the daemon is
  // no network failure.
  status.m_bNetwork = true;
  restart.execute(status);
  EXPECT_EQ(status.m_level, 2);
  EXPECT_STREQ(status.m_message.c_str(), "refused by the daemon");
  EXPECT_FALSE(status.m_bNetwork);

  // The request is still unread at the server end, which shows that execute really sent it before
  // taking the answer.
  CRestartRequest served(&pair.server);
  EXPECT_TRUE(served.receive(status).isSuccess()) << status.m_message.c_str();
}

// Each refused header is followed by de ad be ef: after the refusal these bytes are still unread.
TEST(CommandExchange, ReceiverRefusesBadHeaders) {
  // The identifier is judged before the size, and as a signed byte: c8 gives -56. Identifier 0 is
  // refused although the table has an entry for it. Identifier 11 needs a factory only when no
  // target is given; with one, the size is examined next. The limit row 01 00 40 01 is 0x1400001,
  // one byte above 20 MiB. Sizes 5 and 8 fall short of the 9 header bytes, and size 0 has a
  // message of its own.
  struct {
    const char* header;
    bool withTarget;
    const char* message;
  } cases[] = {
      {"aa f0 00 aa f1 09 00 00 00", true, "can find object factory for command 0"},
      {"aa f0 c8 aa f1 09 00 00 00", true, "can find object factory for command -56"},
      {"aa f0 80 aa f1 09 00 00 00", true, "can find object factory for command -128"},
      {"aa f0 1e aa f1 09 00 00 00", false, "can find object factory for command 30"},
      {"aa f0 0b aa f1 09 00 00 00", false, "can find object factory for command 11"},
      {"aa f0 0b aa f1 00 00 00 00", true, "can find command size 11"},
      {"aa f0 0b aa f1 01 00 40 01", true, "command size cannot be bigger then 20MB"},
      {"aa f0 0b aa f1 ff ff ff 0f", true, "command size cannot be bigger then 20MB"},
      {"aa f0 0b aa f1 05 00 00 00", true, "command size 5 is smaller than its header"},
      {"aa f0 0b aa f1 08 00 00 00", true, "command size 8 is smaller than its header"},
      {"00 00 00 00 00 00 00 00 00", true, "can find object factory for command 0"},
  };
  for (const auto& c : cases) {
    CLoopbackSocketPair pair;
    ASSERT_TRUE(pair.connected()) << pair.failure;
    sendHex(pair.server, std::string(c.header) + " de ad be ef");
    int32_t handle = 17;
    COpenFileAnswer target(&pair.client, &handle);
    CAutoRefPtr<CDataCommand> holder;
    EErrorCode status;
    // Starts as true so that the refusal has to reset it; a bad header is not reported as a
    // network failure.
    status.m_bNetwork = true;
    receiveCommand(pair.client, holder, c.withTarget ? &target : nullptr, status);
    EXPECT_EQ(status.m_level, 2) << c.header;
    EXPECT_STREQ(status.m_message.c_str(), c.message) << c.header;
    EXPECT_FALSE(status.m_bNetwork) << c.header;
    EXPECT_TRUE(holder.isEmpty());
    EXPECT_EQ(handle, 17);
    // Getting exactly these four bytes proves that the receiver consumed the nine header bytes and
    // nothing more.
    EXPECT_EQ(nextBytes(pair.client, 4), "de ad be ef") << c.header;
  }
}

TEST(CommandExchange, ReceiverRefusesAfterTheWholeFrame) {
  CLoopbackSocketPair pair;
  ASSERT_TRUE(pair.connected()) << pair.failure;
  EErrorCode status;

  // Another identifier than the target's: refused once the frame is read, so the next one reads.
  uint8_t accepted = 1;
  CTicketLoginAnswer wrong(&pair.server, &accepted);
  ASSERT_TRUE(wrong.send(status).isSuccess());
  TString ticket("kept"), text;
  CLoginTicketAnswer expected(&pair.client, &ticket, &text);
  // The three frames of this test share one connection, so a refusal that left part of its frame
  // unread would spoil the next receive.
  expected.receive(status);
  EXPECT_STREQ(status.m_message.c_str(), "internal error, command does not match command id");
  EXPECT_STREQ(ticket.c_str(), "kept");

  // A malformed field: the 'a' byte holds two bytes.
  sendHex(pair.server, "aa f0 31 aa f1 1b 00 00 00 aa f2 00 aa f4 00 00 00 00 aa 6e aa 61 01 02 aa 62 00");
  uint8_t flag = 7;
  CTicketLoginAnswer login(&pair.client, &flag);
  login.receive(status);
  EXPECT_STREQ(status.m_message.c_str(), "command 49 carries a malformed field");
  // The status fields in front of the bad one were well formed, yet the flag keeps its 7: a
  // refused frame changes no payload variable.
  EXPECT_EQ(flag, 7);

  // An answer without its status fields reads as success with level 0.
  sendHex(pair.server, "aa f0 31 aa f1 0c 00 00 00 aa 61 01");
  CTicketLoginAnswer bare(&pair.client, &flag);
  EXPECT_TRUE(bare.receive(status).isSuccess()) << status.m_message.c_str();
  EXPECT_EQ(bare.m_level, 0);
  EXPECT_EQ(flag, 1);
}

TEST(CommandExchange, PeerClosingMidFrame) {
  CLoopbackSocketPair pair;
  ASSERT_TRUE(pair.connected()) << pair.failure;
  // The size word announces 0x17 = 23 bytes but only 12 are sent, so the receiver still waits for
  // 11 when the peer closes.
  sendHex(pair.server, "aa f0 31 aa f1 17 00 00 00 aa f2 00");
  EErrorCode status;
  pair.server.close(status);
  uint8_t flag = 0;
  CTicketLoginAnswer answer(&pair.client, &flag);
  answer.receive(status);
  EXPECT_STREQ(status.m_message.c_str(), "cannot recv socket, socket closed ");
  // Unlike a refused header or field, a lost connection does set the network flag.
  EXPECT_TRUE(status.m_bNetwork);
}

TEST(CommandExchange, FactoryThatMakesNothing) {
  CLoopbackSocketPair pair;
  ASSERT_TRUE(pair.connected()) << pair.failure;
  // Entry 99 (0x63) is put back right after the receive and before the checks, because another
  // test in this process expects it to be null.
  FCommandFactory kept = commandFactoryTable[99];
  commandFactoryTable[99] = [](CSocket*, CDataCommand*&, IDataContainer*&) { return false; };
  sendHex(pair.server, "aa f0 63 aa f1 09 00 00 00");
  CAutoRefPtr<CDataCommand> holder;
  EErrorCode status;
  // A null target makes the receiver ask the table for the command.
  receiveCommand(pair.client, holder, nullptr, status);
  commandFactoryTable[99] = kept;
  EXPECT_STREQ(status.m_message.c_str(), "cannot construct object");
  EXPECT_TRUE(holder.isEmpty());
}

// The largest frame crosses; one byte more is refused by its sender, which sends nothing.
TEST(CommandExchange, TwentyMebibyteLimit) {
  CLoopbackSocketPair pair;
  ASSERT_TRUE(pair.connected()) << pair.failure;
  // S = 9 + 3 (level) + 8 (empty message) + 8 + L (string) + 3 (byte) = 31 + L.
  std::string bytes(kMaxCommandSize - 31, 'x');
  TString data = TString::fromBytes(bytes.data(), static_cast<int32_t>(bytes.size()));
  uint8_t ended = 1;
  CReadFileAnswer largest(&pair.server, &data, &ended);
  // The text consists of 'x' only, so no escapes add to the sum and the size is exactly 31 + L.
  ASSERT_EQ(largest.size(), kMaxCommandSize);
  EErrorCode sent;
  // A frame this large does not fit in the socket buffers, so send blocks until the other end
  // reads. On a single thread it would never return.
  std::thread sender([&] { largest.send(sent); });
  TString received;
  uint8_t receivedEnded = 0;
  CReadFileAnswer answer(&pair.client, &received, &receivedEnded);
  EErrorCode status;
  answer.receive(status);
  // Joined before the assertions: a fatal one would otherwise leave the test and destroy a running
  // thread, which terminates the program. Only after the join may sent be read here.
  sender.join();
  EXPECT_TRUE(sent.isSuccess()) << sent.m_message.c_str();
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  EXPECT_EQ(received.length(), data.length());
  EXPECT_TRUE(received.equalBytes(data));

  data.append('x');
  CReadFileAnswer tooLarge(&pair.server, &data, &ended);
  // The commands refer to data itself, so the appended character counts: 31 + L + 1.
  EXPECT_EQ(tooLarge.size(), kMaxCommandSize + 1);
  tooLarge.send(sent);
  EXPECT_STREQ(sent.m_message.c_str(), "command size cannot be bigger then 20MB");
  // Nothing went out: the next frame is the first the receiver sees.
  CRestartRequest next(&pair.server);
  ASSERT_TRUE(next.send(sent).isSuccess());
  CRestartRequest restart(&pair.client);
  EXPECT_TRUE(restart.receive(status).isSuccess()) << status.m_message.c_str();
}

// The application registers the header command only; its exit removes that entry again.
TEST(CommandFactoryTable, ApplicationRegistersTheHeaderCommandOnly) {
  ASSERT_NE(commandFactoryTable[0], nullptr);
  // Holds only while other tests restore the entries they replace.
  for (int id = 1; id < kCommandFactoryCount; ++id) EXPECT_EQ(commandFactoryTable[id], nullptr) << id;

  CDataCommand* command = nullptr;
  IDataContainer* container = nullptr;
  // The factory answers through its reference parameters and accepts a null socket, since the
  // command is only turned into bytes here.
  ASSERT_TRUE(commandFactoryTable[0](nullptr, command, container));
  CAutoRefPtr<CDataCommand> holder(command);
  EXPECT_EQ(command->id(), 0);
  EXPECT_EQ(testsupport::hexOf(frameOf(*command)), "aa f0 00 aa f1 09 00 00 00");
}

}  // namespace

// Checked after every exit-time destruction of the child below (destructor functions run after the
// functions registered at exit).
static bool g_checkTableAtExit = false;
// Does nothing unless the child has set the flag, so the parent's exit code is untouched. In the
// child, _exit replaces the status given to exit: 0 for an emptied entry, 3 for one still present.
__attribute__((destructor)) static void checkTableAtExit() {
  if (g_checkTableAtExit) _exit(commandFactoryTable[0] == nullptr ? 0 : 3);
}

TEST(CommandFactoryTable, ExitEmptiesTheHeaderEntry) {
  pid_t child = fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    // Without this check an entry that was never registered would pass for one removed at exit;
    // code 4 tells the two apart.
    if (commandFactoryTable[0] == nullptr) _exit(4);
    g_checkTableAtExit = true;
    // exit and not _exit, because the exit-time destructors are what is being tested.
    exit(0);
  }
  int result = 0;
  ASSERT_EQ(waitpid(child, &result, 0), child);
  // The exit status means something only if the child ended normally and not by a signal.
  ASSERT_TRUE(WIFEXITED(result));
  EXPECT_EQ(WEXITSTATUS(result), 0);
}
