// The local file system's routing between its two sides. The unix side runs on a thread with the
// rights of "nobody"; the daemon side is the helper-daemon stand-in, whose worker keeps root's rights,
// so every refusal the kernel gives the unix side is real.
#include "filesystem/CLocalFileSystem.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/CHelperDaemonStandIn.h"
#include "tests/support/NobodyThread.h"
#include "tests/support/TStringPrinter.h"
#include "tests/support/TStringText.h"
#include "tests/support/TempFolder.h"

using testsupport::text;

namespace {

class LocalFileSystemTest : public ::testing::Test {
 protected:
  // Everything here is made with the process's own rights, before asNobody switches to a thread
  // with fewer. As root, that leaves "secret" (0600) and "private" (0700) closed to nobody. The
  // file inside "private" needs no mode of its own, since the folder already bars the way to it.
  void SetUp() override {
    ASSERT_TRUE(testsupport::writeFileBytes(folder.sub("open"), "readable by everyone"));
    ASSERT_TRUE(testsupport::writeFileBytes(folder.sub("secret"), "0123456789 only root reads this"));
    ASSERT_EQ(chmod(folder.sub("secret").c_str(), 0600), 0);
    ASSERT_EQ(mkdir(folder.sub("private").c_str(), 0700), 0);
    ASSERT_TRUE(testsupport::writeFileBytes(folder.sub("private/inside"), "inside"));
    daemon = new testsupport::CHelperDaemonStandIn();
    fs = std::make_unique<CLocalFileSystem>(daemon);
    fs->setup(CStorageLocation(folder.path().c_str()), "", "");
  }
  void TearDown() override {
    EErrorCode ignored;
    // A failed ASSERT in SetUp returns before fs is made, and TearDown still runs then, so fs may
    // be null here.
    if (fs) fs->destroy(ignored);
  }

  TString p(const std::string& name) const { return TString(folder.sub(name).c_str()); }

  // Runs `body` with the rights of nobody, or skips the test when this machine cannot give them.
  void asNobody(const std::function<void()>& body) {
    if (!testsupport::runAsNobody(body)) GTEST_SKIP() << "needs root to run a thread as nobody";
  }

  // A daemon that cannot be reached: every operation fails as the client fails without a connection.
  void unreachableDaemon() {
    daemon->setFaultHook([](const std::string&, EErrorCode& status) {
      status.setErrno("cannot send command: cannot connect to 127.0.0.1", ECONNREFUSED);
      return true;
    });
  }

