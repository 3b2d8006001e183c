// The protocol client file system against a real wardend (tests/support/DaemonZvfWardend.h), and
// against the fake wardend where the test must hold or shape an answer. Its storage behaviour on both
// roads is the conformance suite's (CZvfFileSystemConformanceTest.cpp); these tests cover what is its
// own: handles per thread and connection, binding to one server, refusals, `ready`, mount points.
#include "protocol/CZvfFileSystem.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <functional>
#include <memory>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "filesystem/CLocalFileSystem.h"
#include "filesystem/CLocalServerSettings.h"
#include "filesystem/createFileSystem.h"
#include "filesystem/flushfiles.h"
#include "foundation/CStorageLocation.h"
#include "foundation/crypto.h"
#include "net/rsakeys.h"
#include "platform/paths.h"
#include "platform/threadid.h"
#include "tests/support/BuildPaths.h"
#include "tests/support/DaemonFakeWardend.h"
#include "tests/support/DaemonZvfWardend.h"
#include "tests/support/NobodyThread.h"
#include "tests/support/RecordingFeedback.h"
#include "tests/support/TStringText.h"
#include "tests/support/TempFolder.h"

using testsupport::CFakeWardend;
using testsupport::CZvfWardend;
using testsupport::text;

namespace {

#define ASSERT_OK(status) ASSERT_TRUE((status).isSuccess()) << (status).m_message.c_str()
#define EXPECT_OK(status) EXPECT_TRUE((status).isSuccess()) << (status).m_message.c_str()

const char* const kUser = CZvfWardend::kUser;
const char* const kPassword = CZvfWardend::kPassword;

std::string randomText(size_t size) {
  std::string bytes(size, '\0');
  EErrorCode status;
  randomBytes(reinterpret_cast<uint8_t*>(bytes.data()), bytes.size(), status);
  return bytes;
}

int countOf(const std::string& haystack, const std::string& needle) {
  int n = 0;
  for (size_t at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + 1)) ++n;
  return n;
}

// A TCP port on 127.0.0.1 where nothing listens.
int closedPort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  return ntohs(address.sin_port);
}

// This process's established TCP connections to the port, from the kernel's table.
int establishedTo(int port) {
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);
  int n = 0;
  char remotePort[8];
  snprintf(remotePort, sizeof remotePort, ":%04X", port);
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, localAddress, remoteAddress, state;
    fields >> slot >> localAddress >> remoteAddress >> state;
    if (state == "01" && remoteAddress.size() > 5 && remoteAddress.substr(remoteAddress.size() - 5) == remotePort) ++n;
  }
  return n;
}

class ZvfFileSystem : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_wardend = new CZvfWardend(testsupport::wardendProgram());
    s_wardend->setLocalUserOwner(testsupport::kNobodyId);
    s_started = s_wardend->start(s_reason);
  }
  static void TearDownTestSuite() {
    delete s_wardend;
    s_wardend = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(s_started) << s_reason; }

  TString local(const std::string& name) const { return TString(m_work.sub(name).c_str()); }
  TString remote(const std::string& name) const { return s_wardend->remoteUrl(m_work.sub(name)); }
  void setupRemote(CZvfFileSystem& fs) const { fs.setup(CStorageLocation(remote("")), kUser, kPassword); }

  static CZvfWardend* s_wardend;
  static bool s_started;
  static std::string s_reason;
  testsupport::CTempFolder m_work;
};

CZvfWardend* ZvfFileSystem::s_wardend = nullptr;
bool ZvfFileSystem::s_started = false;
std::string ZvfFileSystem::s_reason;

