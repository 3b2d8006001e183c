// The daemon's sessions and dispatcher, spoken to over real connections of a running wardend.
#include "daemon/CServerSession.h"

#include <gtest/gtest.h>
#include <openssl/decoder.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "daemon/CServerSessings.h"
#include "daemon/daemoncommands.h"
#include "daemon/serverdescription.h"
#include "filesystem/CUnixFileSystem.h"
#include "foundation/crypto.h"
#include "net/rsakeys.h"
#include "protocol/answercommands.h"
#include "protocol/logincommands.h"
#include "protocol/requestcommands.h"
#include "tests/support/BuildPaths.h"
#include "tests/support/DaemonClient.h"
#include "tests/support/FrameDecoder.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/NobodyThread.h"
#include "tests/support/RawClient.h"
#include "tests/support/SystemAccount.h"
#include "tests/support/TStringText.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TimeLimits.h"
#include "tests/support/WardendProcess.h"

using testsupport::CDaemonClient;
using testsupport::text;

namespace {

// The log check in the key-exchange test searches for the word "secret", so a new password must
// keep that word or the check there loses its point.
const char* const kUser = "tester";
// The space after \xAA ends the hex escape, which would otherwise take in a following hex digit.
// The byte 0xAA also opens the field markers in a frame, so this password holds a byte that means
// something to the protocol.
const char* const kPassword = "secret \xAA password";

// A running daemon whose settings know kUser, and a folder to work in.
class DaemonSession : public ::testing::Test {
 protected:
  // The settings file is written with the daemon's own settings class before the process starts,
  // because the daemon is expected to find its users there on its first read. The virtual hooks
  // run in between, so a derived fixture can still change what is saved or the environment the
  // process gets. A failed assertion here keeps the test body from running.
  void SetUp() override {
    const std::string settings = m_daemon.fixedPath("/Users/Shared/tessaly/server.settings");
    CUnixFileSystem fs;
    CServerSessings stored(TString(settings.c_str()), &fs, nullptr, nullptr);
    // Users are kept as name and password digest. Ticket logins are computed from that digest, so
    // both sides can work without the password itself.
    stored.m_users[kUser] = CDaemonClient::digest(kPassword);
    stored.m_bremoteAccess = remoteAccess();
    addUsers(stored.m_users);
    // This comes after the values above, so a fixture may replace them, and before save and start,
    // since a change made later would not be in the file or the environment the daemon starts
    // with.
    configure(stored);
    EErrorCode status;
    stored.save(status);
    ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
    ASSERT_TRUE(m_daemon.start(testsupport::wardendProgram())) << m_daemon.log();
  }
  // A normal stop is part of every test on this fixture: the daemon has to leave within 10 seconds
  // of SIGTERM with exit code 0, even while clients are connected.
  void TearDown() override {
    // The daemon may be gone already, because the test made it exit or because SetUp failed before
    // the start.
    if (!m_daemon.running()) return;
    const std::vector<int> open = m_open;
    m_daemon.signal(SIGTERM);
    int exitCode = -1;
    EXPECT_TRUE(m_daemon.waitForExit(10, exitCode));
    // Only the end of a long log is printed. A log of 5000 characters is shown from position 2000,
    // one of 800 from position 0.
    EXPECT_EQ(exitCode, 0) << m_daemon.log().substr(m_daemon.log().size() > 3000 ? m_daemon.log().size() - 3000 : 0);
    // These connections are closed only after the exit, so the daemon meets the signal with their
    // sessions still waiting. Closing them earlier would end the sessions from the client's side
    // and test nothing.
    for (int fd : open) close(fd);
  }
  TString path(const std::string& name) const { return TString(m_work.sub(name).c_str()); }
  virtual bool remoteAccess() const { return false; }
  virtual void addUsers(map<TString, TString>&) {}
  // Owners of users, other settings, the daemon's environment.
  virtual void configure(CServerSessings&) {}

  testsupport::CWardendProcess m_daemon;
  testsupport::CTempFolder m_work;
  std::vector<int> m_open;  // client connections left open until the daemon has stopped
};

// The same daemon and user, but the saved settings let other computers in. Tests play another
// computer by connecting from 127.0.0.2.
class RemoteDaemonSession : public DaemonSession {
 protected:
  bool remoteAccess() const override { return true; }
};

// The frame's bytes as text, for finding field markers.
size_t fieldAt(const std::string& frame, char tag) { return frame.find(std::string("\xAA") + tag); }

}  // namespace

// A refused request must not cost the client its connection. The folder request is refused, a
// ticket is fetched, the login is made and the very same request object then succeeds, all on one
// socket.
TEST_F(DaemonSession, FileRequestsNeedALoginThatTheSameConnectionCanStillMake) {
  CDaemonClient client(m_daemon.commandPort());
  ASSERT_TRUE(client.ok()) << client.status().m_message.c_str();
  TString folder = path("");
  COpenFolderRequest open(&client.socket(), &folder);
  int32_t handle = -1;
  COpenFolderAnswer opened(&client.socket(), &handle);
  // exchange reports only that the request went out and an answer came back. The daemon's refusal
  // is found in the answer's level and message, so both have to be checked.
  ASSERT_TRUE(client.exchange(open, opened));
  EXPECT_EQ(opened.m_level, 2);
  EXPECT_EQ(text(opened.m_message), "no authorization to perform file operations");

  // The ticket answer carries 32 bytes and the server's description.
  CLoginTicketRequest ticketRequest(&client.socket());
  TString ticket, description;
  CLoginTicketAnswer ticketAnswer(&client.socket(), &ticket, &description);
  ASSERT_TRUE(client.exchange(ticketRequest, ticketAnswer));
  EXPECT_EQ(ticketAnswer.m_level, 0);
  EXPECT_EQ(ticket.length(), 32);
  EXPECT_EQ(text(description), text(makeServerDescription()));
  // rfind with position 0 can match only at the start, so this is a prefix test. The rest of the
  // description depends on the system the test runs on.
  EXPECT_EQ(text(description).rfind("server version: 2.5.104242, system version:Mac OSX ", 0), 0u);

  ASSERT_EQ(client.login(kUser, kPassword), 1);
  ASSERT_TRUE(client.exchange(open, opened));
  EXPECT_EQ(opened.m_level, 0) << opened.m_message.c_str();
  EXPECT_GE(handle, 0);
}

