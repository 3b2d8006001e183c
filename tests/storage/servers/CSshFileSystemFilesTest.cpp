// The SFTP storage's files on a real OpenSSH (and the scripted server where OpenSSH never answers so):
// open modes, reads and writes, handles of other threads, the clean-up of left handles, the retry
// rule, the append probe and the readiness check.
#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/storage/servers/SftpFixture.h"
#include "tests/support/RecordedSleeps.h"
#include "tests/support/SshStandIn.h"
#include "tests/support/SystemTools.h"
#include "tests/support/TimeLimits.h"

namespace {

bool contains(const EErrorCode& status, const std::string& part) { return text(status).find(part) != std::string::npos; }

std::string localBytes(const std::string& path) {
  std::string bytes;
  testsupport::readFileBytes(path, bytes);
  return bytes;
}

// Writes `bytes` into `path` through the storage (created or truncated).
void store(CSshFileSystem& fs, const TString& path, const std::string& bytes, EErrorCode& status) {
  int32_t handle = -1;
  fs.openFile(path, false, true, false, false, -1, handle, status);
  if (status.isFailure()) return;
  fs.writeFile(handle, TString::fromBytes(bytes.data(), static_cast<int32_t>(bytes.size())), status);
  EErrorCode closed;
  fs.closeFile(handle, false, closed);
  if (status.isSuccess()) status = closed;
}

using CSshFilesTest = SftpTest;

TEST_F(CSshFilesTest, OpenModesReadsAndWrites) {
  CSshFileSystem fs;
  setUpFileSystem(fs);
  ASSERT_TRUE(putFile("four", "abcd"));
  ASSERT_TRUE(putFile("long", std::string(200, '.')));
  EErrorCode status;
  int32_t handle = -1;

  // Reading ignores overwrite and append; past the end the read is short and says so, twice; a read
  // of nothing is no end.
  fs.openFile(url("four"), true, true, true, false, -1, handle, status);
  ASSERT_TRUE(status.isSuccess()) << text(status);
  TString data;
  bool end = false;
  fs.readFile(handle, 10, data, end, status);
  EXPECT_TRUE(status.isSuccess() && end) << text(status);
  EXPECT_EQ(data, "abcd");
  fs.readFile(handle, 10, data, end, status);
  EXPECT_TRUE(status.isSuccess() && end && data.isEmpty()) << text(status);
  fs.readFile(handle, 0, data, end, status);
  EXPECT_TRUE(status.isSuccess() && !end && data.isEmpty()) << text(status);
  fs.seekFile(handle, 2, status);
  fs.readFile(handle, 2, data, end, status);
  EXPECT_EQ(data, "cd");
  fs.closeFile(handle, false, status);
  EXPECT_TRUE(status.isSuccess()) << text(status);
  EXPECT_EQ(localBytes(local("four")), "abcd");

  // Appending continues at the start position without truncating; -1 starts at 0.
  fs.openFile(url("long"), false, false, true, false, 100, handle, status);
  fs.writeFile(handle, TString("XY"), status);
  fs.closeFile(handle, false, status);
  fs.openFile(url("long"), false, false, true, false, -1, handle, status);
  fs.writeFile(handle, TString("Z"), status);
  fs.closeFile(handle, false, status);
  EXPECT_TRUE(status.isSuccess()) << text(status);
  EXPECT_EQ(localBytes(local("long")), "Z" + std::string(99, '.') + "XY" + std::string(98, '.'));

  // Overwriting truncates; a new file gets mode 0644.
  store(fs, url("long"), "new", status);
  EXPECT_EQ(localBytes(local("long")), "new");
  store(fs, url("fresh"), "", status);
  struct stat info;
  ASSERT_EQ(::stat(local("fresh").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0644u);

  // A new file is created exclusively: an existing one fails with the server's status.
  fs.openFile(url("four"), false, false, false, false, -1, handle, status);
  EXPECT_EQ(text(status), "cannot open file " + std::string(url("four").c_str()) + " (operation failure (error -31))");
  EXPECT_FALSE(status.m_bNetwork);
  fs.destroy(status);
}

// A few megabytes up and back: every call libssh2 answers EAGAIN waits on the socket before it is
// repeated, so a transfer never spins through receives that find nothing.
TEST_F(CSshFilesTest, TransfersWaitOnTheSocketInsteadOfSpinning) {
  CSshFileSystem fs;
  setUpFileSystem(fs);
  EErrorCode status;
  std::string bytes(4 << 20, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 7919) >> 5);
  const int32_t piece = 256 << 10;

  const SSshSocketCounts before = sshSocketCounts();
  int32_t handle = -1;
  fs.openFile(url("big"), false, true, false, false, -1, handle, status);
  ASSERT_TRUE(status.isSuccess()) << text(status);
  for (size_t at = 0; at < bytes.size() && status.isSuccess(); at += piece)
    fs.writeFile(handle, TString::fromBytes(bytes.data() + at, piece), status);
  EErrorCode closed;
  fs.closeFile(handle, false, closed);
  ASSERT_TRUE(status.isSuccess() && closed.isSuccess()) << text(status) << " / " << text(closed);
  ASSERT_EQ(localBytes(local("big")), bytes);

  fs.openFile(url("big"), true, false, false, false, -1, handle, status);
  ASSERT_TRUE(status.isSuccess()) << text(status);
  std::string back;
  bool end = false;
  while (!end && status.isSuccess()) {
    TString data;
    fs.readFile(handle, piece, data, end, status);
    back.append(data.data(), static_cast<size_t>(data.length()));
  }
  fs.closeFile(handle, false, closed);
  ASSERT_TRUE(status.isSuccess() && closed.isSuccess()) << text(status) << " / " << text(closed);
  EXPECT_TRUE(back == bytes) << "read back " << back.size() << " bytes of " << bytes.size();
  const SSshSocketCounts after = sshSocketCounts();
  const int64_t empty = after.m_emptyReceives - before.m_emptyReceives;
  const int64_t waits = after.m_waits - before.m_waits;
  const int64_t undirected = after.m_undirected - before.m_undirected;
  // libssh2 drains the connection until a receive finds nothing at each call, so every call costs a
  // few empty receives; a call is repeated only after a wait, so the calls are the packets moved
  // plus the waits. A loop that repeated calls without waiting would make thousands more.
  const int64_t packets = static_cast<int64_t>(2 * bytes.size() / 30000);
  EXPECT_LE(empty, 8 * (packets + waits))
      << "empty receives " << empty << ", waits " << waits << " (" << undirected
      << " without a direction named), for about " << packets << " packets";
  fs.destroy(status);
}

// Status texts OpenSSH never sends, from the scripted server.
TEST_F(CSshFilesTest, StatusTextsOfTheServer) {
  testsupport::CSshStandIn server;
  CSshFileSystem fs;
  if (!startStandIn(server, fs)) GTEST_SKIP() << m_why;
  const struct {
    const char* name;
    const char* description;
  } cases[] = {
      {"exists11", "(file already exists (error -31))"},
      {"status30", "(unknown error code -31 (error -31))"},
  };
  for (const auto& c : cases) {
    EErrorCode status;
    int32_t handle = -1;
    const TString path = standInUrl(server, c.name);
    fs.openFile(path, false, false, false, false, -1, handle, status);
    EXPECT_EQ(text(status), "cannot open file " + std::string(path.c_str()) + " " + c.description);
  }
  EErrorCode status;
  fs.destroy(status);
}

// closeHandles closes files before folders, each on its owner's session; a close that fails leaves a
// note and the number goes all the same. Another thread's use of a handle is refused without traffic.
class CClosingRecorder : public CSshFileSystem {
 public:
  void closeFile(const int32_t& handle, bool sync, EErrorCode& status) override {
    m_closed.push_back("file " + std::to_string(handle));
    CSshFileSystem::closeFile(handle, sync, status);
  }
  void closeFolder(const int32_t& handle, EErrorCode& status) override {
    m_closed.push_back("folder " + std::to_string(handle));
    CSshFileSystem::closeFolder(handle, status);
  }
  std::vector<std::string> m_closed;
};

TEST_F(CSshFilesTest, LeftHandlesAreClosedFilesFirst) {
  CClosingRecorder fs;
  setUpFileSystem(fs);
  EErrorCode status;
  auto openAll = [&](int files, int folders) {
    for (int i = 0; i < files; ++i) {
      int32_t handle = -1;
      fs.openFile(url("f" + std::to_string(i)), false, true, false, false, -1, handle, status);
      ASSERT_TRUE(status.isSuccess()) << text(status);
    }
    for (int i = 0; i < folders; ++i) {
      int32_t handle = -1;
      fs.openFolder(url(), handle, status);
      ASSERT_TRUE(status.isSuccess()) << text(status);
    }
  };
  openAll(3, 2);

  // Another thread: refused with the operation's context, nothing sent (it has no session).
  std::thread other([&] {
    EErrorCode mine;
    TString data;
    bool end = false;
    fs.readFile(0, 10, data, end, mine);
    EXPECT_EQ(text(mine), "cannot read ssh file, handle 0 was opened by another thread");
    EXPECT_TRUE(mine.m_bNoRetry);
    fs.writeFile(0, TString("x"), mine);
    EXPECT_EQ(text(mine), "cannot write ssh file, handle 0 was opened by another thread");
  });
  other.join();
  EXPECT_EQ(fs.connections().sessionCount(), 1);

  EErrorCode closing;
  fs.closeHandles(-1, closing);
  EXPECT_EQ(closing.m_level, 0) << text(closing);
  EXPECT_EQ(fs.m_closed, (std::vector<std::string>{"file 2", "file 1", "file 0", "folder 1", "folder 0"}));
  EXPECT_EQ(fs.openHandleCount(), 0u);

  // A thread that ended without giving its connection back: its handles close on its own session.
  std::thread opener([&] { openAll(1, 1); });
  opener.join();
  EXPECT_EQ(fs.connections().sessionCount(), 2);
  fs.m_closed.clear();
  fs.closeHandles(-1, closing);
  EXPECT_EQ(closing.m_level, 0) << text(closing);
  EXPECT_EQ(fs.m_closed, (std::vector<std::string>{"file 0", "folder 0"}));

  // With the session gone under them every close fails: notes, and the numbers are free again (a
  // folder's failed close frees its number at once: libssh2 has freed the handle).
  openAll(2, 2);
  for (pid_t pid : m_server.sessionProcesses()) ::kill(pid, SIGKILL);
  fs.closeFolder(1, status);
  EXPECT_TRUE(status.m_bNetwork) << text(status);
  EXPECT_EQ(fs.openHandleCount(), 3u);
  fs.m_closed.clear();
  closing.clear();
  fs.closeHandles(-1, closing);
  EXPECT_EQ(closing.m_level, 1) << text(closing);
  EXPECT_EQ(text(closing), "auto close file handle 1 (AND) auto close file handle 0 (AND) auto close folder handle 0");
  EXPECT_EQ(fs.openHandleCount(), 0u);
  fs.destroy(status);
}

// A stop while the server holds its answers back leaves a write and the closes waiting for replies that
// never come: the numbers stay. closeHandles then cuts the session and ends the closes on it, so that
// libssh2 frees the handles and the write still pending (the leak checker finds nothing of them at the
// process's end), and destroy ends the session.
TEST_F(CSshFilesTest, HandlesLeftByAStopAreFreedWhenTheirSessionIsCut) {
  CSshFileSystem fs;
  setUpFileSystem(fs);
  EErrorCode status;
  int32_t file = -1, folder = -1;
  fs.openFile(url("stopped.txt"), false, true, false, false, -1, file, status);
  ASSERT_TRUE(status.isSuccess()) << text(status);
  fs.openFolder(url(), folder, status);
  ASSERT_TRUE(status.isSuccess()) << text(status);
  const testsupport::CSshServer::CHold held(m_server);
  ASSERT_GE(held.held().size(), 2u);  // the listener and the connection's processes
  m_feedback.stopFromQuestion(m_feedback.stopQuestions() + 1);

  fs.writeFile(file, TString("123"), status);
  EXPECT_TRUE(status.isFailure());
  fs.closeFile(file, false, status);
  EXPECT_TRUE(status.isFailure());
  fs.closeFolder(folder, status);
  EXPECT_TRUE(status.isFailure());
  EXPECT_EQ(fs.openHandleCount(), 2u);

  EErrorCode closing;
  fs.closeHandles(-1, closing);
  EXPECT_EQ(text(closing), "auto close file handle 0 (AND) auto close folder handle 0");
  EXPECT_EQ(fs.openHandleCount(), 0u);
  fs.destroy(status);
  m_feedback.stopFromQuestion(0);
  EXPECT_EQ(fs.connections().sessionCount(), 0);
}

// Path operations repeat connection failures on a new connection; an SFTP status stands and drops the
// connection; handle operations repeat nothing; when the attempts run out the connection stays.
TEST_F(CSshFilesTest, RetryRule) {
  testsupport::CRecordedSleeps sleeps;
  CSshFileSystem fs;
  setUpFileSystem(fs);
  EErrorCode status;
  SNode node;
  bool exists = false;

  // Permission denied: not repeated, the connection given back.
  ASSERT_TRUE(testsupport::makeAccountFolder(local("locked")));
  ASSERT_EQ(::chmod(local("locked").c_str(), 0500), 0);
  int32_t handle = -1;
  fs.openFile(url("locked/x"), false, true, false, false, -1, handle, status);
  EXPECT_TRUE(contains(status, "(permission denied (error -31))")) << text(status);
  EXPECT_FALSE(status.m_bNetwork);
  EXPECT_EQ(fs.connections().sessionCount(), 0);
  EXPECT_EQ(countMessages(m_feedback, "will reconnect"), 0);
  EXPECT_TRUE(m_server.waitForLog("Normal Shutdown, Thank you for playing", 1,
                                  static_cast<int>(testsupport::realTimeLimit(5))));

  // The session killed: the stat is repeated at once on a new login.
  fs.statNode(url(), node, exists, status);
  ASSERT_TRUE(status.isSuccess()) << text(status);
  for (pid_t pid : m_server.sessionProcesses()) ::kill(pid, SIGKILL);
  fs.statNode(url(), node, exists, status);
  EXPECT_TRUE(status.isSuccess() && exists) << text(status);
  EXPECT_EQ(countMessages(m_feedback, "Connection closed due to network problem cannot stat node"), 1);
  EXPECT_EQ(countMessages(m_feedback, "will reconnect (retry immediately)"), 1);
  EXPECT_EQ(m_server.countInLog("Accepted password"), 3);

  // A handle's read is not repeated.
  ASSERT_TRUE(putFile("data", "0123456789"));
  fs.openFile(url("data"), true, false, false, false, -1, handle, status);
  ASSERT_TRUE(status.isSuccess()) << text(status);
  for (pid_t pid : m_server.sessionProcesses()) ::kill(pid, SIGKILL);
  TString data;
  bool end = false;
  fs.readFile(handle, 10, data, end, status);
  EXPECT_TRUE(status.m_bNetwork) << text(status);
  EXPECT_EQ(text(status).rfind("cannot read ssh file (", 0), 0u) << text(status);
  EXPECT_EQ(m_server.countInLog("Accepted password"), 3);
  fs.destroyThread(status);

  // Out of attempts (one retry allowed): the no-retry flag, the last line, the connection kept.
  fs.reconnect().disableRetries();
  m_feedback.clear();
  fs.statNode(url(), node, exists, status);
  ASSERT_TRUE(status.isSuccess()) << text(status);
  for (pid_t pid : m_server.sessionProcesses()) ::kill(pid, SIGKILL);
  m_server.stop();
  fs.statNode(url(), node, exists, status);
  EXPECT_TRUE(status.m_bNetwork && status.m_bNoRetry) << text(status);
  EXPECT_EQ(countMessages(m_feedback, "will reconnect (retry immediately)"), 1);
  EXPECT_EQ(countMessages(m_feedback, "will NOT reconnect"), 1);
  EXPECT_EQ(sleeps.totalSeconds(), 0);
  fs.destroy(status);
}

// The append probe: in the location or its nearest existing folder, a file of its own that it deletes;
// a server that cannot continue a file turns the capability word.
TEST_F(CSshFilesTest, AppendProbe) {
  ASSERT_TRUE(testsupport::makeAccountFolder(local("myTest")));
  ASSERT_TRUE(putFile("myTest/keep", "user's"));
  {
    CSshFileSystem fs;
    setUpFileSystem(fs, true);
    // A location whose folders do not exist yet: the probe works in the storage folder.
    fs.setup(CStorageLocation(url("not/yet")), fs.user(), fs.password());
    EErrorCode status;
    SNode node;
    bool exists = true;
    fs.statNode(url("not/yet"), node, exists, status);
    EXPECT_TRUE(status.isSuccess() && !exists) << text(status);
    EXPECT_EQ(countMessages(m_feedback, "ftps server support append mode"), 1);
    EXPECT_EQ(fs.capabilities(), 0x100408u);
    std::string listing;
    testsupport::runToolOutput({"ls", "-A", m_folder}, listing);
    EXPECT_EQ(listing, "myTest\n");
    EXPECT_EQ(localBytes(local("myTest/keep")), "user's");
    fs.destroy(status);
  }

  testsupport::CSshStandIn server;
  CSshFileSystem fs;
  if (!startStandIn(server, fs, {"--no-append"}, true)) GTEST_SKIP() << m_why;
  EErrorCode status;
  SNode node;
  bool exists = false;
  fs.statNode(standInUrl(server), node, exists, status);
  EXPECT_TRUE(status.isSuccess()) << text(status);
  EXPECT_EQ(countMessages(m_feedback, "ftps server does NOT support append mode"), 1);
  EXPECT_TRUE(server.waitForLog("open without truncation refused", 1, static_cast<int>(testsupport::realTimeLimit(5))));
  EXPECT_EQ(fs.capabilities(), 0x1004E8u);
  std::string listing;
  testsupport::runToolOutput({"ls", "-A", server.root()}, listing);
  EXPECT_EQ(listing, "");
  fs.destroy(status);
  EXPECT_EQ(fs.capabilities(), 0x100408u);

  // The same storage set up again in this run takes the verdict without probing: the server is not
  // asked to continue a file again, and the capability word is the probe's.
  std::unique_ptr<CBaseFileSystem> again(fs.clone());
  again->setFeedback(&m_feedback);
  again->statNode(standInUrl(server), node, exists, status);
  EXPECT_TRUE(status.isSuccess()) << text(status);
  EXPECT_EQ(again->capabilities(), 0x1004E8u);
  EXPECT_EQ(countMessages(m_feedback, "append mode"), 2);
  const std::string log = server.log();
  EXPECT_EQ(log.find("open without truncation refused"), log.rfind("open without truncation refused")) << log;
  again->destroy(status);
}

// The readiness check answers at once: pending while it runs, then whether the location exists.
TEST_F(CSshFilesTest, ReadinessCheckRunsInTheBackground) {
  CSshFileSystem fs;
  setUpFileSystem(fs);
  for (const auto& [path, expected] : {std::pair<std::string, bool>{"", true}, {"missing", false}}) {
    SCOPED_TRACE(path);
    EErrorCode status;
    bool ready = !expected;
    fs.ready(url(path), ready, status);
    EXPECT_EQ(status.m_level, EErrorCode::levelPending);
    for (int i = 0; i < 500 && status.m_level == EErrorCode::levelPending; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      fs.ready(url(path), ready, status);
    }
    EXPECT_EQ(status.m_level, 0) << text(status);
    EXPECT_EQ(ready, expected);
  }
  EErrorCode status;
  fs.destroy(status);
}

}  // namespace