// The fake wardend on 127.0.0.2 with a key made once, for answers the real one does not give.
class ZvfFileSystemFake : public ZvfFileSystem {
 protected:
  void SetUp() override {
    ZvfFileSystem::SetUp();
    static TString privateKey, publicKey;
    if (privateKey.isEmpty()) {
      EErrorCode status;
      rsaGeneratePrivateKey(privateKey, publicKey, status);
      ASSERT_OK(status);
    }
    m_fake = std::make_unique<CFakeWardend>("127.0.0.2", kUser, kPassword, privateKey, publicKey);
    m_fs.setup(CStorageLocation(url("/")), kUser, kPassword);
  }
  void TearDown() override {
    EErrorCode ignored;
    m_fs.destroy(ignored);
    m_fake.reset();
  }
  TString url(const std::string& path) const {
    return TString(("zvf://127.0.0.2:" + std::to_string(m_fake->port()) + path).c_str());
  }

  std::unique_ptr<CFakeWardend> m_fake;
  CZvfFileSystem m_fs;
};

}  // namespace

TEST_F(ZvfFileSystem, CopyFileUntilTheEndGivesTheSameBytesAndLongReadsComeBackClamped) {
  const std::string content = randomText(64u << 20);
  ASSERT_TRUE(testsupport::writeFileBytes(m_work.sub("source"), content));
  CZvfFileSystem fs;
  setupRemote(fs);
  EErrorCode status;
  int32_t from = -1, to = -1;

  // One read asks for the whole file: wardend answers with what one frame carries, and no end yet.
  fs.openFile(remote("source"), true, false, false, false, -1, from, status);
  ASSERT_OK(status);
  TString block;
  bool end = true;
  fs.readFile(from, 64 << 20, block, end, status);
  ASSERT_OK(status);
  EXPECT_GT(block.length(), 0);
  EXPECT_LE(block.length(), (20 << 20) - (64 << 10));
  EXPECT_FALSE(end);
  fs.seekFile(from, 0, status);
  ASSERT_OK(status);

  // Blocks of 64 MiB (clamped by wardend) and then of 3 MiB, which do not divide the file: the last
  // block is shorter than asked, sets the end and writes only what was read.
  for (int32_t blockSize : {64 << 20, 3 << 20}) {
    SCOPED_TRACE(blockSize);
    fs.seekFile(from, 0, status);
    ASSERT_OK(status);
    fs.openFile(remote("target"), false, true, false, false, -1, to, status);
    ASSERT_OK(status);
    bool finished = false;
    int blocks = 0;
    while (!finished && blocks < 100) {
      fs.copyFile(from, to, blockSize, finished, status);
      ASSERT_OK(status);
      ++blocks;
    }
    EXPECT_TRUE(finished);
    EXPECT_GE(blocks, 4);
    fs.closeFile(to, true, status);
    ASSERT_OK(status);
    std::string copied;
    ASSERT_TRUE(testsupport::readFileBytes(m_work.sub("target"), copied));
    EXPECT_EQ(copied.size(), content.size());
    EXPECT_TRUE(copied == content);
  }
  fs.closeFile(from, false, status);
  EXPECT_OK(status);

  // A copy whose first block already holds the rest of a small file.
  ASSERT_TRUE(testsupport::writeFileBytes(m_work.sub("small"), "seven b"));
  fs.openFile(remote("small"), true, false, false, false, -1, from, status);
  ASSERT_OK(status);
  fs.openFile(remote("small copy"), false, true, false, false, -1, to, status);
  ASSERT_OK(status);
  bool finished = false;
  fs.copyFile(from, to, 1 << 20, finished, status);
  ASSERT_OK(status);
  EXPECT_TRUE(finished);
  fs.closeFile(to, false, status);
  fs.closeFile(from, false, status);
  std::string copied;
  ASSERT_TRUE(testsupport::readFileBytes(m_work.sub("small copy"), copied));
  EXPECT_EQ(copied, "seven b");
  fs.destroy(status);
  EXPECT_OK(status);
}