// Walks one logged-in session through the file operations. Requests and answers hold pointers to
// the local variables, so an answer that fills in a handle also sets it for the requests built on
// that variable, and the order of the steps matters: each one uses what the step before left on
// disk or in a variable.
TEST_F(DaemonSession, FileRequestsRunOnTheDaemonsFileSystem) {
  CDaemonClient client(m_daemon.commandPort());
  ASSERT_EQ(client.login(kUser, kPassword), 1);
  CSocket* s = &client.socket();

  TString folder = path("made");
  // The 9 is neither of the two flag values, so the 0 expected below can only have come from the
  // answer.
  uint8_t existed = 9, open = 0;
  CCreateFolderRequest createFolder(s, &folder, &open);
  CCreateFolderAnswer createdFolder(s, &existed);
  ASSERT_TRUE(client.exchange(createFolder, createdFolder));
  EXPECT_EQ(createdFolder.m_level, 0) << createdFolder.m_message.c_str();
  EXPECT_EQ(existed, 0);

  // Write a file, read it back.
  TString file = path("made/file.bin");
  uint8_t read = 0, overwrite = 1, keep = 0, forced = 0;
  int64_t offset = -1;
  int32_t handle = -1;
  COpenFileRequest openWrite(s, &file, &read, &overwrite, &keep, &offset, &forced);
  COpenFileAnswer opened(s, &handle);
  ASSERT_TRUE(client.exchange(openWrite, opened));
  ASSERT_EQ(opened.m_level, 0) << opened.m_message.c_str();
  // The length 18 covers four escaped bytes, 13 characters of text and the literal's closing zero.
  // The zero at the front would cut the data to nothing if it were handled as a C string, and the
  // 0xAA pair looks like frame markers. The size attribute checked further down depends on this
  // 18.
  TString data = TString::fromBytes("\x00\xAA\xAA\x01 stored bytes", 18);
  CWriteFileRequest write(s, &handle, &data);
  CWriteFileAnswer written(s);
  ASSERT_TRUE(client.exchange(write, written));
  EXPECT_EQ(written.m_level, 0) << written.m_message.c_str();
  uint8_t sync = 1;
  CCloseFileRequest close(s, &handle, &sync);
  CCloseFileAnswer closed(s);
  ASSERT_TRUE(client.exchange(close, closed));
  EXPECT_EQ(closed.m_level, 0);

  // openWrite reads its flags through pointers when it is sent, so changing them here turns the
  // same object into a request to open for reading. The new handle lands in the same variable,
  // which is why readRequest and the earlier close request work on it.
  read = 1;
  overwrite = 0;
  ASSERT_TRUE(client.exchange(openWrite, opened));
  ASSERT_EQ(opened.m_level, 0) << opened.m_message.c_str();
  // More than the 18 bytes in the file, so one read must bring them all back.
  uint32_t size = 100;
  CReadFileRequest readRequest(s, &handle, &size);
  TString got;
  uint8_t endOfFile = 0;
  CReadFileAnswer readAnswer(s, &got, &endOfFile);
  ASSERT_TRUE(client.exchange(readRequest, readAnswer));
  EXPECT_EQ(readAnswer.m_level, 0);
  EXPECT_EQ(text(got), text(data));
  ASSERT_TRUE(client.exchange(close, closed));

  // List the folder.
  int32_t folderHandle = -1;
  COpenFolderRequest openFolder(s, &folder);
  COpenFolderAnswer openedFolder(s, &folderHandle);
  ASSERT_TRUE(client.exchange(openFolder, openedFolder));
  uint32_t count = 100;
  CListFolderRequest listRequest(s, &folderHandle, &count);
  list<TString> names;
  uint8_t finished = 0;
  CListFolderAnswer listed(s, &names, &finished);
  ASSERT_TRUE(client.exchange(listRequest, listed));
  std::vector<std::string> seen;
  for (const TString& name : names) seen.push_back(text(name));
  // The comparison is with the whole list, so entries such as "." and ".." would make it fail.
  EXPECT_EQ(seen, std::vector<std::string>{"file.bin"});
  CCloseFolderRequest closeFolder(s, &folderHandle);
  CCloseFolderAnswer closedFolder(s);
  ASSERT_TRUE(client.exchange(closeFolder, closedFolder));
  EXPECT_EQ(closedFolder.m_level, 0);

  // statNode answers 'd' (the node) before 'c' (exists).
  uint8_t forcedStat = 1;
  CStatNodeRequest stat(s, &file, &forcedStat);
  // Sent and received by hand instead of through exchange, since the order of the fields in the
  // frame can only be seen in its raw bytes.
  ASSERT_TRUE(client.send(stat));
  std::string frame;
  ASSERT_TRUE(client.receiveFrame(frame));
  ASSERT_NE(fieldAt(frame, 'd'), std::string::npos);
  ASSERT_NE(fieldAt(frame, 'c'), std::string::npos);
  EXPECT_LT(fieldAt(frame, 'd'), fieldAt(frame, 'c'));
  // A frame starts with AA F0, the identifier, AA F1 and a four-byte size, so the identifier is
  // the byte at index 2.
  EXPECT_EQ(static_cast<uint8_t>(frame[2]), 29);
  // The independent reader agrees: a successful answer 29 saying the node exists.
  const std::vector<std::string> decoded = testsupport::decodeFramesWithPython(
      {{"f2:u8,f4:str,64:node,63:u8", std::vector<uint8_t>(frame.begin(), frame.end())}});
  ASSERT_EQ(decoded.size(), 1u);
  // The size in the header counts the whole frame, header included, and so equals the number of
  // bytes received.
  EXPECT_EQ(decoded[0].rfind("id=29 size=" + std::to_string(frame.size()) + " ", 0), 0u) << decoded[0];
  // The reader names fields by their tag in hex: 64 is 'd', the node, and 63 is 'c', whether it
  // exists.
  EXPECT_NE(decoded[0].find(" f2=0 f4=x 64=("), std::string::npos) << decoded[0];
  EXPECT_EQ(decoded[0].substr(decoded[0].size() - 5), " 63=1") << decoded[0];

  // Attributes, rename, delete.
  SAttributes attributes;
  CGetAttrRequest getAttr(s, &file);
  CGetAttrAnswer gotAttr(s, &attributes);
  ASSERT_TRUE(client.exchange(getAttr, gotAttr));
  EXPECT_EQ(gotAttr.m_level, 0);
  // A fatal check, because the next line dereferences the result of the lookup.
  ASSERT_NE(attributes.attributes.lookup("attr_size"), nullptr);
  EXPECT_EQ(text(*attributes.attributes.lookup("attr_size")), "18");
  TString renamed = path("made/renamed.bin");
  CRenameNodeRequest rename(s, &file, &renamed);
  CRenameNodeAnswer renameAnswer(s);
  ASSERT_TRUE(client.exchange(rename, renameAnswer));
  EXPECT_EQ(renameAnswer.m_level, 0) << renameAnswer.m_message.c_str();
  // The test looks at the disk itself and does not rely on the daemon's answer alone. This works
  // because the daemon runs on the same file system and m_work holds the real path.
  EXPECT_TRUE(std::filesystem::exists(m_work.sub("made/renamed.bin")));
  uint8_t mustExist = 1;
  CDeleteFileRequest remove(s, &renamed, &mustExist);
  CDeleteFileAnswer removed(s);
  ASSERT_TRUE(client.exchange(remove, removed));
  EXPECT_EQ(removed.m_level, 0);
  EXPECT_FALSE(std::filesystem::exists(m_work.sub("made/renamed.bin")));

  // Operations this file system does not have: their message and empty or zero values.
  TString a("x"), b("y"), c("z");
  CGetAclRequest acl(s, &folder);
  CGetAclAnswer aclAnswer(s, &a, &b, &c);
  ASSERT_TRUE(client.exchange(acl, aclAnswer));
  EXPECT_EQ(aclAnswer.m_level, 2);
  EXPECT_EQ(text(aclAnswer.m_message), "getAcl, operation is not supported");
  EXPECT_EQ(text(a) + text(b) + text(c), "");
  SFileId id;
  // Filled with 0x55 for the same reason: the 16 zero bytes expected below must come from the
  // answer.
  for (uint8_t& byte : id.bytes) byte = 0x55;
  CFileIdRequest fileId(s, &folder);
  CFileIdAnswer fileIdAnswer(s, &id);
  ASSERT_TRUE(client.exchange(fileId, fileIdAnswer));
  EXPECT_EQ(text(fileIdAnswer.m_message), "file id, operation is not supported");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(id.bytes), 16), std::string(16, '\0'));

  // The local-only request from this computer changes nothing and succeeds.
  TString t1("a"), t2("b");
  int64_t number = 7;
  CLocalOnlyRequest local(s, &t1, &t2, &number);
  CLocalOnlyAnswer localAnswer(s);
  ASSERT_TRUE(client.exchange(local, localAnswer));
  EXPECT_EQ(localAnswer.m_level, 0);
  EXPECT_EQ(text(localAnswer.m_message), "");
}

// Covers the ways a ticket login is turned down and then a good one. A refusal can come with level
// 0 and no message, so a client has to look at the 'a' value and not only at the level. All the
// cases share one connection, which shows that a failed attempt does not close the session.
TEST_F(DaemonSession, TicketLoginAcceptsOnlyTheRightDigestOnAFreshTicket) {
  CDaemonClient client(m_daemon.commandPort());
  CSocket* s = &client.socket();
  struct SCase {
    const char* what;
    bool askTicket;
    const char* user;
    bool corruptAfterZero;
    int level;
    const char* message;
  };
  // Each case answers 'a' 0 and leaves the session without a login.
  const SCase cases[] = {
      {"no ticket asked for", false, kUser, false, 0, ""},
      {"unknown user", true, "bob", false, 2, "there is no user bob on this server"},
      {"digest differs after a zero byte", true, kUser, true, 0, ""},
  };
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Fresh strings for each case: when no ticket is asked for, the digest below is taken over an
    // empty ticket.
    TString ticket, description;
    if (c.askTicket) {
      CLoginTicketRequest ticketRequest(s);
      CLoginTicketAnswer ticketAnswer(s, &ticket, &description);
      ASSERT_TRUE(client.exchange(ticketRequest, ticketAnswer));
    }
    TString user(c.user);
    // The answer is the digest of ticket, user name and password digest joined in that order.
    // Since the ticket is part of it, an answer computed for one ticket does not fit another.
    TString answer = CDaemonClient::digest(ticket + user + CDaemonClient::digest(kPassword));
    if (c.corruptAfterZero) {
      std::string bytes = text(answer);
      // Byte 5 becomes zero and the lowest bit of byte 6 is flipped. The flip makes sure the
      // answer differs even if byte 5 was zero already, and a comparison that stopped at a zero
      // byte would not see it in that case. The explicit length of 32 keeps the bytes behind the
      // zero.
      bytes[5] = '\0';
      bytes[6] = static_cast<char>(bytes[6] ^ 1);
      answer = TString::fromBytes(bytes.data(), 32);
    }
    CTicketLoginRequest login(s, &user, &answer);
    // Preset to 7, so that the expected 0 shows the answer really carried the field.
    uint8_t accepted = 7;
    CTicketLoginAnswer loginAnswer(s, &accepted);
    ASSERT_TRUE(client.exchange(login, loginAnswer));
    EXPECT_EQ(accepted, 0);
    EXPECT_EQ(loginAnswer.m_level, c.level);
    EXPECT_EQ(text(loginAnswer.m_message), c.message);
  }

  // A ticket serves one attempt: the right digest sent again on a used ticket is refused.
  CLoginTicketRequest ticketRequest(s);
  TString ticket, description;
  CLoginTicketAnswer ticketAnswer(s, &ticket, &description);
  ASSERT_TRUE(client.exchange(ticketRequest, ticketAnswer));
  TString user(kUser);
  TString answer = CDaemonClient::digest(ticket + user + CDaemonClient::digest(kPassword));
  CTicketLoginRequest login(s, &user, &answer);
  uint8_t accepted = 0;
  CTicketLoginAnswer loginAnswer(s, &accepted);
  ASSERT_TRUE(client.exchange(login, loginAnswer));
  EXPECT_EQ(accepted, 1);
  // The same object is sent again with the same user and digest. The only thing that has changed
  // is that the ticket has been used, and the refusal again has level 0.
  ASSERT_TRUE(client.exchange(login, loginAnswer));
  EXPECT_EQ(accepted, 0);
  EXPECT_EQ(loginAnswer.m_level, 0);
}