  testsupport::CTempFolder folder;
  testsupport::CHelperDaemonStandIn* daemon = nullptr;  // owned by fs
  std::unique_ptr<CLocalFileSystem> fs;
};

// Must stay equal to the text set in unreachableDaemon: the tests compare whole joined messages
// against it.
const char* kUnreachable = "cannot send command: cannot connect to 127.0.0.1";

TEST_F(LocalFileSystemTest, RootOnlyFileIsOpenedAndServedByTheDaemonSide) {
  asNobody([&] {
    EErrorCode status;
    int32_t readable = -1, secret = -1;
    fs->openFile(p("open"), true, false, false, false, -1, readable, status);
    ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
    EXPECT_TRUE(daemon->calls().empty());

    // The status goes in already failed, so the checks below show that a successful repeat wipes
    // the old message and level as well as the unix side's own refusal. The caller sees a plain
    // success.
    status.setFailure("left over from before");
    fs->openFile(p("secret"), true, false, false, false, -1, secret, status);
    EXPECT_EQ(status.m_level, 0);
    EXPECT_EQ(text(status.m_message), "");
    EXPECT_FALSE(status.m_bAccessDenied);

    // Each side numbered its own handle 0; the local numbers are 0 and 1.
    LocalSystemHandle entry;
    EXPECT_EQ(readable, 0);
    EXPECT_EQ(secret, 1);
    ASSERT_TRUE(fs->fileEntry(readable, entry));
    EXPECT_FALSE(entry.daemon);
    EXPECT_EQ(entry.handle, 0);
    ASSERT_TRUE(fs->fileEntry(secret, entry));
    EXPECT_TRUE(entry.daemon);
    EXPECT_EQ(entry.handle, 0);

    TString data;
    bool end = false;
    fs->readFile(secret, 10, data, end, status);
    EXPECT_EQ(text(data), "0123456789");
    // Offset 10 is the space after the digits, so 11 starts at "only". The next read asks for 100
    // bytes with 20 left and gets just those 20.
    fs->seekFile(secret, 11, status);
    fs->readFile(secret, 100, data, end, status);
    EXPECT_EQ(text(data), "only root reads this");
    // Both sides use their own handle 0 here. Getting the first 8 bytes of "open" shows that the
    // seek and reads on "secret" did not touch this file's position.
    fs->readFile(readable, 8, data, end, status);
    EXPECT_EQ(text(data), "readable");

    fs->closeFile(secret, false, status);
    EXPECT_TRUE(status.isSuccess());
    fs->closeFile(readable, false, status);
    EXPECT_TRUE(status.isSuccess());
    EXPECT_FALSE(fs->fileEntry(secret, entry));
    EXPECT_EQ(daemon->openFiles(), 0u);
  });
  // Only the work on "secret" is listed. The open, read and close of "open" stayed on the unix
  // side, so a sixth entry would mean a call took the wrong way.
  EXPECT_EQ(daemon->calls(),
            (std::vector<std::string>{"openFile", "readFile", "seekFile", "readFile", "closeFile"}));
}

TEST_F(LocalFileSystemTest, PathOperationsRefusedByTheSystemAreRepeatedThroughTheDaemonSide) {
  asNobody([&] {
    EErrorCode status;
    SNode node;
    bool exists = false;
    // Nobody may not search the 0700 folder, so even a stat of the file in it is refused at first.
    // The size 6 is the length of "inside" and proves the answer came from the real file.
    fs->statNode(p("private/inside"), node, exists, status);
    EXPECT_TRUE(status.isSuccess()) << status.m_message.c_str();
    EXPECT_TRUE(exists);
    EXPECT_EQ(node.type, node_file);
    EXPECT_EQ(node.size, 6);

    // Starts as true so that the false expected below must have been written by the call.
    bool already = true;
    fs->createFolder(p("private/made"), already, status);
    EXPECT_TRUE(status.isSuccess()) << status.m_message.c_str();
    EXPECT_FALSE(already);

    fs->deleteFile(p("private/inside"), true, status);
    EXPECT_TRUE(status.isSuccess()) << status.m_message.c_str();
  });
  struct stat st;
  // Looked up after the body has ended, with the process's own rights again; as nobody this lstat
  // would be refused.
  ASSERT_EQ(lstat(folder.sub("private/made").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);  // made by the daemon side, as root
  EXPECT_NE(lstat(folder.sub("private/inside").c_str(), &st), 0);
  // statNode reaches the daemon side as its statNodeForced with forced off.
  EXPECT_EQ(daemon->calls(), (std::vector<std::string>{"statNodeForced", "createFolder", "deleteFile"}));
}

TEST_F(LocalFileSystemTest, FailuresWithoutTheAccessDeniedFlagNeverReachTheDaemonSide) {
  asNobody([&] {
    EErrorCode status;
    // Starts at 7 to show that a failed open overwrites the caller's handle with -1.
    int32_t handle = 7;
    fs->openFile(p("missing"), true, false, false, false, -1, handle, status);
    EXPECT_TRUE(status.isFailure());
    EXPECT_EQ(handle, -1);
    fs->deleteFile(p("missing"), true, status);
    EXPECT_TRUE(status.isFailure());
    SNode node;
    // Starts as true: a missing path is a successful stat that answers exists = false, unlike the
    // open and delete above, which fail for the same path.
    bool exists = true;
    fs->statNode(p("missing"), node, exists, status);
    EXPECT_TRUE(status.isSuccess());
    EXPECT_FALSE(exists);

    // The refusals of operations the local disk does not offer carry no access-denied flag.
    TString a, b, c;
    // "secret" is a file the unix side could not open, yet the daemon side is still not asked. The
    // flag in the status decides the routing, not the rights on the path.
    fs->getAcl(p("secret"), a, b, c, status);
    EXPECT_EQ(text(status.m_message), "getAcl, operation is not supported");
    SFileId id;
    fs->fileId(p("secret"), id, status);
    EXPECT_EQ(text(status.m_message), "file id, operation is not supported");
    map<TString, TString> simple;
    fs->getSimpleAttr(p("secret"), simple, status);
    EXPECT_EQ(text(status.m_message), "getSimpleAttr, operation is not supported");
    list<TString> streams;
    fs->listStreams(p("secret"), streams, status);
    EXPECT_EQ(text(status.m_message), "listStreams, operation is not supported");
    int64_t x = 0, y = 0;
    fs->nextUsn(p("secret"), x, y, status);
    EXPECT_EQ(text(status.m_message), "next usn, operation is not supported");
    list<SUsnRecord> records;
    fs->queryUsn(p("secret"), false, 0, 0, records, x, status);
    EXPECT_EQ(text(status.m_message), "query usn, operation is not supported");
  });
  EXPECT_TRUE(daemon->calls().empty());
}

TEST_F(LocalFileSystemTest, DaemonFailureIsJoinedToTheSystemsRefusal) {
  unreachableDaemon();
  asNobody([&] {
    // Each case takes the base class, so the same call can run once on the unix side alone and
    // once on the whole file system.
    struct SCase {
      const char* name;
      std::function<void(CBaseFileSystem&, EErrorCode&)> run;
    } cases[] = {
        {"openFile",
         [&](CBaseFileSystem& side, EErrorCode& s) {
           int32_t h = -1;
           side.openFile(p("secret"), true, false, false, false, -1, h, s);
         }},
        {"openFolder",
         [&](CBaseFileSystem& side, EErrorCode& s) {
           int32_t h = -1;
           side.openFolder(p("private"), h, s);
         }},
        {"statNode",
         [&](CBaseFileSystem& side, EErrorCode& s) {
           SNode n;
           bool e = false;
           side.statNode(p("private/inside"), n, e, s);
         }},
        {"renameNode", [&](CBaseFileSystem& side, EErrorCode& s) { side.renameNode(p("secret"), p("private/x"), s); }},
    };
    for (const SCase& c : cases) {
      SCOPED_TRACE(c.name);
      EErrorCode unixAlone;
      // The system's own wording is taken from a run on the unix side rather than written out, so
      // the expected text is that message, then " (AND) helper tool: ", then the daemon side's
      // message.
      c.run(fs->unixSide(), unixAlone);
      ASSERT_TRUE(unixAlone.isFailure());
      ASSERT_TRUE(unixAlone.m_bAccessDenied);
      EErrorCode status;
      c.run(*fs, status);
      EXPECT_EQ(text(status.m_message),
                text(unixAlone.m_message) + " (AND) helper tool: " + kUnreachable);
      // The joined status keeps the flags of both failures: access denied from the unix side,
      // network from the refused connection.
      EXPECT_TRUE(status.m_bAccessDenied);
      EXPECT_TRUE(status.m_bNetwork);
      EXPECT_EQ(status.m_level, 2);
    }
  });
}

TEST_F(LocalFileSystemTest, TemporaryFolderRefusedByTheSystemIsRefusedByTheDaemonSideToo) {
  asNobody([&] {
    EErrorCode unixAlone, status;
    TString made;
    fs->unixSide().tmpFolder(p("private/tmpXXXXX"), made, unixAlone);
    ASSERT_TRUE(unixAlone.m_bAccessDenied);
    // No fault hook is set here. The second half of the message is the daemon side's own answer to
    // an operation it does not offer, joined just as a connection failure is.
    fs->tmpFolder(p("private/tmpXXXXX"), made, status);
    EXPECT_EQ(text(status.m_message),
              text(unixAlone.m_message) + " (AND) helper tool: CZvfFileSystem does not support tmpFolder");
  });
}

TEST_F(LocalFileSystemTest, ForcedOperationsGoToTheDaemonSideOnly) {
  EErrorCode status;
  SNode node;
  bool exists = false;
  // The test runs with the process's own rights on a file the unix side could read, so only the
  // forced flag can explain the daemon side's calls.
  fs->statNodeForced(p("open"), node, exists, true, status);
  EXPECT_TRUE(status.isSuccess());
  EXPECT_TRUE(exists);
  int32_t handle = -1;
  fs->openFile(p("open"), true, false, false, true, -1, handle, status);
  ASSERT_TRUE(status.isSuccess());
  LocalSystemHandle entry;
  ASSERT_TRUE(fs->fileEntry(handle, entry));
  EXPECT_TRUE(entry.daemon);
  EXPECT_EQ(daemon->calls(), (std::vector<std::string>{"statNodeForced", "openFile"}));

  // A readable path still fails when the daemon cannot be reached: the unix side is not asked.
  unreachableDaemon();
  fs->statNodeForced(p("open"), node, exists, true, status);
  // The prefix differs from the "helper tool: " of a repeated call, and no system message comes
  // before it because the unix side was never tried.
  EXPECT_EQ(text(status.m_message), std::string("helper tool forced: ") + kUnreachable);
  fs->openFile(p("open"), true, false, false, true, -1, handle, status);
  // rfind with position 0 can match only at the very start, so this checks how the message begins
  // and leaves its ending open.
  EXPECT_TRUE(text(status.m_message).rfind("helper tool forced: cannot send command", 0) == 0);
  EXPECT_EQ(handle, -1);
}

TEST_F(LocalFileSystemTest, UnknownHandlesFailWithTheTablesMessage) {
  EErrorCode status;
  // Hides the fixture's member of the same name in this body only; p() still builds its paths from
  // the temporary folder.
  int32_t folder = -1;
  fs->openFolder(p(""), folder, status);
  ASSERT_EQ(folder, 0);
  TString data;
  bool flag = false;
  list<TString> names;
  list<SNameNode> items;
  struct SCase {
    const char* expected;
    std::function<void(EErrorCode&)> run;
  } cases[] = {
      // The folder's number 0 is not a file number.
      {"cannot read file, cannot provide handle", [&](EErrorCode& s) { fs->readFile(0, 1, data, flag, s); }},
      {"cannot seek file, cannot provide handle", [&](EErrorCode& s) { fs->seekFile(0, 1, s); }},
      {"cannot write file, cannot provide handle", [&](EErrorCode& s) { fs->writeFile(0, data, s); }},
      {"cannot close file, cannot provide handle", [&](EErrorCode& s) { fs->closeFile(0, false, s); }},
      {"cannot list folder, cannot provide handle", [&](EErrorCode& s) { fs->listFolder(5, 10, names, flag, s); }},
      {"cannot list folder, cannot provide handle",
       [&](EErrorCode& s) { fs->listFolderStat(-1, p(""), 10, items, flag, s); }},
      {"cannot close folder, cannot provide handle", [&](EErrorCode& s) { fs->closeFolder(3, s); }},
      {"cannot copy file, cannot provide handle",
       [&](EErrorCode& s) { fs->copyHandles(0, 1, 100, flag, nullptr, s); }},
      {"copy file is not implemented", [&](EErrorCode& s) { fs->copyFile(0, 0, 1, flag, s); }},
      {"CLocalFileSys setStatNode not implemented", [&](EErrorCode& s) { fs->setStatNode(0, SNode(), s); }},
  };
  // Each case gets a fresh status, so no message can come from the case before it. Level 2 is a
  // failure, and without the access-denied flag it does not look like a refusal by the system.
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.expected);
    EErrorCode s;
    c.run(s);
    EXPECT_EQ(text(s.m_message), c.expected);
    EXPECT_EQ(s.m_level, 2);
    EXPECT_FALSE(s.m_bAccessDenied);
  }