// A storage's folders and files that wardend makes are closed to other accounts (0700, 0600) from the
// moment they exist, never opened and then closed (no attribute change follows their making), also
// through a clone; a folder that was there keeps its mode, and a file system not asked to keep items
// private leaves wardend's defaults.
TEST_F(ZvfFileSystem, FoldersMadeForAStorageAreClosedToOtherAccounts) {
  auto modeOf = [&](const std::string& name) {
    struct stat info {};
    return ::stat(m_work.sub(name).c_str(), &info) == 0 ? info.st_mode & 07777 : 0u;
  };
  // wardend runs with this process's umask.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  ASSERT_EQ(::mkdir(m_work.sub("there").c_str(), 0755), 0);
  ASSERT_EQ(::chmod(m_work.sub("there").c_str(), 0755), 0);
  // Every attribute change of an item in a watched folder, the folder's own included.
  const int watches = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watches, 0);
  auto watch = [&](const std::string& name) { return ::inotify_add_watch(watches, m_work.sub(name).c_str(), IN_ATTRIB) >= 0; };
  ASSERT_TRUE(watch(""));
  ASSERT_TRUE(watch("there"));
  CZvfFileSystem storage;
  setupRemote(storage);
  storage.keepNewItemsPrivate();
  std::unique_ptr<CBaseFileSystem> clone(storage.clone());
  CZvfFileSystem plain;
  setupRemote(plain);
  struct SCase {
    CBaseFileSystem* fs;
    const char* folder;
    unsigned mode;
    unsigned fileMode;
  };
  const unsigned open = 0755u & ~static_cast<unsigned>(mask);
  const SCase cases[] = {
      {&storage, "there", 0755u, 0600u}, {&storage, "there/made", 0700u, 0600u},
      {&storage, "there/made/deeper", 0700u, 0600u}, {clone.get(), "by clone", 0700u, 0600u},
      {&plain, "plain", open, open & 0666u},
  };
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.folder);
    EErrorCode status;
    bool existed = true;
    c.fs->createFolder(remote(c.folder), existed, status);
    ASSERT_OK(status);
    EXPECT_EQ(existed, std::string(c.folder) == "there");
    EXPECT_EQ(modeOf(c.folder), c.mode);
    ASSERT_TRUE(watch(c.folder));
    const std::string file = std::string(c.folder) + "/file";
    int32_t handle = -1;
    c.fs->openFile(remote(file), false, false, false, false, -1, handle, status);
    ASSERT_OK(status);
    c.fs->writeFile(handle, TString("bytes"), status);
    EXPECT_OK(status);
    c.fs->closeFile(handle, false, status);
    EXPECT_OK(status);
    EXPECT_EQ(modeOf(file), c.fileMode);
  }
  std::vector<std::string> changed;
  alignas(inotify_event) char events[4096];
  for (ssize_t got; (got = ::read(watches, events, sizeof events)) > 0;)
    for (ssize_t at = 0; at < got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(events + at);
      changed.push_back(event->len ? event->name : "(the folder)");
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  ::close(watches);
  EXPECT_EQ(changed, std::vector<std::string>());
  for (CBaseFileSystem* fs : {static_cast<CBaseFileSystem*>(&storage), clone.get(), static_cast<CBaseFileSystem*>(&plain)}) {
    EErrorCode status;
    fs->destroy(status);
  }
}