// Separates two kinds of unexpected identifier: those the daemon knows but does not serve here are
// passed over, while one it has no class for ends the session.
TEST_F(DaemonSession, IdentifiersWithoutARequestAreIgnoredAndUnknownOnesEndTheSession) {
  CDaemonClient client(m_daemon.commandPort());
  CSocket* s = &client.socket();
  // The discovery query and an answer identifier get nothing; the next request is answered.
  CDiscoveryRequest discovery(s);
  ASSERT_TRUE(client.send(discovery));
  int32_t handle = 0;
  CCreateLinkAnswer strayAnswer(s);
  ASSERT_TRUE(client.send(strayAnswer));
  TString folder = path("");
  COpenFolderRequest open(s, &folder);
  ASSERT_TRUE(client.send(open));
  std::string frame;
  ASSERT_TRUE(client.receiveFrame(frame));
  // Identifier 23 answers the folder request. It is the first frame to arrive after three were
  // sent, so neither of the first two got an answer.
  EXPECT_EQ(static_cast<uint8_t>(frame[2]), 23);
  (void)handle;

  // Identifier 30 has no class: the daemon ends the session.
  const std::string unknown("\xAA\xF0\x1E\xAA\xF1\x09\x00\x00\x00", 9);
  ASSERT_TRUE(testsupport::sendAllBytes(client.socket().descriptor(), unknown.data(), unknown.size()));
  EXPECT_TRUE(testsupport::waitForPeerClose(client.socket().descriptor(), 10, nullptr));
  EXPECT_TRUE(m_daemon.waitForLog("can find object factory for command 30\r\n", 10)) << m_daemon.log();
}

// Each case sends a header that cannot lead to a full request and expects the session to end with
// its reason in the log. Sizes are little-endian: 01 00 40 01 is 0x01400001, one byte over 20 MiB,
// and 01 00 01 00 is 0x00010001 or 65537, one byte over 64 KiB. The last case announces 32 bytes,
// sends 11 and hangs up.
TEST_F(DaemonSession, BrokenFramesEndTheSessionWithTheirReason) {
  struct SCase {
    const char* what;
    std::string bytes;
    bool closeAfter;
    const char* line;  // the whole line as the log has it (lines end in CR LF)
  };
  const SCase cases[] = {
      {"size 0", std::string("\xAA\xF0\x16\xAA\xF1\x00\x00\x00\x00", 9), false, "can find command size 22\r"},
      {"above 20 MiB", std::string("\xAA\xF0\x16\xAA\xF1\x01\x00\x40\x01", 9), false,
       "command size cannot be bigger then 20MB\r"},
      {"above 64 KiB before login", std::string("\xAA\xF0\x16\xAA\xF1\x01\x00\x01\x00", 9), false,
       "command size cannot be bigger then 20MB\r"},
      {"closed mid-frame", std::string("\xAA\xF0\x16\xAA\xF1\x20\x00\x00\x00\xAA\x61", 11), true,
       "cannot recv socket, socket closed \r"},
  };
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Two of the cases produce the same log line, so the line merely being there proves nothing.
    // The third case finds one already and therefore waits for a second.
    const int before = m_daemon.countLogLines(c.line);
    const int fd = testsupport::connectToLoopback(m_daemon.commandPort());
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(testsupport::sendAllBytes(fd, c.bytes.data(), c.bytes.size()));
    if (c.closeAfter) {
      close(fd);
    } else {
      EXPECT_TRUE(testsupport::waitForPeerClose(fd, 10, nullptr));
      close(fd);
    }
    EXPECT_TRUE(m_daemon.waitForLogLines(c.line, before + 1, 10)) << m_daemon.log();
  }
}

TEST_F(DaemonSession, AnotherComputerIsCutOffWhileRemoteAccessIsOff) {
  const int fd = testsupport::connectToLoopback(m_daemon.commandPort(), "127.0.0.2");
  if (fd < 0) GTEST_SKIP() << "cannot bind a client socket to 127.0.0.2";
  CLoginTicketRequest ticketRequest(nullptr);
  // prepareFrame gives the size of the frame and has to be called before write, which fills a
  // buffer of that size. The command has no socket because its bytes are sent by hand.
  std::string frame(ticketRequest.prepareFrame(), '\0');
  ticketRequest.write(reinterpret_cast<uint8_t*>(frame.data()));
  ASSERT_TRUE(testsupport::sendAllBytes(fd, frame.data(), frame.size()));
  std::string received;
  EXPECT_TRUE(testsupport::waitForPeerClose(fd, 10, &received));
  // The connection is closed without a single byte of answer, although the request itself was well
  // formed.
  EXPECT_EQ(received, "");
  close(fd);
  EXPECT_TRUE(m_daemon.waitForLog("remote access is not allowed\r\n", 10)) << m_daemon.log();
  // The connection is still logged as a client before it is cut off, and just once.
  EXPECT_EQ(m_daemon.countLogLines("client has connected to ip: 127.0.0.2, port: "), 1);
}

// Handles belong to a session: a number given out on one connection is refused on another, even
// for the same user.
TEST_F(DaemonSession, EachConnectionIsLoggedAndHasItsOwnHandles) {
  int firstPort = 0;
  int32_t handle = -1;
  {
    CDaemonClient first(m_daemon.commandPort());
    CDaemonClient second(m_daemon.commandPort());
    ASSERT_EQ(first.login(kUser, kPassword), 1);
    ASSERT_EQ(second.login(kUser, kPassword), 1);
    // Kept in an outer variable, because the client is gone by the time the log is searched for
    // its port.
    firstPort = first.localPort();
    TString folder = path("");
    COpenFolderRequest open(&first.socket(), &folder);
    COpenFolderAnswer opened(&first.socket(), &handle);
    ASSERT_TRUE(first.exchange(open, opened));
    ASSERT_EQ(opened.m_level, 0);

    // The handle means nothing on the other connection.
    CCloseFolderRequest closeOther(&second.socket(), &handle);
    CCloseFolderAnswer closedOther(&second.socket());
    ASSERT_TRUE(second.exchange(closeOther, closedOther));
    EXPECT_EQ(closedOther.m_level, 2);
    CCloseFolderRequest closeOwn(&first.socket(), &handle);
    CCloseFolderAnswer closedOwn(&first.socket());
    // That this close succeeds shows the refused one on the other connection did not close the
    // folder behind the first client's back.
    ASSERT_TRUE(first.exchange(closeOwn, closedOwn));
    EXPECT_EQ(closedOwn.m_level, 0) << closedOwn.m_message.c_str();
  }
  const std::string connected = "client has connected to ip: 127.0.0.1, port: " + std::to_string(firstPort) + "\r\n";
  EXPECT_TRUE(m_daemon.waitForLog(connected, 10)) << m_daemon.log();
  // Both clients closed after their requests: one closed-connection line each, no disconnect line.
  EXPECT_TRUE(m_daemon.waitForLogLines("cannot recv socket, socket closed ", 2, 10)) << m_daemon.log();
  // This line is for sessions the daemon itself ends, as in the restart test. Clients that simply
  // go away must not cause it.
  EXPECT_EQ(m_daemon.countLogLines("client has disconnected"), 0);
}

// The file has 21 MiB, more than the 20 MiB a frame may have, so no single answer can carry it.
// The daemon has to shorten the read rather than fail it, and the client gets the rest by asking
// again.
TEST_F(DaemonSession, AReadAsksForAtMostWhatOneAnswerFrameCarries) {
  const std::string big = m_work.sub("big.bin");
  ASSERT_TRUE(testsupport::writeFileBytes(big, std::string(21 * 1024 * 1024, 'r')));
  CDaemonClient client(m_daemon.commandPort());
  ASSERT_EQ(client.login(kUser, kPassword), 1);
  CSocket* s = &client.socket();
  TString file(big.c_str());
  uint8_t read = 1, overwrite = 0, keep = 0, forced = 0;
  int64_t offset = -1;
  int32_t handle = -1;
  COpenFileRequest open(s, &file, &read, &overwrite, &keep, &offset, &forced);
  COpenFileAnswer opened(s, &handle);
  ASSERT_TRUE(client.exchange(open, opened));
  ASSERT_EQ(opened.m_level, 0);
  // After the login a request frame may be far larger than before it.
  TString copy(m_work.sub("copy.bin").c_str());
  uint8_t write = 0, replace = 1;
  int32_t copyHandle = -1;
  COpenFileRequest create(s, &copy, &write, &replace, &keep, &offset, &forced);
  COpenFileAnswer created(s, &copyHandle);
  ASSERT_TRUE(client.exchange(create, created));
  ASSERT_EQ(created.m_level, 0);
  // 1 MiB is sixteen times the 64 KiB that a frame may have before login, so this write would be
  // rejected if the login did not raise the limit.
  std::string megabyte(1024 * 1024, 'w');
  TString block = TString::fromBytes(megabyte.data(), static_cast<int32_t>(megabyte.size()));
  CWriteFileRequest writeRequest(s, &copyHandle, &block);
  CWriteFileAnswer written(s);
  ASSERT_TRUE(client.exchange(writeRequest, written));
  EXPECT_EQ(written.m_level, 0) << written.m_message.c_str();

  // The largest signed 32-bit value, far more than the file holds. The daemon's own limit decides
  // how much comes back.
  uint32_t size = 0x7FFFFFFF;
  CReadFileRequest readRequest(s, &handle, &size);
  TString data;
  uint8_t endOfFile = 0;
  CReadFileAnswer readAnswer(s, &data, &endOfFile);
  ASSERT_TRUE(client.exchange(readRequest, readAnswer)) << client.status().m_message.c_str();
  EXPECT_EQ(readAnswer.m_level, 0);
  const int32_t first = data.length();
  EXPECT_LE(first, kMaxReadSize);
  // The lower bound keeps the daemon from passing this test with needlessly small answers: the
  // first read must come within 64 KiB of the limit.
  EXPECT_GT(first, kMaxReadSize - 64 * 1024);
  EXPECT_EQ(endOfFile, 0);
  // The client reads on.
  ASSERT_TRUE(client.exchange(readRequest, readAnswer));
  // The second read starts where the first one stopped, so the two lengths add up to the file. Had
  // the first brought 20 MiB, this one would bring 1 MiB.
  EXPECT_EQ(data.length(), 21 * 1024 * 1024 - first);
}

