// wardend's registry: which identifiers it registers, what its factories make, and that every
// command written by the application's bound form reads back through wardend's owning form.
#include "daemon/commandregistry.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <vector>

#include "daemon/daemoncommands.h"
#include "protocol/answercommands.h"
#include "protocol/logincommands.h"
#include "protocol/requestcommands.h"
#include "tests/protocol/FrameBytes.h"
#include "tests/support/HexBytes.h"
#include "tests/support/LoopbackSocketPair.h"

namespace {

// Compares the table with the command list in both directions: an entry missing from either makes
// the sets differ.
TEST(DaemonCommandRegistry, HoldsTheHeaderCommandAndItsCommandsOnly) {
  std::set<int> expected(g_daemonCommandIdentifiers, g_daemonCommandIdentifiers + g_daemonCommandCount);
  // The header command has identifier 0 and is not in the list, so it is added by hand.
  expected.insert(0);
  std::set<int> registered;
  for (int id = 0; id < kCommandFactoryCount; ++id) {
    if (commandFactoryTable[id]) registered.insert(id);
  }
  // The fixed count of 79, the header and 78 commands, catches a command added to or dropped from
  // list and table together, which the comparison of the sets would let pass.
  EXPECT_EQ(registered.size(), 79u);
  EXPECT_EQ(registered, expected);
  // These identifiers must stay empty even if the list itself were to name them.
  for (int refused : {1, 9, 30, 31, 70, 71, 78, 83, 90, 95, 98, 108, 111, 127}) {
    EXPECT_EQ(commandFactoryTable[refused], nullptr) << refused;
  }
}

TEST(DaemonCommandRegistry, FactoriesMakeOwningCommandsWithInitialValues) {
  for (size_t i = 0; i < g_daemonCommandCount; ++i) {
    int id = g_daemonCommandIdentifiers[i];
    CDataCommand* command = nullptr;
    IDataContainer* container = nullptr;
    // The factory hands out one object through two pointers, as a command and as a container; the
    // holder takes charge of it and the container pointer must not outlive it.
    ASSERT_TRUE(commandFactoryTable[id](nullptr, command, container)) << id;
    CAutoRefPtr<CDataCommand> holder(command);
    EXPECT_EQ(command->id(), id);
    EXPECT_EQ(static_cast<IDataContainer*>(command), container);
    EXPECT_EQ(command->sizeWord(), 0u);
  }

  // Returns the new command in a holder that keeps it alive. The casts below are unchecked and
  // rely on the identifier to name the right type.
  auto made = [](int id) {
    CDataCommand* command = nullptr;
    IDataContainer* container = nullptr;
    commandFactoryTable[id](nullptr, command, container);
    return CAutoRefPtr<CDataCommand>(command);
  };
  auto stat = made(29);
  auto* statAnswer = static_cast<CStatNodeAnswer*>(stat.get());
  EXPECT_EQ(statAnswer->m_level, 0);
  EXPECT_TRUE(statAnswer->m_message.isEmpty());
  // An answer's own values start at slot 3; its level and message are read through m_level and
  // m_message.
  const SNode& node = statAnswer->value<3>();
  EXPECT_EQ(node.type, node_node);
  EXPECT_EQ(node.mtime, 0);
  EXPECT_EQ(node.size, 0);
  // The device starts at -1, not at 0 like the other numbers of the node.
  EXPECT_EQ(node.device, -1);
  EXPECT_EQ(statAnswer->value<4>(), 0);

  auto usn = made(89);
  EXPECT_EQ(static_cast<CQueryUsnAnswer*>(usn.get())->value<3>().count(), 0u);
  auto mounts = made(53);
  EXPECT_EQ(static_cast<CGetMountPointsAnswer*>(mounts.get())->value<3>().count(), 0u);
  EXPECT_EQ(static_cast<CGetMountPointsAnswer*>(mounts.get())->value<4>().count(), 0u);
  auto open = made(10);
  EXPECT_TRUE(static_cast<COpenFileRequest*>(open.get())->value<1>().isEmpty());
  EXPECT_EQ(static_cast<COpenFileRequest*>(open.get())->value<5>(), 0);
  auto id = made(97);
  for (uint8_t b : static_cast<CFileIdAnswer*>(id.get())->value<3>().bytes) EXPECT_EQ(b, 0);
}

// Equal addresses mean that both names refer to one function. Commands with the same field types
// and tags thus share one routine, and a changed field in one of a pair makes its line fail.
TEST(DaemonCommandRegistry, SharedSignaturesShareTheirFieldRoutines) {
  EXPECT_EQ(&COpenFileAnswer::TFields::read, &COpenFolderAnswer::TFields::read);
  EXPECT_EQ(&CStatMountPointAnswer::TFields::read, &CGetSimpleAttrAnswer::TFields::read);
  EXPECT_EQ(&CCreateFolderAnswer::TFields::read, &CTicketLoginAnswer::TFields::read);
  EXPECT_EQ(&CGetAclAnswer::TFields::read, &CRsaExchangeAnswer::TFields::read);
  EXPECT_EQ(&CCloseFileAnswer::TFields::read, &TStatusOnlyFields::read);
  EXPECT_EQ(&CLocalOnlyAnswer::TFields::read, &TStatusOnlyFields::read);
  EXPECT_EQ(&CRenameNodeRequest::TFields::write, &CBootableRequest::TFields::write);
}

// A receiver without a target makes the command the frame names through the table.
TEST(DaemonCommandRegistry, ReceiverMakesTheCommandTheFrameNames) {
  testsupport::CLoopbackSocketPair pair;
  ASSERT_TRUE(pair.connected()) << pair.failure;
  // The path holds a 0xAA byte, so it has to survive escaping on the way out and unescaping on the
  // way in.
  TString path("/Users/\xAA");
  uint8_t forced = 1;
  // The request is bound to path and forced by address; both must live until it has been sent.
  CStatNodeRequest request(&pair.client, &path, &forced);
  EErrorCode status;
  ASSERT_TRUE(request.send(status).isSuccess()) << status.m_message.c_str();
  // A second frame is sent before the first is read, so the receiver has to stop exactly at the
  // first one's end for the second to be read correctly.
  CLoginTicketRequest ticket(&pair.client);
  ASSERT_TRUE(ticket.send(status).isSuccess());

  CAutoRefPtr<CDataCommand> holder;
  receiveCommand(pair.server, holder, nullptr, status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  ASSERT_FALSE(holder.isEmpty());
  EXPECT_EQ(holder->id(), 28);
  EXPECT_EQ(holder->socket(), &pair.server);
  auto* stat = static_cast<CStatNodeRequest*>(holder.get());
  EXPECT_TRUE(stat->value<1>().equalBytes(path));
  EXPECT_EQ(stat->value<2>(), 1);

  // The same holder is used again, and the new command takes the place of the first.
  receiveCommand(pair.server, holder, nullptr, status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  EXPECT_EQ(holder->id(), 46);

  // An identifier wardend does not register.
  std::vector<uint8_t> unknown = testsupport::bytesOfHex("aa f0 1e aa f1 09 00 00 00");
  pair.client.send(unknown.data(), static_cast<int>(unknown.size()), status);
  receiveCommand(pair.server, holder, nullptr, status);
  // The frame's third byte, 0x1e, is the 30 in the message. It is also among the identifiers
  // refused in the first test.
  EXPECT_STREQ(status.m_message.c_str(), "can find object factory for command 30");
}

}  // namespace