TEST_F(ZvfFileSystem, DestroyThreadClosesOnlyThatThreadsHandlesAndReleasesItsConnection) {
  ASSERT_TRUE(testsupport::writeFileBytes(m_work.sub("a"), "file of a"));
  ASSERT_TRUE(testsupport::writeFileBytes(m_work.sub("b"), "file of b"));
  CZvfFileSystem fs;
  fs.setup(CStorageLocation(local("")), "", "");
  testsupport::CRecordingFeedback feedback;
  fs.setFeedback(&feedback);

  int32_t handleB = -1;
  std::promise<void> bOpened, aDone;
  std::string bRead;
  EErrorCode bStatus;
  std::thread b([&] {
    fs.openFile(local("b"), true, false, false, false, -1, handleB, bStatus);
    bOpened.set_value();
    aDone.get_future().wait();
    TString data;
    bool end = false;
    if (bStatus.isSuccess()) fs.readFile(handleB, 100, data, end, bStatus);
    bRead = data.c_str();
    EErrorCode closing;
    fs.destroyThread(closing);
  });
  bOpened.get_future().wait();

  std::string aResult;
  int32_t fileA = -1, folderA = -1;
  std::thread a([&] {
    EErrorCode status;
    fs.openFile(local("a"), true, false, false, false, -1, fileA, status);
    if (status.isSuccess()) fs.openFolder(local(""), folderA, status);
    if (status.isSuccess()) fs.destroyThread(status);
    aResult = std::to_string(status.m_level) + " " + status.m_message.c_str();
  });
  a.join();
  EXPECT_EQ(aResult, "1 auto close file handle " + std::to_string(fileA) + " (AND) auto close folder handle " +
                         std::to_string(folderA));
  EXPECT_EQ(fs.openFileHandles(), 1u);
  EXPECT_EQ(fs.openFolderHandles(), 0u);
  // A's connection went back to the pool, logged in, while B's still serves B.
  EXPECT_EQ(establishedTo(s_wardend->port()), 2);
  EXPECT_EQ(fs.connections().releasedSessions(), 1u);
  aDone.set_value();
  b.join();
  EXPECT_OK(bStatus);
  EXPECT_EQ(bRead, "file of b");
  // Two threads, two logins: B went on on its own connection.
  int logins = 0;
  for (const std::string& line : feedback.texts()) logins += line == "Logged in to the local helper tools";
  EXPECT_EQ(logins, 2);
  EErrorCode status;
  fs.destroy(status);
  EXPECT_OK(status);
}

TEST_F(ZvfFileSystem, MountPointsOfAnotherComputerNameItsServer) {
  CZvfFileSystem plain, remoteFs;
  plain.setup(CStorageLocation(local("")), "", "");
  setupRemote(remoteFs);
  list<TString> plainPoints, remotePoints;
  list<int32_t> plainDevices, remoteDevices;
  EErrorCode status;
  std::vector<std::string> expected, got;
  // Other programs on this machine may mount or unmount meanwhile: ask again while the two differ.
  for (int attempt = 0; attempt < 5 && (attempt == 0 || got != expected); ++attempt) {
    plainPoints.removeAll();
    remotePoints.removeAll();
    plainDevices.removeAll();
    remoteDevices.removeAll();
    plain.getMountPoints("/", plainPoints, plainDevices, status);
    ASSERT_OK(status);
    remoteFs.getMountPoints(s_wardend->remoteUrl("/"), remotePoints, remoteDevices, status);
    ASSERT_OK(status);
    expected.clear();
    got.clear();
    for (const TString& entry : plainPoints) {
      expected.push_back("zvf://" + s_wardend->remoteServer() + "/" + entry.c_str());
    }
    for (const TString& entry : remotePoints) got.push_back(entry.c_str());
  }
  EXPECT_EQ(got, expected);
  // A plain path keeps wardend's entries as they are; the root volume, listed as "", becomes the
  // server's root.
  ASSERT_FALSE(expected.empty());
  bool root = false;
  for (const TString& entry : plainPoints) {
    EXPECT_FALSE(entry.startsWith("zvf://"));
    root = root || entry.isEmpty();
  }
  if (root) {
    EXPECT_NE(std::find(got.begin(), got.end(), "zvf://" + s_wardend->remoteServer() + "/"), got.end());
  }
  plain.destroy(status);
  remoteFs.destroy(status);
}

TEST_F(ZvfFileSystem, WardendFailuresArriveWithoutFlagsAndWithThePrefixesOfTheirOperation) {
  CZvfFileSystem fs;
  setupRemote(fs);
  EErrorCode status;
  int32_t handle = 7;
  fs.openFile(remote("missing"), true, false, false, false, -1, handle, status);
  EXPECT_EQ(status.m_level, 2);
  EXPECT_FALSE(status.m_message.isEmpty());
  EXPECT_FALSE(status.m_bNetwork || status.m_bAccessDenied || status.m_bNoRetry);
  EXPECT_EQ(handle, -1);

  SFileId id;
  fs.fileId(remote("missing"), id, status);
  EXPECT_EQ(status.m_level, 2);
  EXPECT_TRUE(status.m_message.startsWith("cannot fileId, ")) << status.m_message.c_str();
  fs.destroy(status);
}