// The answer has to reach the client before the daemon goes, and the exit code must be 0. As the
// process has ended by then, TearDown finds nothing to stop.
TEST_F(DaemonSession, ARestartRequestIsAnsweredAndEndsTheDaemon) {
  CDaemonClient client(m_daemon.commandPort());
  ASSERT_EQ(client.login(kUser, kPassword), 1);
  CRestartRequest restart(&client.socket());
  CRestartAnswer restarted(&client.socket());
  ASSERT_TRUE(client.exchange(restart, restarted));
  EXPECT_EQ(restarted.m_level, 0);
  int exitCode = -1;
  ASSERT_TRUE(m_daemon.waitForExit(10, exitCode)) << m_daemon.log();
  EXPECT_EQ(exitCode, 0);
  const std::string line = "client has disconnected from ip: 127.0.0.1, port: " + std::to_string(client.localPort()) + "\r\n";
  // The log can be searched without waiting, since the process that wrote it has already exited.
  EXPECT_NE(m_daemon.log().find(line), std::string::npos) << m_daemon.log();
}

// No owner is set for the user in this fixture, so the correct password alone is not enough for an
// account other than root.
TEST_F(DaemonSession, TicketLoginIsOnlyForRootOrTheAccountThatHandedTheUserOver) {
  int accepted = -1;
  EErrorCode answer;
  const bool ran = testsupport::runAsNobody([&] {
    // The client is created inside the call because the account that makes the connection is the
    // one the daemon judges. The results are copied out and checked after the switch of account is
    // over.
    CDaemonClient client(m_daemon.commandPort());
    accepted = client.login(kUser, kPassword);
    answer = client.loginAnswer();
  });
  if (!ran) GTEST_SKIP() << "needs root to connect as another account";
  EXPECT_EQ(accepted, 0);
  EXPECT_EQ(answer.m_level, 2);
  EXPECT_EQ(text(answer.m_message), "the account 65534 may not log in as tester");
}

// A daemon without users accepts a users list from a client that has not logged in, and records
// the account it came from as the owner. As soon as there is a user, the same kind of request
// needs a login. There is no fixture here, so the daemon starts without prepared settings and the
// test has to stop it itself.
TEST(DaemonUsers, AFreshDaemonTakesItsFirstUsersWithoutLoginAndLaterOnesOnlyAfterOne) {
  testsupport::CWardendProcess daemon;
  ASSERT_TRUE(daemon.start(testsupport::wardendProgram())) << daemon.log();
  map<TString, TString> users;
  users[kUser] = CDaemonClient::digest(kPassword);
  {
    CDaemonClient client(daemon.commandPort());
    CUsersListRequest give(&client.socket(), &users);
    CUsersListAnswer given(&client.socket());
    ASSERT_TRUE(client.exchange(give, given));
    EXPECT_EQ(given.m_level, 0) << given.m_message.c_str();
  }
  CUnixFileSystem fs;
  CServerSessings stored(TString(daemon.fixedPath("/Users/Shared/tessaly/server.settings").c_str()), &fs, nullptr,
                         nullptr);
  EErrorCode status;
  // The qualified name calls the load of the base class directly, whatever the derived class
  // declares under that name.
  stored.TSettingsFile<CServerSessings>::load(status);
  ASSERT_TRUE(status.isSuccess());
  ASSERT_NE(stored.m_users.lookup(kUser), nullptr);
  ASSERT_NE(stored.m_userOwners.lookup(kUser), nullptr);
  // Owners are stored as the account number in decimal text, here the one this test runs under.
  EXPECT_EQ(text(*stored.m_userOwners.lookup(kUser)), std::to_string(geteuid()));

  CDaemonClient client(daemon.commandPort());
  map<TString, TString> more;
  more["intruder"] = CDaemonClient::digest("x");
  CUsersListRequest give(&client.socket(), &more);
  CUsersListAnswer given(&client.socket());
  ASSERT_TRUE(client.exchange(give, given));
  EXPECT_EQ(given.m_level, 2);
  EXPECT_EQ(text(given.m_message), "no authorization to perform file operations");
  ASSERT_EQ(client.login(kUser, kPassword), 1);
  // The same request and answer objects as in the refused attempt, so the login is the only
  // difference between the two.
  ASSERT_TRUE(client.exchange(give, given));
  EXPECT_EQ(given.m_level, 0) << given.m_message.c_str();

  daemon.signal(SIGTERM);
  int exitCode = -1;
  EXPECT_TRUE(daemon.waitForExit(10, exitCode));
}

// With remote access on, the ticket login stays closed to another computer, while the session
// itself goes on. The commands carry no socket, since the helper functions send and receive them
// on the plain descriptor.
TEST_F(RemoteDaemonSession, AnotherComputerIsServedButNotByTicket) {
  const int fd = testsupport::connectToLoopback(m_daemon.commandPort(), "127.0.0.2");
  if (fd < 0) GTEST_SKIP() << "cannot bind a client socket to 127.0.0.2";
  CLoginTicketRequest ticketRequest(nullptr);
  // The starting text shows that the refusing answer replaces the ticket with an empty one.
  TString ticket("unchanged"), description;
  CLoginTicketAnswer ticketAnswer(nullptr, &ticket, &description);
  ASSERT_TRUE(testsupport::sendCommandOn(fd, ticketRequest));
  ASSERT_TRUE(testsupport::receiveCommandOn(fd, ticketAnswer));
  EXPECT_EQ(ticketAnswer.m_level, 2);
  EXPECT_EQ(text(ticketAnswer.m_message), "the ticket login is only served to this computer");
  EXPECT_EQ(text(ticket), "");

  // The session goes on: a file request is refused for want of a login.
  TString folder = path("");
  COpenFolderRequest open(nullptr, &folder);
  int32_t handle = -1;
  COpenFolderAnswer opened(nullptr, &handle);
  ASSERT_TRUE(testsupport::sendCommandOn(fd, open));
  ASSERT_TRUE(testsupport::receiveCommandOn(fd, opened));
  EXPECT_EQ(text(opened.m_message), "no authorization to perform file operations");
  close(fd);
}

TEST_F(DaemonSession, ConnectionsBeyondTheSessionLimitAreClosedAtOnce) {
  std::vector<int> open;
  for (int i = 0; i < kMaxServerSessions; ++i) {
    const int fd = testsupport::connectToLoopback(m_daemon.commandPort());
    ASSERT_GE(fd, 0);
    open.push_back(fd);
  }
  // A connect succeeds as soon as the system has queued the connection, before the daemon has
  // accepted it. Waiting for all the log lines makes sure each session is really taken when the
  // extra one arrives.
  ASSERT_TRUE(m_daemon.waitForLogLines("client has connected to ", kMaxServerSessions, 60));
  const int extra = testsupport::connectToLoopback(m_daemon.commandPort());
  ASSERT_GE(extra, 0);
  EXPECT_TRUE(testsupport::waitForPeerClose(extra, 10, nullptr));
  close(extra);
  EXPECT_TRUE(m_daemon.waitForLog("too many clients, the connection from ip: 127.0.0.1, port: ", 10));
  // The refused connection is not counted as a connected client; it has only its own line in the
  // log.
  EXPECT_EQ(m_daemon.countLogLines("client has connected to "), kMaxServerSessions);
  // The daemon is stopped (TearDown) while all these sessions still wait: it must still end cleanly.
  m_open = open;
}

// --- the key-exchange login, with the client's steps done here on OpenSSL directly -----------------------