  // A second close after a successful one finds nothing.
  int32_t file = -1;
  fs->openFile(p("open"), true, false, false, false, -1, file, status);
  fs->closeFile(file, false, status);
  EXPECT_TRUE(status.isSuccess());
  fs->closeFile(file, false, status);
  EXPECT_EQ(text(status.m_message), "cannot close file, cannot provide handle");
}

TEST_F(LocalFileSystemTest, DaemonSideHandleFailuresArePrefixedAndAFailedCloseKeepsTheEntry) {
  EErrorCode status;
  int32_t handle = -1;
  fs->openFile(p("secret"), true, false, false, true, -1, handle, status);
  ASSERT_TRUE(status.isSuccess());
  // Lets one close fail. Only closeFile counts down, so the read below fails while the counter is
  // 1, the first close fails and brings it to 0, and the second close goes through. The hook is
  // set after the open, which therefore succeeds.
  int failures = 1;
  daemon->setFaultHook([&](const std::string& operation, EErrorCode& s) {
    if ((operation != "closeFile" && operation != "readFile") || failures == 0) return false;
    if (operation == "closeFile") --failures;
    s.setFailure("cannot flush");
    return true;
  });
  TString data;
  bool end = false;
  fs->readFile(handle, 4, data, end, status);
  EXPECT_EQ(text(status.m_message), "helper tool: cannot flush");

  fs->closeFile(handle, true, status);
  EXPECT_EQ(text(status.m_message), "helper tool: cannot flush");
  LocalSystemHandle entry;
  // The number stays valid after a failed close, so the caller can try again with it. If the entry
  // were dropped, the daemon side's file would stay open with no number left to reach it.
  EXPECT_TRUE(fs->fileEntry(handle, entry));

  fs->closeFile(handle, true, status);
  EXPECT_TRUE(status.isSuccess());
  EXPECT_FALSE(fs->fileEntry(handle, entry));
}