TEST_F(ZvfFileSystem, FailedClosesKeepTheirNumberUntilClosingEverything) {
  ASSERT_TRUE(testsupport::writeFileBytes(m_work.sub("f"), "x"));
  CZvfFileSystem fs;
  setupRemote(fs);
  EErrorCode status;
  int32_t first = -1, second = -1, folder = -1;
  fs.openFile(remote("f"), true, false, false, false, -1, first, status);
  ASSERT_OK(status);
  fs.openFile(remote("f"), true, false, false, false, -1, second, status);
  ASSERT_OK(status);
  fs.openFolder(remote(""), folder, status);
  ASSERT_OK(status);
  // A new connection: wardend's numbers of the old one mean nothing there, so every close fails.
  fs.connections().closeThreadSession(status);
  fs.closeFile(first, false, status);
  EXPECT_TRUE(status.isFailure());
  EXPECT_EQ(fs.openFileHandles(), 2u);

  // The calling thread's closing tries each handle once and keeps the failed ones; with -1 both tables
  // end empty all the same.
  status.clear();
  fs.closeHandles(platform::currentThreadId(), status);
  EXPECT_TRUE(status.isFailure());
  const std::string once = status.m_message.c_str();
  for (int32_t handle : {first, second}) {
    EXPECT_EQ(countOf(once, "auto close file handle " + std::to_string(handle)), 1) << once;
  }
  EXPECT_EQ(countOf(once, "auto close folder handle " + std::to_string(folder)), 1) << once;
  EXPECT_EQ(fs.openFileHandles(), 2u);
  EXPECT_EQ(fs.openFolderHandles(), 1u);
  status.clear();
  fs.closeHandles(-1, status);
  EXPECT_TRUE(status.isFailure());
  EXPECT_EQ(fs.openFileHandles(), 0u);
  EXPECT_EQ(fs.openFolderHandles(), 0u);
  // The numbers are free again.
  int32_t again = -1;
  fs.openFile(remote("f"), true, false, false, false, -1, again, status);
  ASSERT_OK(status);
  EXPECT_EQ(again, 0);
  fs.closeFile(again, false, status);
  EXPECT_OK(status);
  fs.destroy(status);
  EXPECT_OK(status);
}

TEST_F(ZvfFileSystem, SetupForgetsHandlesAndDestroyUnbindsTheServer) {
  ASSERT_TRUE(testsupport::writeFileBytes(m_work.sub("f"), "x"));
  CZvfFileSystem fs;
  setupRemote(fs);
  EErrorCode status;
  int32_t file = -1, folder = -1;
  fs.openFile(remote("f"), true, false, false, false, -1, file, status);
  ASSERT_OK(status);
  fs.openFolder(remote(""), folder, status);
  ASSERT_OK(status);
  setupRemote(fs);
  EXPECT_EQ(fs.openFileHandles(), 0u);
  EXPECT_EQ(fs.openFolderHandles(), 0u);
  TString data;
  bool end = false;
  fs.readFile(file, 1, data, end, status);
  EXPECT_EQ(text(status.m_message), "cannot read file: cannot provide handle");
  fs.closeFile(file, false, status);
  EXPECT_EQ(text(status.m_message), "cannot close file: cannot provide handle");

  // Bound to the key road's server, a plain path is another server until destroy.
  SNode node;
  bool exists = false;
  fs.statNode(local("f"), node, exists, status);
  EXPECT_EQ(text(status.m_message), "cannot stat node, cannot request session for localhost, because this session "
                                    "is already set up for " + s_wardend->remoteServer());
  fs.destroy(status);
  ASSERT_OK(status);
  fs.statNode(local("f"), node, exists, status);
  ASSERT_OK(status);
  EXPECT_TRUE(exists);
  EXPECT_EQ(node.type, node_file);
  fs.destroy(status);
}