namespace {

// Lets a unique_ptr release the key through OpenSSL, so that each early return in the helpers
// below frees it.
struct SPkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using TPkey = std::unique_ptr<EVP_PKEY, SPkeyFree>;

// Reads an RSA key in its own PEM form, the one headed "RSA PUBLIC KEY" or "RSA PRIVATE KEY". The
// selection says whether a public key or a whole pair is wanted. The caller owns the result, which
// is empty when the text does not decode.
TPkey decodeRsa(const TString& pem, int selection) {
  EVP_PKEY* key = nullptr;
  OSSL_DECODER_CTX* decoder = OSSL_DECODER_CTX_new_for_pkey(&key, "PEM", "type-specific", "RSA", selection, nullptr, nullptr);
  // The decoder moves this pointer and lowers the length as it reads, so it is given local copies.
  const auto* data = reinterpret_cast<const unsigned char*>(pem.data());
  size_t length = static_cast<size_t>(pem.length());
  if (!decoder || OSSL_DECODER_from_data(decoder, &data, &length) != 1) key = nullptr;
  OSSL_DECODER_CTX_free(decoder);
  return TPkey(key);
}

// The client's key pair, made once.
struct SClientKey {
  TString privatePem, publicPem;
};
const SClientKey& clientKey() {
  // The language runs the initializer of a local static once, even when several threads arrive
  // together. The test with eight logins at once relies on this.
  static const SClientKey key = [] {
    SClientKey made;
    EErrorCode status;
    rsaGeneratePrivateKey(made.privatePem, made.publicPem, status);
    return made;
  }();
  return key;
}

// Takes the length from the string and not from a closing zero, so keys and signatures with zero
// bytes in them stay whole.
std::string bytesOf(const TString& s) { return std::string(s.data(), static_cast<size_t>(s.length())); }

// One connection that logs in by key exchange, from 127.0.0.1 or another loopback address.
class CRsaPeer {
 public:
  explicit CRsaPeer(int port, const char* address = nullptr) : m_fd(testsupport::connectToLoopback(port, address)) {}
  ~CRsaPeer() {
    if (m_fd >= 0) close(m_fd);
  }
  bool ok() const { return m_fd >= 0; }
  // True means that an answer arrived, not that the daemon agreed; that is in the answer's level.
  bool exchange(CDataCommand& request, CDataCommand& answer) {
    return testsupport::sendCommandOn(m_fd, request) && testsupport::receiveCommandOn(m_fd, answer);
  }

  // Request 72 with this client ticket and public key; the answer's fields and status are kept.
  bool keyExchange(const TString& ticket, const TString& publicKey = clientKey().publicPem) {
    // Copies, because the request takes pointers to strings it could change and the parameters are
    // const.
    TString t = ticket, k = publicKey;
    CRsaExchangeRequest request(nullptr, &t, &k);
    // Emptied first, so that a failed or refused exchange does not leave the key of an earlier one
    // behind.
    m_signature = m_encryptedKey = m_serverKey = TString();
    CRsaExchangeAnswer answer(nullptr, &m_signature, &m_encryptedKey, &m_serverKey);
    if (!exchange(request, answer)) return false;
    m_answer.m_level = answer.m_level;
    m_answer.m_message = answer.m_message;
    return true;
  }
  // The session key from answer 73 'b', opened with the client's private key (OAEP); empty when it
  // does not open.
  TString openedKey() const {
    TPkey key = decodeRsa(clientKey().privatePem, EVP_PKEY_KEYPAIR);
    if (!key) return TString();
    EVP_PKEY_CTX* context = EVP_PKEY_CTX_new(key.get(), nullptr);
    unsigned char plain[512];
    // Goes in as the room in the buffer and comes out as the number of bytes decrypted, which is
    // the length of the session key.
    size_t length = sizeof plain;
    const bool opened = EVP_PKEY_decrypt_init(context) == 1 &&
                        EVP_PKEY_CTX_set_rsa_padding(context, RSA_PKCS1_OAEP_PADDING) == 1 &&
                        EVP_PKEY_decrypt(context, plain, &length,
                                         reinterpret_cast<const unsigned char*>(m_encryptedKey.data()),
                                         static_cast<size_t>(m_encryptedKey.length())) == 1;
    EVP_PKEY_CTX_free(context);
    return opened ? TString::fromBytes(plain, static_cast<int32_t>(length)) : TString();
  }
  // Request 74 with user and password encrypted under `key` (AES-CTR from offset 0, one stream each).
  bool login(const TString& key, const TString& user, const TString& password) {
    TString encryptedUser = encrypt(key, user), encryptedPassword = encrypt(key, password);
    CRsaLoginRequest request(nullptr, &encryptedUser, &encryptedPassword);
    // Reset to 9 before each attempt, so an old 1 cannot pass for a new success.
    m_accepted = 9;
    m_description = TString();
    CRsaLoginAnswer answer(nullptr, &m_accepted, &m_description);
    if (!exchange(request, answer)) return false;
    m_answer.m_level = answer.m_level;
    m_answer.m_message = answer.m_message;
    return true;
  }
  // 72 and 74 in a row; answers 75's 'a', or -1 when an exchange failed.
  int fullLogin(const TString& user, const TString& password) {
    // A refusal during the exchange also counts as -1, so a 0 from this function means the
    // exchange worked and the daemon turned down the name or password.
    if (!keyExchange(TString("client ticket")) || m_answer.m_level != 0) return -1;
    if (!login(openedKey(), user, password)) return -1;
    return m_accepted;
  }
  // A file request: the level of the answer to opening a folder, or -1.
  int openFolderLevel(const TString& folder, std::string* message = nullptr) {
    // The tests use this as a probe for the state of the session: 0 when it is logged in and the
    // folder opens, 2 when it is refused. The handle is not closed and is left to the end of the
    // session.
    TString f = folder;
    int32_t handle = -1;
    COpenFolderRequest open(nullptr, &f);
    COpenFolderAnswer opened(nullptr, &handle);
    if (!exchange(open, opened)) return -1;
    if (message) *message = text(opened.m_message);
    return opened.m_level;
  }

  static TString encrypt(const TString& key, const TString& plain) {
    SAesCtrInstance* instance = nullptr;
    EErrorCode status;
    // Each call makes a new instance at offset 0. If none can be made, the result is an empty
    // string and the status is dropped, so a failure shows up only as a refused login.
    createAesCtrInstance(key, 0, true, instance, status);
    TString out;
    if (instance) aesCtrProcess(instance, plain, out, status);
    delete instance;
    return out;
  }

  int m_fd;
  TString m_signature, m_encryptedKey, m_serverKey, m_description;
  uint8_t m_accepted = 9;
  EErrorCode m_answer;
};

// Together 33000 bytes, far too long for a single RSA block but still within the 64 KiB allowed
// for a frame before login.
const std::string kLongName(3000, 'n');
const std::string kLongPassword(30000, 'p');

class KeyLoginSession : public DaemonSession {
 protected:
  // Adds the users for the edge cases of the login tests: an empty password, a plain "pw" that is
  // later sent with more bytes behind it, and a very long name and password.
  void addUsers(map<TString, TString>& users) override {
    users["empty"] = CDaemonClient::digest(TString());
    users["zero"] = CDaemonClient::digest("pw");
    users[kLongName.c_str()] = CDaemonClient::digest(TString::fromBytes(kLongPassword.data(), 30000));
  }
  // Reads the settings file again on each call, so the key the daemon sends is compared with the
  // one on disk.
  TString storedPublicKey() {
    CUnixFileSystem fs;
    CServerSessings stored(TString(m_daemon.fixedPath("/Users/Shared/tessaly/server.settings").c_str()), &fs, nullptr,
                           nullptr);
    EErrorCode status;
    stored.TSettingsFile<CServerSessings>::load(status);
    return stored.m_publicKey;
  }
};

}  // namespace

// Repeats the client's side of the exchange with OpenSSL calls, so the daemon's encryption and
// signature are checked against an independent reading of them.
TEST_F(KeyLoginSession, TheExchangeHandsTheClientAFreshKeySignedOverItsTicket) {
  CRsaPeer peer(m_daemon.commandPort());
  ASSERT_TRUE(peer.ok());
  // 19 bytes with a zero at each end. A signature made only up to the first zero byte would cover
  // none of the ticket and fail the check below.
  const TString ticket = TString::fromBytes("\x00\x01 client ticket \xFF\x00", 19);
  ASSERT_TRUE(peer.keyExchange(ticket));
  ASSERT_EQ(peer.m_answer.m_level, 0) << peer.m_answer.m_message.c_str();
  const TString key = peer.openedKey();
  EXPECT_EQ(key.length(), 32);

  // 'c' is the stored public key, and 'a' checks under it as a SHA-256 signature of ticket and 'b'.
  EXPECT_EQ(bytesOf(peer.m_serverKey), bytesOf(storedPublicKey()));
  TPkey server = decodeRsa(peer.m_serverKey, EVP_PKEY_PUBLIC_KEY);
  ASSERT_TRUE(server);
  // The signature covers the ticket followed directly by the encrypted key, in that order.
  // Including the ticket ties the answer to this request, so one signed for another ticket would
  // not verify.
  const std::string signedBytes = bytesOf(ticket) + bytesOf(peer.m_encryptedKey);
  EVP_MD_CTX* verify = EVP_MD_CTX_new();
  EXPECT_EQ(EVP_DigestVerifyInit(verify, nullptr, EVP_sha256(), nullptr, server.get()), 1);
  EXPECT_EQ(EVP_DigestVerify(verify, reinterpret_cast<const unsigned char*>(peer.m_signature.data()),
                             static_cast<size_t>(peer.m_signature.length()),
                             reinterpret_cast<const unsigned char*>(signedBytes.data()), signedBytes.size()),
            1);
  EVP_MD_CTX_free(verify);
  // An RSA signature is as long as the modulus, so 256 bytes mean a 2048-bit server key.
  EXPECT_EQ(peer.m_signature.length(), 256);

  // A second exchange makes another key; the login goes with the last one.
  ASSERT_TRUE(peer.keyExchange(ticket));
  const TString second = peer.openedKey();
  EXPECT_EQ(second.length(), 32);
  EXPECT_NE(bytesOf(key), bytesOf(second));
  ASSERT_TRUE(peer.login(second, kUser, kPassword));
  EXPECT_EQ(peer.m_accepted, 1) << peer.m_answer.m_message.c_str();
  EXPECT_EQ(peer.m_answer.m_level, 0);
  EXPECT_EQ(text(peer.m_description), text(makeServerDescription()));
  EXPECT_EQ(peer.openFolderLevel(path("")), 0);

  // Nothing secret reaches the log.
  const std::string log = m_daemon.log();
  // The peer has just logged in with kPassword, so its first word would appear in the log if the
  // password were written there.
  EXPECT_EQ(log.find("password hash"), std::string::npos);
  EXPECT_EQ(log.find("secret"), std::string::npos);
}