TEST_F(LocalFileSystemTest, CopyHandlesStaysOnOneSide) {
  EErrorCode status;
  int32_t source = -1, target = -1, daemonFile = -1;
  fs->openFile(p("open"), true, false, false, false, -1, source, status);
  fs->openFile(p("copy"), false, false, false, false, -1, target, status);
  ASSERT_TRUE(status.isSuccess());
  // copyHandles is called again with the same two handles until it sets this. The loop also ends
  // on a failed status, so a failing copy shows up in the check after it rather than repeating
  // forever.
  bool finished = false;
  while (!finished && status.isSuccess()) fs->copyHandles(source, target, 7, finished, nullptr, status);
  EXPECT_TRUE(status.isSuccess());
  fs->closeFile(target, false, status);
  std::string copied;
  ASSERT_TRUE(testsupport::readFileBytes(folder.sub("copy"), copied));
  EXPECT_EQ(copied, "readable by everyone");

  fs->openFile(p("secret"), true, false, false, true, -1, daemonFile, status);
  // Both numbers are valid in the one local table, but their entries belong to different sides,
  // and neither side can use the other's handle. The copy is refused, not passed through.
  fs->copyHandles(source, daemonFile, 7, finished, nullptr, status);
  EXPECT_EQ(text(status.m_message), "cannot copy file, the two files are open on different sides");
}