TEST_F(ZvfFileSystem, NoDaemonListeningIsANetworkProblem) {
  CZvfFileSystem fs;
  const TString where(("zvf://127.0.0.1:" + std::to_string(closedPort()) + "/x").c_str());
  fs.setup(CStorageLocation(where), kUser, kPassword);
  SNode node;
  bool exists = true;
  EErrorCode status;
  fs.statNode(where, node, exists, status);
  EXPECT_EQ(status.m_level, 2);
  EXPECT_TRUE(status.m_message.startsWith("cannot authorize operation: ")) << status.m_message.c_str();
  EXPECT_GE(status.m_message.find("cannot connect socket: "), 0) << status.m_message.c_str();
  EXPECT_TRUE(status.m_bNetwork);
}

// The factory makes it for "zvf://", and a new local file system takes it as its daemon side: a file
// only root may read is read by a thread of "nobody" through the real wardend.
TEST_F(ZvfFileSystem, RegisteredItServesTheFactoryAndTheLocalFileSystemsRefusals) {
  registerZvfFileSystem();
  EErrorCode status;
  std::unique_ptr<CBaseFileSystem> made(createFileSystem(CStorageLocation(remote("")), status));
  ASSERT_OK(status);
  EXPECT_NE(dynamic_cast<CZvfFileSystem*>(made.get()), nullptr);
  EXPECT_EQ(made->type(), 15);
  std::unique_ptr<CBaseFileSystem> client(createHelperDaemonClient());
  EXPECT_NE(dynamic_cast<CZvfFileSystem*>(client.get()), nullptr);

  // The local helper's credentials belong to the account that runs the client: here "nobody".
  const std::string credentials = platform::resolveFixedPath(kLocalServerLocation);
  ASSERT_EQ(chown(credentials.c_str(), testsupport::kNobodyId, testsupport::kNobodyId), 0);
  const std::string home = platform::homeFolder();
  for (std::string folder = credentials.substr(0, credentials.rfind('/')); folder.size() >= home.size();
       folder = folder.substr(0, folder.rfind('/'))) {
    ASSERT_EQ(chmod(folder.c_str(), 0755), 0) << folder;
  }
  ASSERT_TRUE(testsupport::writeFileBytes(m_work.sub("secret"), "only root reads this"));
  ASSERT_EQ(chmod(m_work.sub("secret").c_str(), 0600), 0);
  ASSERT_EQ(chmod(m_work.path().c_str(), 0755), 0);
  CLocalFileSystem localFs;
  localFs.setup(CStorageLocation(local("")), "", "");
  std::string read, failure;
  const bool ran = testsupport::runAsNobody([&] {
    EErrorCode s;
    int32_t handle = -1;
    localFs.openFile(local("secret"), true, false, false, false, -1, handle, s);
    TString data;
    bool end = false;
    if (s.isSuccess()) localFs.readFile(handle, 100, data, end, s);
    if (s.isSuccess()) localFs.closeFile(handle, false, s);
    read = data.c_str();
    failure = s.m_message.c_str();
    EErrorCode ignored;
    localFs.destroyThread(ignored);
  });
  registerFileSystemFactory("zvf://", nullptr);
  if (!ran) GTEST_SKIP() << "cannot run a thread as nobody";
  EXPECT_EQ(failure, "");
  EXPECT_EQ(read, "only root reads this");
  localFs.destroy(status);
}

