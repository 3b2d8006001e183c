// The protocol client file system against the real wardend under its keep-alive supervisor: the local
// file system's refusals carried out for a thread of "nobody", and copies that survive a kill -9 of
// wardend (or fail clearly when nobody brings it back).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <thread>
#include <vector>

#include "daemon/CServerSessings.h"
#include "filesystem/CLocalFileSystem.h"
#include "filesystem/CLocalServerSettings.h"
#include "filesystem/CUnixFileSystem.h"
#include "filesystem/filecopy.h"
#include "foundation/crypto.h"
#include "platform/paths.h"
#include "protocol/CZvfFileSystem.h"
#include "tests/support/BuildPaths.h"
#include "tests/support/NobodyThread.h"
#include "tests/support/RecordedSleeps.h"
#include "tests/support/RecordingFeedback.h"
#include "tests/support/SupervisedWardend.h"
#include "tests/support/TempFolder.h"

namespace {

// Kills a running wardend in the middle of large copies and checks what the copying side reports
// and leaves on disk. The fixture first writes the credentials and server settings, then starts
// the supervisor and publishes the port. killDuring runs a copy on a worker thread while the test
// thread watches the destination grow and sends the signals. The tests then judge the outcome by
// the copy's status, the texts its feedback recorded, and the size or digest of the target file.
// One further test needs no kill and reads, lists and writes from a thread of "nobody".
const std::string kSupervisor = testsupport::toolPath("supervisor");
const char* const kUser = "kill tester";
const char* const kPassword = "kill password";
// 256 MiB, eight times the 32 MiB at which killDuring strikes, so about 224 MiB are still to be
// copied when the signal is sent.
constexpr int64_t kLargeSize = 256ll << 20;

// The server settings hold passwords in this form, while the clients are set up with the plain
// text.
TString digestOf(const TString& text) {
  TString digest;
  EErrorCode status;
  sha256Buffer(text.data(), static_cast<uint32_t>(text.length()), digest, status);
  return digest;
}

// SHA-256 of a file, read in pieces (empty when it cannot be read).
std::string fileDigest(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return "";
  SSha256Context* context = nullptr;
  EErrorCode status;
  sha256Init(context, status);
  std::vector<char> buffer(1 << 20);
  for (ssize_t n; (n = read(fd, buffer.data(), buffer.size())) > 0;)
    sha256Update(context, buffer.data(), static_cast<int32_t>(n), status);
  close(fd);
  unsigned char digest[32];
  sha256Final(context, digest, status);
  sha256Free(context);
  // The explicit length keeps zero bytes inside the raw digest from cutting the string short.
  return status.isSuccess() ? std::string(reinterpret_cast<char*>(digest), 32) : "";
}

// A missing file gives -1, which is below every threshold, so a destination not created yet simply
// counts as too small.
int64_t fileSize(const std::string& path) {
  struct stat st = {};
  return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

// A file of `size` bytes that are not all alike.
bool writeLargeFile(const std::string& path, int64_t size) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return false;
  std::vector<char> block(1 << 20);
  // Whole blocks of 1 MiB are written, so a size that is no multiple of it would be rounded up;
  // 256 MiB takes exactly 256 blocks.
  for (int64_t done = 0; done < size; done += static_cast<int64_t>(block.size())) {
    // Only the low byte is kept and i is a multiple of 4096, so i adds nothing and every marked
    // byte holds the block's number: block 3 gets 3 at offsets 0, 4096, 8192 and so on. With 256
    // blocks no two are alike, so a block lost or put in the wrong place changes the file's
    // digest.
    for (size_t i = 0; i < block.size(); i += 4096) block[i] = static_cast<char>((done >> 20) + i);
    if (write(fd, block.data(), block.size()) != static_cast<ssize_t>(block.size())) {
      close(fd);
      return false;
    }
  }
  return close(fd) == 0;
}

// The application's home with its "local.server" (owned by nobody), and wardend under the supervisor
// knowing that user (handed over by nobody) and a user for the key road, remote access on. This
// process's TESSALY_PORT_5642 names wardend's port while the fixture lives.
class SupervisedZvf : public ::testing::Test {
 protected:
  // The order matters: the credentials are saved before their digest goes into the server
  // settings, and those are saved before wardend is started.
  void SetUp() override {
    CLocalServerSettings local;
    EErrorCode status;
    local.save(status);
    ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
    const std::string credentials = platform::resolveFixedPath(kLocalServerLocation);
    ASSERT_EQ(chown(credentials.c_str(), testsupport::kNobodyId, testsupport::kNobodyId), 0);
    const std::string home = platform::homeFolder();
    // Climbs from the credentials' folder up to the home itself, so that "nobody" can pass through
    // each level. With home /h and credentials in /h/a/b it changes /h/a/b, /h/a and /h, and stops
    // when the path gets shorter than /h.
    for (std::string folder = credentials.substr(0, credentials.rfind('/')); folder.size() >= home.size();
         folder = folder.substr(0, folder.rfind('/')))
      ASSERT_EQ(chmod(folder.c_str(), 0755), 0) << folder;
    ASSERT_EQ(chmod(m_work.path().c_str(), 0755), 0);

    const std::string settingsPath = m_supervised.process().fixedPath("/Users/Shared/tessaly/server.settings");
    ASSERT_EQ(system(("mkdir -p '" + settingsPath.substr(0, settingsPath.rfind('/')) + "'").c_str()), 0);
    CUnixFileSystem fs;
    CServerSessings stored(TString(settingsPath.c_str()), &fs, nullptr, nullptr);
    // The same user name and password that local.save() stored on the client side; without this
    // entry the two sides would not match.
    stored.m_users[local.m_userName] = digestOf(local.m_password);
    stored.m_users[kUser] = digestOf(kPassword);
    stored.m_bremoteAccess = true;
    stored.m_userOwners[local.m_userName] = std::to_string(testsupport::kNobodyId).c_str();
    stored.save(status);
    ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();

    ASSERT_TRUE(m_supervised.install(testsupport::wardendProgram()));
    ASSERT_TRUE(m_supervised.start()) << m_supervised.process().log();
    // The old value is copied because the pointer from getenv may no longer hold after setenv, and
    // the flag tells a variable that was unset from one that was empty.
    const char* old = getenv("TESSALY_PORT_5642");
    m_hadPort = old != nullptr;
    if (old) m_oldPort = old;
    setenv("TESSALY_PORT_5642", std::to_string(m_supervised.process().commandPort()).c_str(), 1);
  }
  void TearDown() override {
    if (m_hadPort)
      setenv("TESSALY_PORT_5642", m_oldPort.c_str(), 1);
    else
      unsetenv("TESSALY_PORT_5642");
  }