TEST_F(LocalFileSystemTest, ClosingTheSidesHandlesDropsTheirEntries) {
  // destroyThread: the calling thread's entries of both sides go, and the closing notes are dropped.
  std::thread worker([&] {
    EErrorCode status;
    int32_t a = -1, b = -1;
    fs->openFile(p("open"), true, false, false, false, -1, a, status);
    fs->openFile(p("secret"), true, false, false, true, -1, b, status);
    ASSERT_EQ(daemon->openFiles(), 1u);
    // Has to be called on the thread that opened the files, since it closes only the calling
    // thread's handles. The daemon side's count falling from 1 to 0 shows that both sides were
    // told.
    fs->destroyThread(status);
    EXPECT_EQ(status.m_level, 0);
    EXPECT_EQ(text(status.m_message), "");
    LocalSystemHandle entry;
    EXPECT_FALSE(fs->fileEntry(a, entry));
    EXPECT_FALSE(fs->fileEntry(b, entry));
    EXPECT_EQ(daemon->openFiles(), 0u);
  });
  worker.join();

  // closeHandles: the notes of both sides stay; the entries go.
  EErrorCode status;
  int32_t a = -1, b = -1, f = -1;
  fs->openFile(p("open"), true, false, false, false, -1, a, status);
  fs->openFile(p("secret"), true, false, false, true, -1, b, status);
  fs->openFolder(p(""), f, status);
  ASSERT_TRUE(status.isSuccess());
  fs->closeHandles(-1, status);
  // Level 1 marks notes about handles closed on the caller's behalf, below the 2 of a failure. The
  // notes quote each side's own numbers: the unix side's file 0 and folder 0, then the daemon
  // side's file 0.
  EXPECT_EQ(status.m_level, 1);
  EXPECT_EQ(text(status.m_message),
            "auto close file handle 0 (AND) auto close folder handle 0 (AND) auto close file handle 0");
  LocalSystemHandle entry;
  EXPECT_FALSE(fs->fileEntry(a, entry));
  EXPECT_FALSE(fs->fileEntry(b, entry));
  EXPECT_FALSE(fs->folderEntry(f, entry));

  // A number given out afterwards is a new item's, never a stale one.
  fs->openFile(p("open"), true, false, false, false, -1, a, status);
  EXPECT_EQ(a, 0);
  fs->destroy(status);
  // The file opened just before was still open, yet destroy leaves no closing note in the status,
  // as destroyThread does and closeHandles does not.
  EXPECT_EQ(status.m_level, 0);
  EXPECT_FALSE(fs->fileEntry(a, entry));
}