TEST_F(ZvfFileSystemFake, ReadyAnswersPendingUntilTheCheckEndsAndDeliversEachResultOnce) {
  CFakeWardend::SKnobs knobs;
  knobs.holdStatAnswer = true;
  m_fake->setKnobs(knobs);
  bool available = false;
  EErrorCode status;
  for (int call = 0; call < 2; ++call) {
    m_fs.ready(url("/exists"), available, status);
    EXPECT_EQ(status.m_level, 0x20);
    EXPECT_TRUE(status.m_message.isEmpty());
  }
  m_fake->releaseStatAnswers();
  // The check ends on its own thread; until then the answer stays pending.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  do {
    m_fs.ready(url("/exists"), available, status);
    if (status.m_level != 0x20) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  } while (std::chrono::steady_clock::now() < deadline);
  EXPECT_EQ(status.m_level, 0);
  EXPECT_TRUE(available);
  // The next call starts a new check.
  m_fs.ready(url("/exists"), available, status);
  EXPECT_EQ(status.m_level, 0x20);
  EXPECT_EQ(m_fake->lastStatForced(), 0);
}

TEST_F(ZvfFileSystemFake, ReadyReadsAMissingOrUnreachableLocationAsNotAvailable) {
  CZvfFileSystem unreachable;
  const TString nowhere(("zvf://127.0.0.1:" + std::to_string(closedPort()) + "/x").c_str());
  unreachable.setup(CStorageLocation(nowhere), kUser, kPassword);
  struct SCase {
    CZvfFileSystem* fs;
    TString path;
  } cases[] = {{&m_fs, url("/missing")}, {&unreachable, nowhere}};
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.path.c_str());
    bool available = true;
    EErrorCode status;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    do {
      c.fs->ready(c.path, available, status);
      if (status.m_level != 0x20) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    } while (std::chrono::steady_clock::now() < deadline);
    EXPECT_EQ(status.m_level, 0);
    EXPECT_FALSE(available);
  }
}

TEST_F(ZvfFileSystemFake, ANoteOfWardendReachesTheCallerAsPlainSuccess) {
  CFakeWardend::SKnobs knobs;
  knobs.statLevel = 1;
  knobs.statMessage = "a note of the fake";
  m_fake->setKnobs(knobs);
  SNode node;
  bool exists = false;
  EErrorCode status;
  m_fs.statNode(url("/exists"), node, exists, status);
  EXPECT_EQ(status.m_level, 0);
  EXPECT_TRUE(status.m_message.isEmpty());
  EXPECT_TRUE(exists);
  EXPECT_EQ(m_fake->lastStatForced(), 0);
}

// Refusals decided here send nothing and open no connection.
TEST_F(ZvfFileSystemFake, LocalRefusalsSendNothing) {
  SNode node;
  bool exists = false;
  EErrorCode status;
  m_fs.statNode(url("/exists"), node, exists, status);
  ASSERT_OK(status);
  const size_t sent = m_fake->received().size();
  const int connections = m_fake->connections();

  struct SCase {
    const char* what;
    std::function<void(EErrorCode&)> call;
    std::string message;
  } cases[] = {
      {"unknown handle",
       [&](EErrorCode& s) { m_fs.closeFile(42, false, s); },
       "cannot close file: cannot provide handle"},
      {"second server",
       [&](EErrorCode& s) {
         int32_t handle = -1;
         m_fs.openFile("zvf://127.0.0.3:5/f", true, false, false, false, -1, handle, s);
       },
       "cannot open file, cannot request session for 127.0.0.3:5, because this session is already set up for "
       "127.0.0.2:" + std::to_string(m_fake->port())},
      {"rename between servers",
       [&](EErrorCode& s) { m_fs.renameNode(url("/a"), "zvf://127.0.0.3:5/b", s); },
       "cannot rename node, " + std::string(url("/a").c_str()) + " and zvf://127.0.0.3:5/b are on different servers"},
      {"tmpFolder",
       [&](EErrorCode& s) {
         TString folder;
         m_fs.tmpFolder(url("/tmpXXXXXX"), folder, s);
       },
       "CZvfFileSystem does not support tmpFolder"},
      {"setStatNode", [&](EErrorCode& s) { m_fs.setStatNode(0, node, s); }, "CZvfFileSys setStatNode not implemented"},
  };
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.what);
    EErrorCode s;
    c.call(s);
    EXPECT_EQ(s.m_level, 2);
    EXPECT_EQ(text(s.m_message), c.message);
  }
  EXPECT_EQ(m_fake->received().size(), sent);
  EXPECT_EQ(m_fake->connections(), connections);

  // Without any connection yet, too.
  CZvfFileSystem fresh;
  fresh.setup(CStorageLocation(url("/")), kUser, kPassword);
  TString folder;
  fresh.tmpFolder(url("/tmpXXXXXX"), folder, status);
  EXPECT_EQ(text(status.m_message), "CZvfFileSystem does not support tmpFolder");
  EXPECT_EQ(m_fake->connections(), connections);
}