  // Stays 0 when readState fills in no child, which is why killDuring checks the pid before using
  // it.
  pid_t wardendPid() {
    pid_t supervisor = 0, child = 0;
    m_supervised.readState(supervisor, child);
    return child;
  }

  // Runs `copy` on a thread of its own (as nobody when asked) and, once `destination` holds more than
  // 32 MiB, kills wardend with SIGKILL (and first the supervisor, when `stopSupervisor`). Answers
  // whether the kill happened during the copy.
  bool killDuring(const std::function<void()>& copy, const std::string& destination, bool asNobody,
                  bool stopSupervisor) {
    // Written by the worker and read by the polling thread, hence atomic.
    std::atomic<bool> finished{false};
    std::thread worker([&] {
      if (asNobody)
        testsupport::runAsNobody(copy);
      else
        copy();
      finished = true;
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    // Ends on whichever comes first: the copy is over, the destination has reached 32 MiB, or 120
    // seconds have passed.
    while (!finished && fileSize(destination) < (32 << 20) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // The loop does not tell why it ended, so both conditions are looked at again; after a timeout
    // with a small file this is false and wardend is left alone.
    bool during = !finished && fileSize(destination) >= (32 << 20);
    const pid_t daemon = wardendPid();
    // The supervisor has to go first, or it could start a new wardend between the two signals.
    if (stopSupervisor) m_supervised.process().signal(SIGKILL);
    // A pid of 0 must not reach kill(), which would then signal the test's own process group.
    if (during && daemon > 0) kill(daemon, SIGKILL);
    // Joined on every path, because the copy refers to the caller's status and feedback, which may
    // be read only once the worker is done.
    worker.join();
    return during;
  }

  testsupport::CRedirectedSystem m_application;
  testsupport::CSupervisedWardend m_supervised{kSupervisor};
  testsupport::CTempFolder m_work;
  std::string m_oldPort;
  bool m_hadPort = false;
};

// The kill may hit the client while it sends or while it waits for an answer, so either reason
// counts. The prefix must stand at the very start of the text.
bool mentionsLostConnection(const std::vector<std::string>& texts) {
  return std::any_of(texts.begin(), texts.end(), [](const std::string& t) {
    return t.rfind("connection closed, reason ", 0) == 0 &&
           (t.find("cannot receive command: ") != std::string::npos || t.find("cannot send command: ") != std::string::npos);
  });
}

}  // namespace

TEST_F(SupervisedZvf, NobodyReadsListsAndWritesWhatOnlyRootMayThroughWardend) {
  ASSERT_TRUE(testsupport::writeFileBytes(m_work.sub("secret"), "only root reads this"));
  ASSERT_EQ(chmod(m_work.sub("secret").c_str(), 0600), 0);
  ASSERT_EQ(mkdir(m_work.sub("private").c_str(), 0700), 0);
  for (const char* name : {"one", "two"}) ASSERT_TRUE(testsupport::writeFileBytes(m_work.sub("private/") + name, name));
  // Mode 0755 lets "nobody" enter this folder but not create anything in it, so a file appearing
  // there must have been made by wardend.
  ASSERT_EQ(mkdir(m_work.sub("root owned").c_str(), 0755), 0);

  CLocalFileSystem localFs(new CZvfFileSystem());
  localFs.setup(CStorageLocation(m_work.path().c_str()), "", "");
  std::string read, failure;
  std::vector<std::string> names;
  // Each step runs only while s is a success, so the first failure ends the chain and its message
  // is the one kept in `failure`.
  const bool ran = testsupport::runAsNobody([&] {
    EErrorCode s;
    int32_t handle = -1;
    localFs.openFile(TString(m_work.sub("secret").c_str()), true, false, false, false, -1, handle, s);
    TString data;
    bool end = false;
    if (s.isSuccess()) localFs.readFile(handle, 100, data, end, s);
    if (s.isSuccess()) localFs.closeFile(handle, false, s);
    read = data.c_str();
    int32_t folder = -1;
    if (s.isSuccess()) localFs.openFolder(TString(m_work.sub("private").c_str()), folder, s);
    // The listing arrives in portions of up to 100 names, gathered until the file system says it
    // is finished.
    for (bool finished = false; s.isSuccess() && !finished;) {
      list<TString> some;
      localFs.listFolder(folder, 100, some, finished, s);
      for (const TString& name : some) names.push_back(name.c_str());
    }
    if (s.isSuccess()) localFs.closeFolder(folder, s);
    if (s.isSuccess())
      localFs.openFile(TString(m_work.sub("root owned/written").c_str()), false, true, false, false, 0, handle, s);
    if (s.isSuccess()) localFs.writeFile(handle, "by nobody, through wardend", s);
    if (s.isSuccess()) localFs.closeFile(handle, true, s);
    failure = s.m_message.c_str();
    // A separate status, so that cleaning up this thread cannot change the result already taken.
    EErrorCode ignored;
    localFs.destroyThread(ignored);
  });
  if (!ran) GTEST_SKIP() << "cannot run a thread as nobody";
  EXPECT_EQ(failure, "");
  EXPECT_EQ(read, "only root reads this");
  std::sort(names.begin(), names.end());
  // The entries for the folder itself and its parent are dropped, and the names sorted, so the
  // check depends neither on them nor on the listing's order.
  names.erase(std::remove_if(names.begin(), names.end(), [](const std::string& n) { return n == "." || n == ".."; }),
              names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"one", "two"}));
  std::string written;
  EXPECT_TRUE(testsupport::readFileBytes(m_work.sub("root owned/written"), written));
  EXPECT_EQ(written, "by nobody, through wardend");
  EErrorCode ignored;
  localFs.destroy(ignored);
}

TEST_F(SupervisedZvf, CopiesSurviveAKilledWardendThatTheSupervisorBringsBack) {
  const std::string source = m_work.sub("large");
  ASSERT_TRUE(writeLargeFile(source, kLargeSize));
  const std::string sourceDigest = fileDigest(source);
  ASSERT_EQ(mkdir(m_work.sub("root owned").c_str(), 0755), 0);

  struct SCase {
    const char* what;
    bool remote;  // to "zvf://127.0.0.2:<port>/..." by key; else through the local file system as nobody
  } cases[] = {{"zvf storage", true}, {"local file system", false}};
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case needs a target name of its own: killDuring watches the target's size, and a
    // finished copy from the case before would already be past 32 MiB.
    const std::string target = m_work.sub(std::string("root owned/") + (c.remote ? "remote copy" : "local copy"));
    CUnixFileSystem plain;
    CZvfFileSystem remote;
    CLocalFileSystem local(new CZvfFileSystem());
    // The remote case reads the source directly and only writes through wardend; in the other case
    // one local file system is both source and target.
    CBaseFileSystem* from = c.remote ? static_cast<CBaseFileSystem*>(&plain) : &local;
    CBaseFileSystem* to = c.remote ? static_cast<CBaseFileSystem*>(&remote) : &local;
    const std::string server = "127.0.0.2:" + std::to_string(m_supervised.process().commandPort());
    if (c.remote)
      remote.setup(CStorageLocation(("zvf://" + server + "/").c_str()), kUser, kPassword);
    else
      local.setup(CStorageLocation(m_work.path().c_str()), "", "");
    // The target path brings its own leading slash, so none is added after the port here, unlike
    // in the setup above.
    const TString targetPath = c.remote ? TString(("zvf://" + server + target).c_str()) : TString(target.c_str());
    testsupport::CRecordingFeedback feedback;
    EErrorCode status;
    const bool during = killDuring(
        [&] {
          copyFileBetween(from, to, TString(source.c_str()), targetPath,
                          {.m_overwrite = true, .m_feedback = &feedback}, status);
          EErrorCode ignored;
          // Called on the copying thread itself, since it cleans up for the thread that calls it.
          to->destroyThread(ignored);
        },
        target, !c.remote, false);
    // Without a kill the checks below would prove nothing. The skip leaves the whole test body, so
    // a later case does not run either.
    if (!during) GTEST_SKIP() << "the copy ended before wardend could be killed";
    EXPECT_TRUE(status.isSuccess()) << status.m_message.c_str();
    // Success alone could also come from a copy that was never disturbed; the recorded text shows
    // that the connection really broke.
    EXPECT_TRUE(mentionsLostConnection(feedback.texts())) << ::testing::PrintToString(feedback.texts());
    EXPECT_EQ(fileDigest(target), sourceDigest);
    // Wardend has to be running again before the next case, which copies through it and kills it
    // once more.
    EXPECT_GT(m_supervised.waitForWardend(0, 10), 0);
    EErrorCode ignored;
    to->destroy(ignored);
  }
}