TEST_F(LocalFileSystemTest, DestroyMergesBothSidesAndSetupEmptiesTheTables) {
  EErrorCode status;
  int32_t a = -1, f = -1;
  fs->openFile(p("open"), true, false, false, false, -1, a, status);
  fs->openFolder(p(""), f, status);
  // A second setup on the same object forgets the numbers given out before it, so neither the file
  // nor the folder can be found afterwards.
  fs->setup(CStorageLocation(folder.path().c_str()), "", "");
  LocalSystemHandle entry;
  EXPECT_FALSE(fs->fileEntry(a, entry));
  EXPECT_FALSE(fs->folderEntry(f, entry));

  daemon->setFaultHook([](const std::string& operation, EErrorCode& s) {
    if (operation != "destroy") return false;
    s.setFailure("cannot destroy zvf filesystem, connection lost");
    return true;
  });
  fs->destroy(status);
  // The daemon side's message arrives without the "helper tool: " prefix that handle operations
  // add. TearDown calls destroy once more with the hook still set, and ignores the status it gets.
  EXPECT_EQ(text(status.m_message), "cannot destroy zvf filesystem, connection lost");
  EXPECT_EQ(status.m_level, 2);
}

TEST_F(LocalFileSystemTest, MakeBootableGoesToTheDaemonSideUnchanged) {
  daemon->setFaultHook([](const std::string&, EErrorCode& s) {
    s.setFailure("cannot bless volume");
    return true;
  });
  EErrorCode status;
  fs->makeBootable(p(""), TString("/"), status);
  EXPECT_EQ(text(status.m_message), "cannot bless volume");
  EXPECT_EQ(daemon->calls(), (std::vector<std::string>{"makeBootable"}));
}

TEST_F(LocalFileSystemTest, DescribesItselfAsALocalDisk) {
  EXPECT_EQ(fs->type(), 1);
  EXPECT_EQ(fs->capabilities(), 0x104400u);
  // The clone works without a setup of its own because it takes over the location. It belongs to
  // the caller, who destroys and deletes it, while the fixture's object stays usable for TearDown.
  CBaseFileSystem* copy = fs->clone();
  EXPECT_EQ(text(copy->location()), folder.path());
  EErrorCode status;
  SNode node;
  bool exists = false;
  copy->statNode(p("open"), node, exists, status);
  EXPECT_TRUE(exists);
  copy->destroy(status);
  delete copy;
}

