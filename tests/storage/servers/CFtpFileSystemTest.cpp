// The FTP file system's sessions, logins, data connections and folder cache, on vsftpd started by the
// tests on 127.0.0.1, and on the pyftpdlib stand-in for the answers vsftpd never gives.
#include "storage/servers/ftp/CFtpFileSystem.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "filesystem/createFileSystem.h"
#include "foundation/CStorageLocation.h"
#include "storage/servers/ftp/ftpreplies.h"
#include "tests/storage/servers/FtpTestSupport.h"
#include "tests/support/RecordedSleeps.h"
#include "tests/support/TestCertificateAuthority.h"
#include "tests/support/TimeLimits.h"

using namespace ftptest;
using testsupport::CFtpStandIn;
using testsupport::CRecordingFeedback;
using testsupport::CVsftpdServer;

namespace {

// ---- pieces without a server ---------------------------------------------------------------------

TEST(FtpReplies, PortsOfEpsvAndPasvReplies) {
  // PASV gives the port as two numbers, high part first: 19,137 is 19 * 256 + 137 = 5001, and
  // 255,255 is 65535. The EPSV reader takes the character after the parenthesis as the delimiter,
  // skips its repeats and reads up to six digits. That is why "(192," gives 92, the 1 being taken
  // as the delimiter, and 99999999999 gives 999999. In the 16-bit row, 99999 - 65536 = 34463.
  const struct {
    const char* reply;
    int32_t epsv;
    int32_t pasv;
  } cases[] = {
      {"Entering Extended Passive Mode (|||6446|)", 6446, 0},
      {"Entering Passive Mode (192,168,1,2,19,137).", 92, 5001},
      {"Entering Passive Mode (127,0,0,1,255,255)", 27, 65535},
      {"(!!!21!)", 21, 0},
      {"(|6446|)", 6446, 0},
      {"no parenthesis", 0, 0},
      {"(", 0, 0},
      {"(|||", 0, 0},
      {"(|||99999999999|)", 999999, 0},
      {"(1,2,3,4,99999,1)", 0, 34463 * 256 + 1},  // 99999 read into 16 bits
      {"(1,2,3", 0, 0},
  };
  for (const auto& c : cases) {
    // Both readers get every reply, also the other command's form, so the table fixes what each
    // makes of text not meant for it. 0 stands for no port found.
    EXPECT_EQ(epsvPort(c.reply), c.epsv) << c.reply;
    EXPECT_EQ(pasvPort(c.reply), c.pasv) << c.reply;
  }
}

TEST(FtpFileSystem, RefusedOperationsAndUnknownHandles) {
  CFtpFileSystem fs;
  // No server is started for this test. The type, the capabilities and the refusals below have to
  // come without a connection.
  fs.setup(CStorageLocation("ftp://127.0.0.1:1/none"), "u", "p");
  EXPECT_EQ(fs.type(), 5);
  EXPECT_EQ(fs.capabilities(), 0x120575u);
  EErrorCode status;
  TString target;
  int32_t options = 0;
  SAttributes attributes;
  list<TString> mounts, names;
  list<int32_t> devices;
  map<TString, TString> volume;
  bool finished = false;
  const std::vector<std::pair<std::function<void()>, std::string>> refusals = {
      {[&] { fs.seekFile(0, 0, status); }, "CFtpFileSystem::seekFile operation not supported"},
      {[&] { fs.copyFile(0, 1, 10, finished, status); }, "operation is not supported"},
      {[&] { fs.createLink("ftp://h/a", "b", 0, status); }, "CFtpFileSystem::createLink operation not supported"},
      {[&] { fs.statLinkTarget("ftp://h/a", target, options, status); },
       "CFtpFileSystem::statLinkTarget operation not supported"},
      {[&] { fs.getAttr("ftp://h/a", attributes, status); }, "CFtpFileSystem::getAttr operation not supported"},
      {[&] { fs.setAttr("ftp://h/a", attributes, status); }, "CFtpFileSystem::setAttr operation not supported"},
      {[&] { fs.getMountPoints("/", mounts, devices, status); },
       "CFtpFileSystem::getMountPoints operation not supported"},
      {[&] { fs.statMountPoint("ftp://h/a", volume, status); },
       "CFtpFileSystem::statMountPoint operation not supported"},
      {[&] { fs.truncateFile("ftp://h/a", 0, status); }, "CFtpFileSystem::truncateFile operation not supported"},
      {[&] { fs.tmpFolder("ftp://h/aXXX", target, status); }, "CFtpFileSystem::tmpFolder operation not supported"},
      {[&] { fs.listFolder(7, 10, names, finished, status); }, "cannot provide handle"},
      {[&] { fs.closeFolder(7, status); }, "cannot remove handle"},
  };
  for (const auto& refusal : refusals) {
    status.clear();
    // A flag left over from an earlier failure is planted on purpose. The check after the call
    // shows that a refusal replaces the whole status and does not just add a message, so a caller
    // will not mistake it for a network problem.
    status.m_bNetwork = true;
    refusal.first();
    EXPECT_EQ(status.m_level, 2) << refusal.second;
    EXPECT_EQ(text(status.m_message), refusal.second);
    EXPECT_FALSE(status.m_bNetwork || status.m_bRelogin || status.m_bAccessDenied || status.m_bNoRetry);
  }
  // setStatNode keeps nothing and succeeds.
  fs.setStatNode(3, SNode(), status);
  // The status still holds the refusal of closeFolder from the loop, so success here also shows
  // that the call cleared it.
  EXPECT_TRUE(status.isSuccess());
  // destroyThread of a thread that never connected.
  fs.destroyThread(status);
  EXPECT_TRUE(status.isSuccess());
  EXPECT_TRUE(status.m_message.isEmpty());
}

TEST(FtpFileSystem, FactoryMakesItForFtpUrls) {
  // createFileSystem finds the class by the URL's scheme, so the registration has to come first.
  registerFtpFileSystem();
  EErrorCode status;
  CBaseFileSystem* made = createFileSystem(CStorageLocation(TString("ftp://127.0.0.1/backups")), status);
  EXPECT_TRUE(status.isSuccess());
  EXPECT_NE(dynamic_cast<CFtpFileSystem*>(made), nullptr);
  delete made;
  // The registry outlives this test; the null entry takes the FTP factory out again so that later
  // tests do not find it there.
  registerFileSystemFactory("ftp://", nullptr);
  // A clone is set up like its original and has no feedback.
  CRecordingFeedback feedback;
  CFtpFileSystem fs;
  fs.setup(CStorageLocation("ftp://127.0.0.1/backups"), "u", "p");
  fs.setFeedback(&feedback);
  CBaseFileSystem* copy = fs.clone();
  EXPECT_EQ(text(copy->location()), "ftp://127.0.0.1/backups");
  EXPECT_EQ(text(copy->user()), "u");
  // The original has a feedback at this point. The clone must not share it, since a caller may use
  // the clone after the feedback's owner is gone.
  EXPECT_EQ(copy->feedback(), nullptr);
  delete copy;
}

// ---- vsftpd --------------------------------------------------------------------------------------

TEST(FtpVsftpd, EightThreadsStatTenFoldersWithOneListingPerFolder) {
  CVsftpdServer server;
  FTP_START_OR_SKIP(server);
  for (int folder = 0; folder < 10; ++folder) {
    const std::string path = server.storage() + "/f" + std::to_string(folder);
    ASSERT_TRUE(makeFolder(path));
    for (int file = 0; file < 250; ++file)
      ASSERT_TRUE(makeFile(path + "/item" + std::to_string(file), std::string(static_cast<size_t>(file), 'x')));
  }
  CRecordingFeedback feedback;
  auto fs = ftpOn(server, &feedback);
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int step = 0; step < 10; ++step) {
        // Each thread starts one folder further on, thread 7 visiting 7, 8, 9, 0 and so on, so
        // threads meet in the same folder while others are listing different ones.
        const int folder = (step + t) % 10;
        for (int file = 0; file < 250; ++file) {
          SNode node;
          bool exists = false;
          EErrorCode status;
          fs->statNode(server.url("f" + std::to_string(folder) + "/item" + std::to_string(file)).c_str(), node,
                       exists, status);
          // A file's size equals its number, so a wrong size reveals an entry taken from the wrong
          // name, even if the stat itself succeeded.
          if (status.isFailure() || !exists || node.type != node_file || node.size != file) ++wrong;
        }
      }
      EErrorCode status;
      fs->destroyThread(status);
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
  // 8 threads * 10 folders * 250 files are 20,000 stats, answered with one login per thread and
  // one CWD, EPSV and LIST per folder. A thread that finds a folder being listed has to wait for
  // that listing and use it; listing for itself would push the counts above 10.
  EXPECT_EQ(server.logins(), 8);
  EXPECT_EQ(server.count("CWD "), 10);
  EXPECT_EQ(server.count("LIST -la"), 10);
  EXPECT_EQ(server.count("EPSV"), 10);
  EXPECT_EQ(server.count("PASV"), 0);
}