// Each case uses a connection of its own and then opens a folder, so an accepted login is also
// seen to take effect.
TEST_F(KeyLoginSession, OwnUsersLogInWithNamesAndPasswordsOfAnyLength) {
  struct {
    const char* what;
    std::string user, password;
  } const cases[] = {
      {"a plain user", kUser, kPassword},
      {"an empty password against the digest of nothing", "empty", ""},
      {"a password counted up to its zero byte", "zero", std::string("pw\0ignored", 10)},
      {"a long name and a long password", kLongName, kLongPassword},
  };
  for (const auto& c : cases) {
    CRsaPeer peer(m_daemon.commandPort());
    ASSERT_TRUE(peer.ok());
    // Built from the byte counts, since a C string would end at the zero in "pw\0ignored" and send
    // 2 bytes instead of 10.
    const TString user = TString::fromBytes(c.user.data(), static_cast<int32_t>(c.user.size()));
    const TString password = TString::fromBytes(c.password.data(), static_cast<int32_t>(c.password.size()));
    EXPECT_EQ(peer.fullLogin(user, password), 1) << c.what << ": " << peer.m_answer.m_message.c_str();
    EXPECT_EQ(peer.openFolderLevel(path("")), 0) << c.what;
  }
}

TEST_F(KeyLoginSession, RefusalsLeaveTheSessionLoggedOutAndSayWhy) {
  // Without an exchange there is no key: refused at once.
  {
    CRsaPeer peer(m_daemon.commandPort());
    ASSERT_TRUE(peer.login(TString(), kUser, kPassword));
    EXPECT_EQ(peer.m_accepted, 0);
    EXPECT_EQ(peer.m_answer.m_level, 2);
    EXPECT_EQ(text(peer.m_answer.m_message), "wrong user name or password");
  }
  // A name unknown to the daemon and the system.
  {
    CRsaPeer peer(m_daemon.commandPort());
    // Two reasons are joined here because the name is neither among the daemon's users nor an
    // account of the system. For a user the daemon knows, as further down, only the first part
    // appears.
    EXPECT_EQ(peer.fullLogin("nosuchuser", "whatever"), 0);
    EXPECT_EQ(peer.m_answer.m_level, 2);
    EXPECT_EQ(text(peer.m_answer.m_message),
              "wrong user name or password (AND) there is no user nosuchuser on this server");
    std::string message;
    EXPECT_EQ(peer.openFolderLevel(path(""), &message), 2);
    EXPECT_EQ(message, "no authorization to perform file operations");
  }
  // A client key that is no key: the exchange fails, but the session key changed all the same, so a
  // login under the key of the exchange before fails.
  {
    CRsaPeer peer(m_daemon.commandPort());
    ASSERT_TRUE(peer.keyExchange(TString("ticket")));
    const TString earlier = peer.openedKey();
    ASSERT_TRUE(peer.keyExchange(TString("ticket"), TString("-----BEGIN RSA PUBLIC KEY-----\nnothing\n")));
    EXPECT_EQ(peer.m_answer.m_level, 2);
    EXPECT_EQ(text(peer.m_answer.m_message), "cannot PEM_read_bio_RSAPublicKey");
    ASSERT_TRUE(peer.login(earlier, kUser, kPassword));
    EXPECT_EQ(peer.m_accepted, 0);
    EXPECT_EQ(peer.m_answer.m_level, 2);
  }
  // A refused key login logs out a session that had logged in by ticket.
  {
    CDaemonClient client(m_daemon.commandPort());
    ASSERT_EQ(client.login(kUser, kPassword), 1);
    // The peer makes no connection of its own and gets a duplicate of the client's descriptor
    // instead. Both then speak in the same session, and each closes its own descriptor.
    CRsaPeer peer(0);
    peer.m_fd = dup(client.socket().descriptor());
    EXPECT_EQ(peer.openFolderLevel(path("")), 0);
    EXPECT_EQ(peer.fullLogin(kUser, "another password"), 0);
    EXPECT_EQ(text(peer.m_answer.m_message), "wrong user name or password");
    std::string message;
    EXPECT_EQ(peer.openFolderLevel(path(""), &message), 2);
    EXPECT_EQ(message, "no authorization to perform file operations");
  }
}

// Even threads log in as kUser and odd ones as "empty", so different users are being checked at
// the same time. A thread counts only when its login and the folder request after it both succeed.
TEST_F(KeyLoginSession, EightLoginsAtOnceAllSucceed) {
  std::vector<std::thread> threads;
  std::atomic<int> accepted{0};
  for (int i = 0; i < 8; ++i) {
    // The index is captured by value because the loop goes on changing it while the threads run.
    threads.emplace_back([&, i] {
      CRsaPeer peer(m_daemon.commandPort());
      const bool own = i % 2 == 0;
      if (peer.fullLogin(own ? TString(kUser) : TString("empty"), own ? TString(kPassword) : TString()) == 1 &&
          peer.openFolderLevel(path("")) == 0)
        ++accepted;
    });
  }
  // The threads use the counter and the fixture by reference, so they must all have ended before
  // the result is read or the test returns.
  for (auto& t : threads) t.join();
  EXPECT_EQ(accepted.load(), 8);
}

// The setting has to take effect in the running daemon: the same address is cut off before the
// request and logs in after it, without a restart in between.
TEST_F(DaemonSession, ServerSetUpNeedsALoginAndOpensTheDaemonToOtherComputers) {
  CDaemonClient client(m_daemon.commandPort());
  uint8_t on = 2;  // any value but 0 turns it on
  CServerSetupRequest setup(&client.socket(), &on);
  CServerSetupAnswer setUp(&client.socket());
  ASSERT_TRUE(client.exchange(setup, setUp));
  EXPECT_EQ(setUp.m_level, 2);
  EXPECT_EQ(text(setUp.m_message), "no authorization to perform file operations");

  // Still closed to another computer.
  {
    CRsaPeer remote(m_daemon.commandPort(), "127.0.0.2");
    if (!remote.ok()) GTEST_SKIP() << "cannot bind a client socket to 127.0.0.2";
    // False here means that no answer came at all, since the daemon closes such a connection
    // without replying.
    EXPECT_FALSE(remote.keyExchange(TString("ticket")));
  }
  ASSERT_EQ(client.login(kUser, kPassword), 1);
  ASSERT_TRUE(client.exchange(setup, setUp));
  EXPECT_EQ(setUp.m_level, 0) << setUp.m_message.c_str();
  CRsaPeer remote(m_daemon.commandPort(), "127.0.0.2");
  ASSERT_TRUE(remote.ok());
  EXPECT_EQ(remote.fullLogin(kUser, kPassword), 1) << remote.m_answer.m_message.c_str();

  // Saved: the daemon reads it back on its next start.
  CUnixFileSystem fs;
  CServerSessings stored(TString(m_daemon.fixedPath("/Users/Shared/tessaly/server.settings").c_str()), &fs, nullptr,
                         nullptr);
  EErrorCode status;
  stored.TSettingsFile<CServerSessings>::load(status);
  EXPECT_TRUE(stored.m_bremoteAccess);
}

// Being logged in is not enough for these three requests. Each is refused because of where the
// connection comes from, with a message of its own, and none of the refusals ends the session.
TEST_F(RemoteDaemonSession, AnotherComputerLogsInByKeyButMayNotConfigureTheDaemon) {
  CRsaPeer remote(m_daemon.commandPort(), "127.0.0.2");
  if (!remote.ok()) GTEST_SKIP() << "cannot bind a client socket to 127.0.0.2";
  ASSERT_EQ(remote.fullLogin(kUser, kPassword), 1) << remote.m_answer.m_message.c_str();

  map<TString, TString> users;
  users["intruder"] = CDaemonClient::digest("x");
  CUsersListRequest give(nullptr, &users);
  CUsersListAnswer given(nullptr);
  ASSERT_TRUE(remote.exchange(give, given));
  EXPECT_EQ(text(given.m_message), "users can only be provided from the local computer");
  uint8_t off = 0;
  CServerSetupRequest setup(nullptr, &off);
  CServerSetupAnswer setUp(nullptr);
  ASSERT_TRUE(remote.exchange(setup, setUp));
  EXPECT_EQ(text(setUp.m_message), "server can be setup only from the local computer");
  TString t1, t2;
  int64_t number = 0;
  CLocalOnlyRequest local(nullptr, &t1, &t2, &number);
  CLocalOnlyAnswer localAnswer(nullptr);
  ASSERT_TRUE(remote.exchange(local, localAnswer));
  EXPECT_EQ(text(localAnswer.m_message), "this request should be done only from local computer");
  // The session stays, logged in.
  EXPECT_EQ(remote.openFolderLevel(path("")), 0);
}