TEST_F(ZvfFileSystemFake, AClonesKeepsTheCredentialsAndOpensItsOwnConnection) {
  SNode node;
  bool exists = false;
  EErrorCode status;
  m_fs.statNode(url("/exists"), node, exists, status);
  ASSERT_OK(status);
  ASSERT_TRUE(m_fake->waitForConnections(1));
  std::unique_ptr<CBaseFileSystem> copy(m_fs.clone());
  EXPECT_EQ(text(copy->location()), text(m_fs.location()));
  EXPECT_EQ(text(copy->user()), kUser);
  EXPECT_EQ(text(copy->password()), kPassword);
  copy->statNode(url("/exists"), node, exists, status);
  ASSERT_OK(status);
  EXPECT_TRUE(exists);
  EXPECT_TRUE(m_fake->waitForConnections(2));
  copy->destroy(status);
}

// Threads that come and go, as a backup's workers and flush helpers do, log in once per connection
// they need at the same time, not once per thread: a thread that is done hands its connection back
// logged in, and the next thread takes it.
TEST_F(ZvfFileSystem, ThreadsThatComeAndGoReuseTheLoginsOfThoseBefore) {
  array<TString> paths;
  for (int i = 0; i < 12; ++i) {
    ASSERT_TRUE(testsupport::writeFileBytes(m_work.sub("f" + std::to_string(i)), "bytes"));
    paths.add(remote("f" + std::to_string(i)));
  }
  CZvfFileSystem fs;
  setupRemote(fs);
  testsupport::CRecordingFeedback feedback;
  fs.setFeedback(&feedback);
  constexpr int kWorkers = 4, kRounds = 6;
  for (int round = 0; round < kRounds; ++round) {
    std::vector<std::thread> workers;
    std::vector<EErrorCode> results(kWorkers);
    for (int w = 0; w < kWorkers; ++w) {
      workers.emplace_back([&, w] {
        SNode node;
        bool exists = false;
        fs.statNode(paths[w], node, exists, results[w]);
        if (results[w].isSuccess() && !exists) results[w].setFailure("missing");
        EErrorCode released;
        fs.destroyThread(released);
        if (results[w].isSuccess()) results[w] = released;
      });
    }
    for (auto& worker : workers) worker.join();
    for (const EErrorCode& result : results) ASSERT_OK(result);
    // A batch of flushes on the process's flush helpers, which release their connections after it.
    EErrorCode flushed;
    flushTogetherAtOnce(&fs, paths, false, flushed, nullptr);
    ASSERT_OK(flushed);
  }
  int logins = 0;
  for (const std::string& line : feedback.texts()) logins += line.rfind("Logged in to the: ", 0) == 0;
  // At most one connection per path of a flush batch (12) is ever in use at once; without the reuse
  // every round logged in again on each worker and each flush helper.
  EXPECT_GE(logins, 1);
  EXPECT_LE(logins, 12 + 2);
  EXPECT_GT(fs.connections().releasedSessions(), 0u);

  // New credentials: no connection logged in with the old ones serves again.
  setupRemote(fs);
  EXPECT_EQ(fs.connections().releasedSessions(), 0u);
  EErrorCode status;
  fs.destroy(status);
  EXPECT_OK(status);
}