TEST_F(SupervisedZvf, WithoutTheSupervisorACopyFailsClearlyAndLeavesNoCompleteFile) {
  const std::string source = m_work.sub("large");
  ASSERT_TRUE(writeLargeFile(source, kLargeSize));
  const std::string target = m_work.sub("remote copy");
  const std::string server = "127.0.0.2:" + std::to_string(m_supervised.process().commandPort());
  CUnixFileSystem plain;
  CZvfFileSystem remote;
  remote.setup(CStorageLocation(("zvf://" + server + "/").c_str()), kUser, kPassword);
  // The policy's waits between attempts are only recorded.
  testsupport::CRecordedSleeps sleeps;
  testsupport::CRecordingFeedback feedback;
  EErrorCode status;
  // The last argument kills the supervisor too, so the reconnect attempts find no new wardend.
  const bool during = killDuring(
      [&] {
        copyFileBetween(&plain, &remote, TString(source.c_str()), TString(("zvf://" + server + target).c_str()),
                        {.m_overwrite = true, .m_feedback = &feedback}, status);
        EErrorCode ignored;
        remote.destroyThread(ignored);
      },
      target, false, true);
  if (!during) GTEST_SKIP() << "the copy ended before wardend could be killed";
  EXPECT_TRUE(status.isFailure());
  EXPECT_TRUE(status.m_bNetwork);
  // The message has to show that the copy tried to reconnect before it gave up.
  EXPECT_NE(std::string(status.m_message.c_str()).find("reconnect attempt "), std::string::npos)
      << status.m_message.c_str();
  EXPECT_TRUE(mentionsLostConnection(feedback.texts())) << ::testing::PrintToString(feedback.texts());
  // A partial target may remain, just not one of full size; a missing file passes as well, being
  // -1.
  EXPECT_LT(fileSize(target), kLargeSize);
  EErrorCode ignored;
  remote.destroy(ignored);
}