// Even with nothing to add, the request must write the settings file and must not wipe the users
// already in it.
TEST_F(DaemonSession, AnEmptyUsersListChangesNoUserAndStillSaves) {
  const std::string settings = m_daemon.fixedPath("/Users/Shared/tessaly/server.settings");
  struct stat before {};
  ASSERT_EQ(stat(settings.c_str(), &before), 0);
  CDaemonClient client(m_daemon.commandPort());
  ASSERT_EQ(client.login(kUser, kPassword), 1);
  map<TString, TString> none;
  CUsersListRequest give(&client.socket(), &none);
  CUsersListAnswer given(&client.socket());
  ASSERT_TRUE(client.exchange(give, given));
  EXPECT_EQ(given.m_level, 0) << given.m_message.c_str();
  struct stat after {};
  ASSERT_EQ(stat(settings.c_str(), &after), 0);
  // Writing into the existing file would keep its inode number. A different one shows that a
  // separate file was written and put in its place.
  EXPECT_NE(after.st_ino, before.st_ino);  // a new file took the old one's place
  // The mask drops the file type and keeps the permission bits, which must give access to the
  // owner alone.
  EXPECT_EQ(after.st_mode & 07777, 0600u);
  CUnixFileSystem fs;
  CServerSessings stored(TString(settings.c_str()), &fs, nullptr, nullptr);
  EErrorCode status;
  stored.TSettingsFile<CServerSessings>::load(status);
  EXPECT_EQ(stored.m_users.count(), 1u);
}

// A system account can log in by key without the daemon holding it as a user. Creating such an
// account needs rights that the test may not have, in which case it is skipped.
TEST_F(DaemonSession, SystemAdministratorsLogInByKeyWithTheirSystemPassword) {
  testsupport::CSystemAccount administrator(true);
  if (!administrator.ok()) GTEST_SKIP() << administrator.why();
  const TString name(administrator.name().c_str());
  const TString password(administrator.password().c_str());
  {
    CRsaPeer peer(m_daemon.commandPort());
    EXPECT_EQ(peer.fullLogin(name, password), 1) << peer.m_answer.m_message.c_str();
    EXPECT_EQ(text(peer.m_description), text(makeServerDescription()));
    EXPECT_EQ(peer.openFolderLevel(path("")), 0);
  }
  // Also when the daemon knows the name with another password.
  CDaemonClient client(m_daemon.commandPort());
  ASSERT_EQ(client.login(kUser, kPassword), 1);
  map<TString, TString> users;
  // The daemon now holds a digest for this name that does not fit the password being sent, so the
  // second login can only succeed through the check against the system.
  users[name] = CDaemonClient::digest("not the system password");
  CUsersListRequest give(&client.socket(), &users);
  CUsersListAnswer given(&client.socket());
  ASSERT_TRUE(client.exchange(give, given));
  ASSERT_EQ(given.m_level, 0);
  CRsaPeer peer(m_daemon.commandPort());
  EXPECT_EQ(peer.fullLogin(name, password), 1) << peer.m_answer.m_message.c_str();
  EXPECT_EQ(m_daemon.log().find(administrator.password()), std::string::npos);
}

// Four different reasons for a refusal must give the client the same message as a name that does
// not exist, so it cannot tell from the answer which accounts are real.
TEST_F(DaemonSession, SystemAccountsThatMayNotLogInAreRefusedAlike) {
  testsupport::CSystemAccount wrongPassword(true), outsider(false), expired(true), locked(true);
  // The list holds pointers so that the accounts themselves are not copied into it.
  for (auto* account : {&wrongPassword, &outsider, &expired, &locked})
    if (!account->ok()) GTEST_SKIP() << account->why();
  // The accounts are changed only now, after all four are known to exist, so a skipped test leaves
  // none half prepared.
  ASSERT_TRUE(expired.expire());
  ASSERT_TRUE(locked.lock());
  struct {
    const char* what;
    const testsupport::CSystemAccount& account;
    std::string password;
  } const cases[] = {
      {"a wrong system password", wrongPassword, wrongPassword.password() + "x"},
      {"an account outside the administrators", outsider, outsider.password()},
      {"an expired account", expired, expired.password()},
      {"a locked account", locked, locked.password()},
  };
  for (const auto& c : cases) {
    CRsaPeer peer(m_daemon.commandPort());
    EXPECT_EQ(peer.fullLogin(c.account.name().c_str(), c.password.c_str()), 0) << c.what;
    EXPECT_EQ(text(peer.m_answer.m_message),
              "wrong user name or password (AND) there is no user " + c.account.name() + " on this server")
        << c.what;
    EXPECT_EQ(peer.openFolderLevel(path("")), 2) << c.what;
  }
}

// --- hostile accounts of this computer ---------------------------------------------------------------

namespace {

// An account of this computer that handed kUser over; it needs no entry in the password database.
constexpr unsigned kOwner = 4242;

// kUser is kOwner's; other computers may log in (127.0.0.2 plays one).
class OwnedUserSession : public DaemonSession {
 protected:
  bool remoteAccess() const override { return true; }
  void configure(CServerSessings& stored) override {
    // Owners are stored as decimal text, so this saves "4242".
    stored.m_userOwners[kUser] = TString("%u", kOwner);
  }
};

// Every deadline of the daemon shortened to 3 s.
class ShortDeadlineSession : public DaemonSession {
 protected:
  // The environment must be set before the process starts, and SetUp calls this hook ahead of the
  // start.
  void configure(CServerSessings&) override { m_daemon.setEnvironment("TESSALY_DEADLINE_SECONDS", "3"); }
};

// The frame of a request, as a client sends it.
std::string frameOf(CDataCommand& command) {
  // The call to prepareFrame must come first: it gives the size of the buffer that write then
  // fills.
  std::string frame(command.prepareFrame(), '\0');
  command.write(reinterpret_cast<uint8_t*>(frame.data()));
  return frame;
}

// Connections to the port made as the account (kept by the caller); false when the test cannot act
// as another account.
bool connectAs(unsigned account, int port, int count, std::vector<int>& into, const char* from = nullptr) {
  // The daemon goes by the account that made the connection. The test can therefore use the
  // descriptors later from its own thread, and they still count as that account's.
  return testsupport::runAsAccount(account, [&] {
    for (int i = 0; i < count; ++i) into.push_back(testsupport::connectToLoopback(port, from));
  });
}

std::string closedLine(const char* reason, int fd) {
  // The client's local port is the port the daemon logs for its peer, so the line belongs to
  // exactly this connection. The descriptor has to be open still, as its port is looked up here.
  return std::string(reason) + ", the connection from ip: 127.0.0.1, port: " +
         std::to_string(testsupport::localPortOf(fd)) + " is closed";
}

}  // namespace