TEST(FtpVsftpd, FoldersAreHandedOutInPortions) {
  CVsftpdServer server;
  FTP_START_OR_SKIP(server);
  ASSERT_TRUE(makeFolder(server.storage() + "/big"));
  for (int i = 0; i < 2500; ++i) ASSERT_TRUE(makeFile(server.storage() + "/big/n" + std::to_string(i), ""));
  ASSERT_TRUE(makeFolder(server.storage() + "/three"));
  for (const char* name : {"a", "b", "c"}) ASSERT_TRUE(makeFile(server.storage() + "/three/" + name, "1"));
  auto fs = ftpOn(server, nullptr);

  // 2,500 names in portions of 1,000 come as 1000, 1000 and 500, and the end is reported together
  // with the last names, not by an extra empty call. The third call on "three" asks once more
  // after the end: it returns no names, still reports the end and is no error.
  const struct {
    const char* folder;
    int32_t portion;
    std::vector<std::pair<size_t, bool>> calls;  // names returned, finished
  } cases[] = {
      {"big", 1000, {{1000, false}, {1000, false}, {500, true}}},
      {"three", 2, {{2, false}, {1, true}, {0, true}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    EErrorCode status;
    int32_t handle = -1;
    fs->openFolder(server.url(c.folder).c_str(), handle, status);
    ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
    std::set<std::string> seen;
    size_t total = 0;
    for (const auto& call : c.calls) {
      list<TString> names;
      bool finished = false;
      fs->listFolder(handle, c.portion, names, finished, status);
      ASSERT_TRUE(status.isSuccess());
      EXPECT_EQ(names.count(), call.first);
      EXPECT_EQ(finished, call.second);
      for (const TString& name : names) seen.insert(text(name));
      total += names.count();
    }
    // The set drops repeated names, so equal counts mean that no name was handed out twice across
    // the portions.
    EXPECT_EQ(seen.size(), total);
    fs->closeFolder(handle, status);
    EXPECT_TRUE(status.isSuccess());
  }
  // One LIST per folder: the later portions come from the listing already read, not from the
  // server.
  EXPECT_EQ(server.count("LIST -la"), 2);
}

TEST(FtpVsftpd, StatAnswersFromTheParentListing) {
  CVsftpdServer server;
  FTP_START_OR_SKIP(server);
  const std::string storage = server.storage();
  ASSERT_TRUE(makeFolder(storage + "/.computer"));
  ASSERT_TRUE(makeFolder(storage + "/.savednodes"));
  ASSERT_TRUE(makeFile(storage + "/data.bin", std::string(531, 'd')));
  // The time is 16497 * 86400, exactly midnight UTC. A listing shows only the day for files this
  // old, so a time with hours and minutes would not come back unchanged and the comparison below
  // would fail.
  struct timespec times[2] = {{1425340800, 0}, {1425340800, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, (storage + "/data.bin").c_str(), times, 0), 0);
  ASSERT_EQ(symlink("data.bin", (storage + "/link").c_str()), 0);
  // Like the symbolic link, the pipe is neither a plain file nor a folder, and the stat has to
  // treat both as absent.
  ASSERT_EQ(mkfifo((storage + "/pipe").c_str(), 0644), 0);
  CRecordingFeedback feedback;
  auto fs = ftpOn(server, &feedback);

  // The root sends nothing but the login of the session check.
  SNode node;
  bool exists = false;
  EErrorCode status;
  fs->statNode(("ftp://127.0.0.1:" + std::to_string(server.port())).c_str(), node, exists, status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  EXPECT_TRUE(exists);
  EXPECT_EQ(node.type, node_folder);
  EXPECT_EQ(node.size, 0);
  EXPECT_EQ(node.device, 0);
  // Nothing was listed for the root, so this time cannot come from the server. The check only asks
  // for a recent value.
  EXPECT_GT(node.mtime, 1700000000);
  // The exact list proves that there was no CWD, EPSV or LIST: a root stat checks that the login
  // works and nothing more.
  EXPECT_EQ(server.commands(), (std::vector<std::string>{"USER " + server.user(), "PASS <password>", "SYST", "TYPE I"}));

  const struct {
    const char* relative;
    bool exists;
    ENodeType type;
  } cases[] = {
      {".computer", true, node_folder}, {".savednodes", true, node_folder}, {"data.bin", true, node_file},
      {"link", false, node_node},       {"pipe", false, node_node},         {"missing", false, node_node},
      {"data.bin/", false, node_node},  {".computer/", true, node_folder}, {"nofolder/item", false, node_node},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.relative);
    // node and exists are reused from row to row. After a row that found something, a missing item
    // must come back as node_node, so statNode has to overwrite what the previous call left.
    fs->statNode(server.url(c.relative).c_str(), node, exists, status);
    ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
    EXPECT_EQ(exists, c.exists);
    EXPECT_EQ(node.type, c.type);
  }
  fs->statNode(server.url("data.bin").c_str(), node, exists, status);
  EXPECT_EQ(node.size, 531);
  EXPECT_EQ(node.mtime, 1425340800);
  // One listing for the storage folder; the missing folder's CWD is refused. A trailing "/" names a
  // folder: a file under that name is not there.
  EXPECT_EQ(server.count("LIST -la"), 1);

  // A line break or a zero byte in a path: refused, nothing sent.
  const size_t before = server.commands().size();
  // Paths end up in command lines, where a line break would end one command and start another: the
  // first path would send "DELE x" as a command of its own. The length 19 is given for the last
  // path because a plain C string would end at the zero byte.
  for (const TString& bad : {TString((server.url() + "/a\r\nDELE x").c_str()), TString((server.url() + "/a\nb").c_str()),
                             TString::fromBytes("ftp://127.0.0.1/a\0b", 19)}) {
    status.clear();
    fs->statNode(bad, node, exists, status);
    EXPECT_TRUE(status.isFailure());
    EXPECT_EQ(text(status.m_message).rfind("ftp path contains a line break: ", 0), 0u) << status.m_message.c_str();
    EXPECT_FALSE(status.m_bNetwork || status.m_bRelogin);
  }
  // The count did not move, so the refusal comes before the path reaches the control connection.
  EXPECT_EQ(server.commands().size(), before);
}

TEST(FtpVsftpd, ChangeFolderSendsCwdOncePerSession) {
  CVsftpdServer server;
  FTP_START_OR_SKIP(server);
  ASSERT_TRUE(makeFolder(server.storage() + "/a"));
  auto fs = ftpOn(server, nullptr);
  EErrorCode status;
  bool refused = false;
  fs->changeFolder(server.url("a").c_str(), refused, status);
  // The session already stands in this folder, so the second call is answered without a command.
  // The knowledge belongs to the session: after destroyThread the new session starts elsewhere and
  // CWD has to be sent again.
  fs->changeFolder(server.url("a").c_str(), refused, status);
  EXPECT_TRUE(status.isSuccess());
  EXPECT_EQ(server.count("CWD "), 1);
  fs->destroyThread(status);
  fs->changeFolder(server.url("a").c_str(), refused, status);
  EXPECT_EQ(server.count("CWD "), 2);
  // A folder that is not there: refused, level 2, no flags.
  fs->changeFolder(server.url("none").c_str(), refused, status);
  EXPECT_TRUE(refused);
  EXPECT_EQ(status.m_level, 2);
  EXPECT_FALSE(status.m_bNetwork || status.m_bRelogin);
  EXPECT_EQ(text(status.m_message).rfind("CWD command path " + server.url("none") + " failed, error ", 0), 0u)
      << status.m_message.c_str();
  // Opening it: not found, level 2, no flags, no handle.
  int32_t handle = 0;
  fs->openFolder(server.url("none").c_str(), handle, status);
  EXPECT_EQ(text(status.m_message), "cannot open folder " + server.url("none") + ", folder not found");
  EXPECT_EQ(status.m_level, 2);
  EXPECT_FALSE(status.m_bNetwork || status.m_bRelogin);
  // The handle went in as 0, so -1 was written by the failed openFolder; a caller cannot go on
  // with a stale number.
  EXPECT_EQ(handle, -1);
}

TEST(FtpVsftpd, EpsvFirstAndPasvToTheControlAddressForGood) {
  {
    CVsftpdServer server;
    FTP_START_OR_SKIP(server);
    ASSERT_TRUE(makeFile(server.storage() + "/x", "1"));
    auto fs = ftpOn(server, nullptr);
    SNode node;
    bool exists = false;
    EErrorCode status;
    fs->statNode(server.url("x").c_str(), node, exists, status);
    EXPECT_TRUE(exists);
    EXPECT_EQ(server.count("EPSV"), 1);
    EXPECT_EQ(server.count("PASV"), 0);
  }
  // EPSV denied, and a PASV address that leads nowhere: the data connection goes to the control
  // connection's peer all the same.
  CVsftpdServer server({"cmds_denied=EPSV", "pasv_address=192.0.2.1"});
  FTP_START_OR_SKIP(server);
  ASSERT_TRUE(makeFolder(server.storage() + "/a"));
  ASSERT_TRUE(makeFolder(server.storage() + "/b"));
  ASSERT_TRUE(makeFile(server.storage() + "/b/y", "22"));
  auto fs = ftpOn(server, nullptr);
  SNode node;
  bool exists = false;
  EErrorCode status;
  // Looking up "a" lists the storage folder and looking up "b/y" lists "b", so two data
  // connections are needed.
  fs->statNode(server.url("a").c_str(), node, exists, status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  EXPECT_TRUE(exists);
  fs->statNode(server.url("b/y").c_str(), node, exists, status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  EXPECT_TRUE(exists);
  EXPECT_EQ(node.size, 2);
  // The refusal of EPSV is remembered: the second listing goes straight to PASV, hence one EPSV
  // and two PASV commands.
  EXPECT_EQ(server.count("EPSV"), 1);
  EXPECT_EQ(server.count("PASV"), 2);
  int named = 0;
  for (const std::string& reply : server.replies())
    if (reply.find("(192,0,2,1,") != std::string::npos) ++named;
  // Both PASV replies did name the unreachable address. As both stats succeeded, the client took
  // only the port from the reply.
  EXPECT_EQ(named, 2);
}

TEST(FtpVsftpd, TypeCapabilitiesDestroyAndReady) {
  CVsftpdServer server;
  FTP_START_OR_SKIP(server);
  ASSERT_TRUE(makeFile(server.storage() + "/x", "1"));
  CRecordingFeedback feedback;
  auto fs = ftpOn(server, &feedback);
  EXPECT_EQ(fs->type(), 5);
  EXPECT_EQ(fs->capabilities(), 0x120575u);
  SNode node;
  bool exists = false;
  EErrorCode status;
  fs->statNode(server.url("x").c_str(), node, exists, status);
  ASSERT_TRUE(exists);
  // The text stops at the opening parenthesis because the server's own greeting follows there, and
  // that is not fixed by the test.
  EXPECT_TRUE(anyMessageHas(feedback, "Logged in to the: 127.0.0.1:" + std::to_string(server.port()) +
                                          " with user name " + server.user() + " successful ("));
  fs->destroy(status);
  EXPECT_TRUE(status.isSuccess()) << status.m_message.c_str();
  fs->statNode(server.url("x").c_str(), node, exists, status);
  EXPECT_TRUE(exists);
  // destroy ended the session as well as the cache, so the stat after it logs in a second time.
  EXPECT_EQ(server.logins(), 2);
  EXPECT_EQ(server.count("LIST"), 2);  // the cache went with destroy

  // ready: pending, then the result once, then a new check.
  for (const auto& [relative, expected] : std::vector<std::pair<std::string, bool>>{{"x", true}, {"none", false}}) {
    // Starts as the opposite of the expected answer, so a check that never writes its result is
    // noticed.
    bool ready = !expected;
    fs->ready(server.url(relative).c_str(), ready, status);
    EXPECT_EQ(status.m_level, 0x20);
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(static_cast<int64_t>(testsupport::realTimeLimit(10) * 1000));
    // Level 0x20 means the check is still running. The loop must stop at the first other level,
    // because the result is given out once and a further call would start a new check. The
    // deadline turns a check that never ends into a failed expectation instead of a hanging test.
    while (status.m_level == 0x20 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      fs->ready(server.url(relative).c_str(), ready, status);
    }
    EXPECT_EQ(status.m_level, 0);
    EXPECT_EQ(ready, expected) << relative;
  }
}

TEST(FtpVsftpd, WrongPasswordIsDeniedAndNoSessionKept) {
  CVsftpdServer server;
  FTP_START_OR_SKIP(server);
  auto fs = ftpOn(server.url(), server.user(), "wrong-password", nullptr);
  for (int attempt = 0; attempt < 2; ++attempt) {
    SNode node;
    bool exists = false;
    EErrorCode status;
    fs->statNode(server.url("x").c_str(), node, exists, status);
    EXPECT_TRUE(status.isFailure());
    EXPECT_NE(text(status.m_message).find("Login denied, Login incorrect. (530)"), std::string::npos)
        << status.m_message.c_str();
  }
  // Each operation logged in anew: no session was kept.
  EXPECT_EQ(server.count("USER "), 2);
}

TEST(FtpVsftpd, ServerDemandingTlsIsDeniedAtUser) {
  const testsupport::STestCertificates& certificates = testsupport::testCertificates();
  if (!certificates.ok) GTEST_SKIP() << certificates.error;
  // The server needs its own certificate and key to start with TLS. It then refuses plain logins
  // already at USER, which is the case wanted here.
  CVsftpdServer server({"ssl_enable=YES", "force_local_logins_ssl=YES", "force_local_data_ssl=YES",
                        "rsa_cert_file=" + certificates.serverCertificate,
                        "rsa_private_key_file=" + certificates.serverKey});
  FTP_START_OR_SKIP(server);
  auto fs = ftpOn(server, nullptr);
  SNode node;
  bool exists = false;
  EErrorCode status;
  fs->statNode(server.url("x").c_str(), node, exists, status);
  EXPECT_TRUE(status.isFailure());
  EXPECT_NE(text(status.m_message).find("Login denied, Non-anonymous sessions must use encryption. (530)"),
            std::string::npos)
      << status.m_message.c_str();
  // The password must not go out over the unencrypted connection once the server has refused the
  // user name, so PASS is never sent.
  EXPECT_EQ(server.count("PASS"), 0);
}

TEST(FtpVsftpd, SecondTransferOnOneThreadIsRefusedBeforeAnythingIsSent) {
  CVsftpdServer server;
  FTP_START_OR_SKIP(server);
  auto fs = ftpOn(server, nullptr);
  const TString host = ("127.0.0.1:" + std::to_string(server.port())).c_str();
  EErrorCode status;
  bool refused = false;
  fs->openDataTransfer(host, "LIST", TString(), refused, 0, status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  // Taken after the first transfer was opened, so the commands for that one do not count; the
  // refused second call must add none.
  const size_t sent = server.commands().size();
  fs->openDataTransfer(host, "LIST", TString(), refused, 0, status);
  EXPECT_EQ(text(status.m_message), "previous data transfer was not finished");
  EXPECT_EQ(status.m_level, 2);
  EXPECT_EQ(server.commands().size(), sent);
  // REST 0 went before the transfer while REST works.
  EXPECT_EQ(server.count("REST 0"), 1);
  // The refused call must not have disturbed the open transfer, which is still finished in the
  // normal way.
  fs->finishDataTransfer(host, true, status);
  EXPECT_TRUE(status.isSuccess()) << status.m_message.c_str();
}

// ---- the stand-in: answers vsftpd never gives -----------------------------------------------------

TEST(FtpStandIn, ReplyOf421MidSessionLogsInAgainAndRepeats) {
  // The 2 picks the second LIST, the one for folder "b"; the listing of "a" before it works, so
  // the 421 meets a session that is already in use.
  CFtpStandIn server({"--reply", "LIST|2|421|Timeout."});
  FTP_START_OR_SKIP(server);
  ASSERT_TRUE(makeFolder(server.folder("a")));
  ASSERT_TRUE(makeFolder(server.folder("b")));
  ASSERT_TRUE(makeFile(server.folder("a/x"), "1"));
  ASSERT_TRUE(makeFile(server.folder("b/y"), "22"));
  CRecordingFeedback feedback;
  auto fs = ftpOn(server, &feedback);
  SNode node;
  bool exists = false;
  EErrorCode status;
  fs->statNode(server.url("a/x").c_str(), node, exists, status);
  ASSERT_TRUE(exists);
  fs->statNode(server.url("b/y").c_str(), node, exists, status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  EXPECT_TRUE(exists);
  EXPECT_EQ(node.size, 2);
  EXPECT_TRUE(anyMessageHas(feedback,
                            "Connection closed due to network problem ftp server ask reconnect, response Timeout. "
                            "(421), will reconnect (retry immediately)"));
  EXPECT_EQ(server.count("USER "), 2);
  // The whole cache went with the retry: "a" is listed again.
  fs->statNode(server.url("a/x").c_str(), node, exists, status);
  EXPECT_TRUE(exists);
  // The four are: "a", then "b" answered 421, then "b" on the new session, then "a" again because
  // its record was dropped.
  EXPECT_EQ(server.count("LIST"), 4);
}

TEST(FtpStandIn, LoginVariants) {
  const struct {
    const char* what;
    std::vector<std::string> options;
    const char* failure;   // "" for a login that succeeds
    int passes;            // PASS commands sent
    const char* logLine;   // a feedback line expected ("" for none)
  } cases[] = {
      {"USER answered 230", {"--user-230"}, "", 0, "Logged in without a password."},
      {"SYST answered 500", {"--reply", "SYST|0|500|Unknown command."}, "", 1, ""},
      {"multi-line greeting", {"--greeting", "220-Welcome\n220-to the stand-in\n220 Ready."}, "", 1, "successful (Ready.)"},
      {"greeting 421", {"--greeting", "421 Too busy."}, "cannot login to server Too busy. (421)", 0, ""},
      {"TYPE refused", {"--reply", "TYPE|0|504|Not here."}, "cannot set file type, Not here. (504)", 1, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CFtpStandIn server(c.options);
    FTP_START_OR_SKIP(server);
    CRecordingFeedback feedback;
    auto fs = ftpOn(server, &feedback);
    // No file "x" is made, so a successful login shows in the status alone and exists is not
    // looked at.
    const SStat x = statOf(*fs, server.url("x"));
    if (*c.failure) {
      EXPECT_TRUE(x.status.isFailure());
      EXPECT_NE(text(x.status.m_message).find(c.failure), std::string::npos) << x.status.m_message.c_str();
    } else {
      EXPECT_TRUE(x.status.isSuccess()) << x.status.m_message.c_str();
    }
    EXPECT_EQ(server.count("PASS"), c.passes);
    if (*c.logLine) {
      EXPECT_TRUE(anyMessageHas(feedback, c.logLine));
    }
    // The greeting of several lines is the reason for this check: server text put into a message
    // must not break it into more than one line.
    for (const auto& message : feedback.messages())
      EXPECT_EQ(message.second.find_first_of("\r\n"), std::string::npos) << message.second;
  }
}

TEST(FtpStandIn, RefusedEpsvAndListOptionSwitchForGood) {
  const struct {
    const char* what;
    std::vector<std::string> options;
    const char* refusedCommand;  // counted once
    const char* afterwards;      // counted on both listings
  } cases[] = {
      {"EPSV 500", {"--reply", "EPSV|0|500|Unknown command."}, "EPSV", "PASV"},
      {"EPSV 502", {"--reply", "EPSV|0|502|Not implemented."}, "EPSV", "PASV"},
      {"LIST -la 501", {"--reply", "LIST -la|0|501|Bad option."}, "LIST -la", "LIST"},
      {"LIST -la 500", {"--reply", "LIST -la|0|500|Unknown option."}, "LIST -la", "LIST"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CFtpStandIn server(c.options);
    FTP_START_OR_SKIP(server);
    ASSERT_TRUE(makeFile(server.folder("x"), "1"));
    ASSERT_TRUE(makeFolder(server.folder("a")));
    ASSERT_TRUE(makeFile(server.folder("a/y"), "22"));
    auto fs = ftpOn(server, nullptr);
    // The two stats need two listings, of the storage folder and of "a". The first meets the
    // refusal and repeats the step with the fallback; the second has to use the fallback at once.
    EXPECT_TRUE(statOf(*fs, server.url("x")).exists);
    EXPECT_TRUE(statOf(*fs, server.url("a/y")).exists);
    EXPECT_EQ(server.count(c.refusedCommand), 1);
    std::vector<std::string> commands = server.commands();
    // Whole commands are compared here because server.count goes by the beginning of the command
    // and would count "LIST -la" as "LIST" too.
    EXPECT_EQ(std::count(commands.begin(), commands.end(), std::string(c.afterwards)), 2);
    // A refused command leaves the session usable, so switching to the fallback must not cost a
    // new login.
    EXPECT_EQ(server.count("USER"), 1);
  }
}

TEST(FtpStandIn, ListOptionAnswered421IsAReconnect) {
  CFtpStandIn server({"--reply", "LIST -la|1|421|Closing."});
  FTP_START_OR_SKIP(server);
  ASSERT_TRUE(makeFile(server.folder("x"), "1"));
  auto fs = ftpOn(server, nullptr);
  EXPECT_TRUE(statOf(*fs, server.url("x")).exists);
  // A 421 says that the server is closing the connection, not that it dislikes the option. "LIST
  // -la" is therefore sent again after the new login, and the fallback to plain LIST is not taken.
  EXPECT_EQ(server.count("LIST -la"), 2);
  EXPECT_EQ(server.count("USER"), 2);
}

TEST(FtpStandIn, ListingsInOtherLayouts) {
  // The VMS row shows what is cut from a name: ".DIR" marks a folder and ";1" is a version, so
  // "CORE.DIR;1" becomes "CORE", and a folder's size is 0 whatever the listing says. In the EPLF
  // row, "r" marks a file, "s10376" gives its size and the name begins after the tab.
  const struct {
    const char* what;
    const char* listing;
    const char* name;
    ENodeType type;
    int64_t size;
  } cases[] = {
      {"ms-dos", "04-27-00  12:05AM       <DIR>          licensed\r\n04-14-99  12:05PM  778 readme.txt\r\n",
       "readme.txt", node_file, 778},
      {"vms", "CORE.DIR;1      1  8-SEP-1996 16:09 [ANONYMOUS] (RWE,RWE,,)\r\n", "CORE", node_folder, 0},
      {"eplf", "+i8388621.44468,m839956783,r,s10376,\tRFCEPLF\r\n", "RFCEPLF", node_file, 10376},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::CTempFolder folder;
    ASSERT_TRUE(testsupport::writeFileBytes(folder.sub("listing"), c.listing));
    CFtpStandIn server({"--listing", folder.sub("listing")});
    FTP_START_OR_SKIP(server);
    auto fs = ftpOn(server, nullptr);
    const SStat item = statOf(*fs, server.url(c.name));
    ASSERT_TRUE(item.status.isSuccess()) << item.status.m_message.c_str();
    EXPECT_TRUE(item.exists);
    EXPECT_EQ(item.node.type, c.type);
    EXPECT_EQ(item.node.size, c.size);
  }
}

TEST(FtpStandIn, ConnectionCutMidListingLeavesTheFolderUnlisted) {
  CFtpStandIn server({"--drop-mid-listing"});
  FTP_START_OR_SKIP(server);
  for (int i = 0; i < 40; ++i) ASSERT_TRUE(makeFile(server.folder("file" + std::to_string(i)), "1"));
  testsupport::CRecordedSleeps sleeps;
  CRecordingFeedback feedback;
  auto fs = ftpOn(server, &feedback);
  // A lost connection each time: repeated until the attempts run out, never a half listing.
  const SStat cut = statOf(*fs, server.url("file1"));
  EXPECT_TRUE(cut.status.isFailure());
  // The flag tells callers further up that the attempts are used up and that they should not start
  // another round.
  EXPECT_TRUE(cut.status.m_bNoRetry);
  EXPECT_NE(text(cut.status.m_message).find("ftp server closed the connection"), std::string::npos)
      << cut.status.m_message.c_str();
  EXPECT_TRUE(anyMessageHas(feedback, "will NOT reconnect"));
  // Not listed: the next stat lists again.
  const int listings = server.count("LIST");
  statOf(*fs, server.url("file1"));
  // Only an increase is asked for, because the second stat is cut off and repeated as well, and
  // the number of its attempts is not what this test is about.
  EXPECT_GT(server.count("LIST"), listings);
}

TEST(FtpStandIn, ListingAboveTheCapFails) {
  CFtpStandIn server;
  FTP_START_OR_SKIP(server);
  for (int i = 0; i < 40; ++i) ASSERT_TRUE(makeFile(server.folder("file" + std::to_string(i)), "1"));
  auto fs = ftpOn(server, nullptr);
  // Forty lines of a long listing, each well above 25 bytes, exceed 1000 bytes, so the limit is
  // passed while the listing is being read.
  fs->m_maxListingBytes = 1000;
  const SStat capped = statOf(*fs, server.url("file1"));
  EXPECT_TRUE(capped.status.isFailure());
  EXPECT_NE(text(capped.status.m_message).find("is longer than 1000 bytes"), std::string::npos)
      << capped.status.m_message.c_str();
  // The connection was given back; the next operation works on a new one.
  fs->m_maxListingBytes = 1 << 20;
  // The larger limit alone would not be enough: the rest of the oversized listing must not be
  // taken for the answer to this stat, and the failed attempt must not have stored a partial
  // folder.
  EXPECT_TRUE(statOf(*fs, server.url("file1")).exists);
}

}  // namespace