TEST(LocalFileSystemInstance, IsMadeOnceAndNotSetUp) {
  // Asks only for the type, which needs no setup. The object is shared by the whole process, so
  // setting it up here would be seen by other users of it.
  CLocalFileSystem* first = CLocalFileSystem::instance();
  EXPECT_EQ(first, CLocalFileSystem::instance());
  EXPECT_EQ(first->type(), 1);
}

TEST(LocalFileSystemWithoutHelper, RefusalsEndWithTheMissingClient) {
  testsupport::CTempFolder folder;
  ASSERT_EQ(mkdir(folder.sub("private").c_str(), 0700), 0);
  // Built without a daemon client, which is why this test does not use the fixture. The unix
  // side's refusal is still passed on, and the missing client's message is joined to it.
  CLocalFileSystem fs;
  fs.setup(CStorageLocation(folder.path().c_str()), "", "");
  bool ran = testsupport::runAsNobody([&] {
    EErrorCode status;
    bool already = false;
    fs.createFolder(TString(folder.sub("private/x").c_str()), already, status);
    EXPECT_TRUE(text(status.m_message)
                    .find(" (AND) helper tool: cannot send command: the helper daemon client is not part of this "
                          "program") != std::string::npos)
        << text(status.m_message);
  });
  if (!ran) GTEST_SKIP() << "needs root to run a thread as nobody";
}

}  // namespace

// A storage's object makes its files 0600 and its folders 0700 under the creation mask 022, through its
// unix side and in its clones; an object not told so keeps the usual 0644 and 0755.
TEST(CLocalFileSystemPrivateItems, NewItemsAreTheOwnersAloneOnceAsked) {
  testsupport::CTempFolder folder;
  // The mask belongs to the whole process, so the old one is kept and put back at the end. With
  // 022, the usual 0666 and 0777 become 0644 and 0755, while 0600 and 0700 lose nothing.
  const mode_t mask = umask(022);
  struct SCase {
    const char* name;
    bool asked;
    bool cloned;
    unsigned fileMode, folderMode;
  };
  const SCase cases[] = {{"plain", false, false, 0644, 0755},
                         {"asked", true, false, 0600, 0700},
                         {"clone", true, true, 0600, 0700}};
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.name);
    CLocalFileSystem made(nullptr);
    made.setup(CStorageLocation(), TString(), TString());
    // Comes before the clone is made, so the "clone" case shows that a clone takes the setting
    // over from its original.
    if (c.asked) made.keepNewItemsPrivate();
    // Points either at the local object or at a clone on the heap. Only the clone may be deleted,
    // hence the check of c.cloned further down.
    CBaseFileSystem* fs = c.cloned ? made.clone() : &made;
    const std::string base = folder.sub(c.name);
    EErrorCode status;
    bool existed = false;
    fs->createFolder(TString(base.c_str()), existed, status);
    ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
    int32_t handle = -1;
    fs->openFile(TString((base + "/f").c_str()), false, false, false, false, 0, handle, status);
    ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
    fs->closeFile(handle, false, status);
    struct stat file {}, dir {};
    ASSERT_EQ(0, lstat((base + "/f").c_str(), &file));
    ASSERT_EQ(0, lstat(base.c_str(), &dir));
    // The mask 07777 drops the file type bits of st_mode and keeps the permission bits together
    // with the set-id and sticky bits, so an unexpected one of those fails the test too.
    EXPECT_EQ(c.fileMode, file.st_mode & 07777);
    EXPECT_EQ(c.folderMode, dir.st_mode & 07777);
    if (c.cloned) {
      fs->destroy(status);
      delete fs;
    }
    made.destroy(status);
  }
  umask(mask);
}