TEST_F(ShortDeadlineSession, BeforeLoginOneDeadlineFromTheAcceptCoversTheWholeExchange) {
  // Another account's connections that never log in: five header bytes and then nothing, a request
  // trickled a byte every half second, and requests that come and are answered one after another.
  // None waits long at any one time; each ends at the deadline.
  std::vector<int> fds;
  if (!connectAs(testsupport::kNobodyId, m_daemon.commandPort(), 3, fds)) GTEST_SKIP() << "needs root";
  // Taken after the connections were made, so the measured times come out slightly short of the
  // daemon's own. That is why the lower limits below are 2.5 and not 3 seconds.
  const auto connected = std::chrono::steady_clock::now();
  CDaemonClient owner(m_daemon.commandPort());
  ASSERT_EQ(owner.login(kUser, kPassword), 1);

  ASSERT_TRUE(testsupport::sendAllBytes(fds[0], "\xAA\xF0\x16\xAA\xF1", 5));
  // More than 300 bytes at two a second would take over 150 seconds, so the trickled request
  // cannot be complete before the deadline.
  TString folder(std::string(300, 'x').c_str());
  COpenFolderRequest open(nullptr, &folder);
  const std::string frame = frameOf(open);
  std::atomic<bool> over{false};
  std::thread trickle([&] {
    for (char byte : frame) {
      // Without MSG_NOSIGNAL, writing to a connection the daemon has closed would raise SIGPIPE
      // and end the whole test program.
      if (over || send(fds[1], &byte, 1, MSG_NOSIGNAL) != 1) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
  });
  std::chrono::steady_clock::time_point askedLast;
  std::thread asking([&] {
    while (!over) {
      CLoginTicketRequest request(nullptr);
      TString ticket, description;
      CLoginTicketAnswer answer(nullptr, &ticket, &description);
      // The loop ends here when the daemon closes the connection, and the time of that is noted
      // right after it.
      if (!testsupport::sendCommandOn(fds[2], request) || !testsupport::receiveCommandOn(fds[2], answer)) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    askedLast = std::chrono::steady_clock::now();
  });
  // The deadline, then at most a wait step and the close.
  const double kLatest = 3 + testsupport::realTimeLimit(1.75);
  const auto secondsSince = [&](std::chrono::steady_clock::time_point end) {
    return std::chrono::duration<double>(end - connected).count();
  };
  for (int i : {0, 1}) {
    EXPECT_TRUE(testsupport::waitForPeerClose(fds[i], 10, nullptr)) << i;
    const double seconds = secondsSince(std::chrono::steady_clock::now());
    EXPECT_GT(seconds, 2.5) << i;
    EXPECT_LT(seconds, kLatest) << i;
  }
  // Joined before the flag is set, so this thread can only have stopped because its connection was
  // closed. The join also makes it valid to read askedLast without a lock.
  asking.join();
  EXPECT_GT(secondsSince(askedLast), 2.5);
  EXPECT_LT(secondsSince(askedLast), kLatest);
  over = true;
  trickle.join();
  for (int fd : fds) {
    EXPECT_TRUE(m_daemon.waitForLog(closedLine("no login within 3 seconds", fd), 5)) << m_daemon.log();
    close(fd);
  }

  // The owner logged in at once and has waited longer than the deadline since: still served.
  TString here = path("");
  int32_t handle = -1;
  COpenFolderRequest openHere(&owner.socket(), &here);
  COpenFolderAnswer opened(&owner.socket(), &handle);
  ASSERT_TRUE(owner.exchange(openHere, opened)) << owner.status().m_message.c_str();
  EXPECT_EQ(opened.m_level, 0) << opened.m_message.c_str();
}

// The limit of eight counts for one account and for connections before login. Root and the owner
// of a user are not held to it, so another account cannot keep them out by using up its share.
TEST_F(OwnedUserSession, AnAccountHoldsEightConnectionsBeforeLoginWhileTheOwnerAndRootKeepTheirOwn) {
  std::vector<int> nobody;
  if (!connectAs(testsupport::kNobodyId, m_daemon.commandPort(), 8, nobody)) GTEST_SKIP() << "needs root";
  // The daemon must have taken all eight before the ninth is opened, or the count would not be
  // full yet.
  ASSERT_TRUE(m_daemon.waitForLogLines("client has connected to ", 8, 30));
  std::vector<int> ninth;
  ASSERT_TRUE(connectAs(testsupport::kNobodyId, m_daemon.commandPort(), 1, ninth));
  EXPECT_TRUE(testsupport::waitForPeerClose(ninth[0], 10, nullptr));
  EXPECT_TRUE(m_daemon.waitForLog(closedLine("too many connections of the account 65534 before login", ninth[0]), 10))
      << m_daemon.log();
  close(ninth[0]);

  // The owner holds more than eight before login and logs in on one of them; so does root.
  std::vector<std::unique_ptr<CDaemonClient>> owned;
  ASSERT_TRUE(testsupport::runAsAccount(kOwner, [&] {
    for (int i = 0; i < 10; ++i) owned.push_back(std::make_unique<CDaemonClient>(m_daemon.commandPort()));
  }));
  // 18 is the eight of the other account and the ten of the owner; the refused ninth has no such
  // line.
  ASSERT_TRUE(m_daemon.waitForLogLines("client has connected to ", 18, 30)) << m_daemon.log();
  // The login runs on the test's own thread, but the connection was made as kOwner and is judged
  // as such.
  EXPECT_EQ(owned.back()->login(kUser, kPassword), 1) << owned.back()->loginAnswer().m_message.c_str();
  CRsaPeer root(m_daemon.commandPort());
  EXPECT_EQ(root.fullLogin(kUser, kPassword), 1) << root.m_answer.m_message.c_str();
  EXPECT_EQ(root.openFolderLevel(path("")), 0);
  m_open = nobody;
}

TEST_F(OwnedUserSession, OtherAccountsTogetherCannotTakeTheSessionsKeptForRootAndTheOwners) {
  // As many accounts as the shared sessions hold at eight each, and one more.
  constexpr int kPerAccount = 8;
  // Shared sessions divided by eight. The difference has to be a multiple of eight: otherwise the
  // division leaves some sessions free and the late connection would be let in.
  constexpr int kAccounts = (kMaxServerSessions - kKeptServerSessions) / kPerAccount;
  std::vector<int> held;
  for (int account = 0; account < kAccounts; ++account)
    if (!connectAs(50000 + account, m_daemon.commandPort(), kPerAccount, held)) GTEST_SKIP() << "needs root";
  ASSERT_TRUE(m_daemon.waitForLogLines("client has connected to ", kAccounts * kPerAccount, 60));
  std::vector<int> late;
  ASSERT_TRUE(connectAs(50000 + kAccounts, m_daemon.commandPort(), 1, late));
  EXPECT_TRUE(testsupport::waitForPeerClose(late[0], 10, nullptr));
  // The reason is the full daemon and not the limit per account, as this account holds no other
  // connection.
  EXPECT_TRUE(m_daemon.waitForLog(closedLine("too many clients", late[0]), 10)) << m_daemon.log();
  close(late[0]);

  // The kept sessions: the owner's ticket login and root's key login.
  int owner = -1;
  ASSERT_TRUE(testsupport::runAsAccount(kOwner, [&] {
    CDaemonClient client(m_daemon.commandPort());
    owner = client.login(kUser, kPassword);
  }));
  EXPECT_EQ(owner, 1);
  CRsaPeer root(m_daemon.commandPort());
  EXPECT_EQ(root.fullLogin(kUser, kPassword), 1) << root.m_answer.m_message.c_str();
  m_open = held;
}

TEST_F(OwnedUserSession, EveryLoginRoadFromThisComputerAcceptsAUserOnlyFromRootOrItsOwner) {
  const std::string refused = "the account 65534 may not log in as " + std::string(kUser);
  struct SCase {
    const char* what;
    unsigned account;
    bool ticket;
    const char* from;
    int accepted;
    std::string message;
  } const cases[] = {
      {"ticket road, another account", testsupport::kNobodyId, true, nullptr, 0, refused},
      {"key road, another account", testsupport::kNobodyId, false, nullptr, 0, refused},
      {"key road, another account from another loopback address", testsupport::kNobodyId, false, "127.0.0.2", 0,
       refused},
      {"ticket road, the owner", kOwner, true, nullptr, 1, ""},
      {"key road, the owner", kOwner, false, nullptr, 1, ""},
      {"key road, root", 0, false, "127.0.0.2", 1, ""},
  };
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.what);
    int accepted = -1;
    int fileLevel = -1;
    std::string message;
    ASSERT_TRUE(testsupport::runAsAccount(c.account, [&] {
      if (c.ticket) {
        CDaemonClient client(m_daemon.commandPort());
        accepted = client.login(kUser, kPassword);
        message = text(client.loginAnswer().m_message);
        // Leaves only the lambda. The file request is tried just on the key road, so fileLevel
        // stays -1 for ticket cases and is not checked for them.
        return;
      }
      CRsaPeer peer(m_daemon.commandPort(), c.from);
      if (!peer.ok()) return;
      accepted = peer.fullLogin(kUser, kPassword);
      message = text(peer.m_answer.m_message);
      fileLevel = peer.openFolderLevel(path(""));
    })) << "needs root";
    EXPECT_EQ(accepted, c.accepted);
    EXPECT_EQ(message, c.message);
    if (!c.ticket) {
      EXPECT_EQ(fileLevel, c.accepted ? 0 : 2);
    }
  }
}

// The exception for the first users list does not hold for just any account. The attempt by
// another one must be refused, store nothing and leave the daemon still open to its first real
// list.
TEST(DaemonUsers, AFreshDaemonTakesItsFirstUsersFromRootAlone) {
  testsupport::CWardendProcess daemon;
  ASSERT_TRUE(daemon.start(testsupport::wardendProgram())) << daemon.log();
  map<TString, TString> users;
  users[kUser] = CDaemonClient::digest(kPassword);
  int level = -1;
  std::string message;
  const bool ran = testsupport::runAsNobody([&] {
    CDaemonClient client(daemon.commandPort());
    CUsersListRequest give(&client.socket(), &users);
    CUsersListAnswer given(&client.socket());
    if (!client.exchange(give, given)) return;
    level = given.m_level;
    message = text(given.m_message);
  });
  if (!ran) GTEST_SKIP() << "needs root to connect as another account";
  EXPECT_EQ(level, 2);
  EXPECT_EQ(message, "no authorization to perform file operations");
  CUnixFileSystem fs;
  CServerSessings stored(TString(daemon.fixedPath("/Users/Shared/tessaly/server.settings").c_str()), &fs, nullptr,
                         nullptr);
  EErrorCode status;
  stored.TSettingsFile<CServerSessings>::load(status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  // The file loads but holds no users, so the refused list was not saved.
  EXPECT_TRUE(stored.m_users.isEmpty());

  // The installer, privileged, is still first.
  CDaemonClient installer(daemon.commandPort());
  CUsersListRequest give(&installer.socket(), &users);
  CUsersListAnswer given(&installer.socket());
  // The same users map as in the refused attempt, now sent from the test's own account and again
  // without a login.
  ASSERT_TRUE(installer.exchange(give, given));
  EXPECT_EQ(given.m_level, 0) << given.m_message.c_str();
  daemon.signal(SIGTERM);
  int exitCode = -1;
  EXPECT_TRUE(daemon.waitForExit(10, exitCode));
}
