// The FTP file system's changes (MKD, DELE, RMD, RNFR/RNTO), transfers and REST probe, on vsftpd and on
// the pyftpdlib stand-in for refusals and connections cut at chosen moments.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "filesystem/filecopy.h"
#include "storage/servers/ftp/CFtpFileSystem.h"
#include "tests/storage/servers/FtpTestSupport.h"
#include "tests/support/RecordedSleeps.h"
#include "tests/support/StorageCopy.h"
#include "tests/support/SystemTools.h"
#include "tests/support/TmpfsMount.h"

using namespace ftptest;
using testsupport::CFtpStandIn;
using testsupport::CRecordingFeedback;
using testsupport::CVsftpdServer;

namespace {

// Looks at the server's folder on the local disk instead of through FTP, so a cached listing
// cannot hide a leftover. A name counts if "myTest" stands anywhere in it, and -A brings in names
// that begin with a dot.
bool anyProbeFile(const std::string& folder) {
  std::string listing;
  testsupport::runToolOutput({"ls", "-A", folder}, listing);
  return listing.find("myTest") != std::string::npos;
}

// ---- the REST probe ------------------------------------------------------------------------------

TEST(FtpProbe, VsftpdResumesTransfers) {
  CVsftpdServer server;
  FTP_START_OR_SKIP(server);
  ASSERT_TRUE(makeFile(server.storage() + "/x", "1"));
  CRecordingFeedback feedback;
  // The third argument leaves the REST probe due, so the first operation, the stat below, has to
  // run it before it answers. Without the argument no probe file is sent, as
  // SetTestedWritesNothing shows.
  auto fs = ftpOn(server, &feedback, true);
  const SStat x = statOf(*fs, server.url("x"));
  EXPECT_TRUE(x.exists) << x.status.m_message.c_str();
  EXPECT_TRUE(anyMessageIs(feedback, "ftp rest supported"));
  EXPECT_EQ(fs->capabilities(), 0x120575u);
  EXPECT_EQ(server.count("REST 3"), 3);  // two continued uploads, one download from byte 3
  EXPECT_EQ(server.count("DELE myTest-"), 1);
  EXPECT_FALSE(anyProbeFile(server.storage()));
  // The probe ran once: destroy keeps its result.
  EErrorCode status;
  fs->destroy(status);
  statOf(*fs, server.url("x"));
  // The three uploads are one from the start of the file and the two continued ones counted as
  // "REST 3" above. A second probe after destroy would raise the count to 6.
  EXPECT_EQ(server.count("STOR"), 3);
}

// Threads whose first operations meet the due probe wait for its one run, then list and stat
// concurrently; the probe holds no lock of the storage the others take while holding a folder record.
TEST(FtpProbe, FirstOperationsOfManyThreadsShareOneProbe) {
  CVsftpdServer server;
  FTP_START_OR_SKIP(server);
  for (int folder = 0; folder < 4; ++folder) {
    const std::string path = server.storage() + "/f" + std::to_string(folder);
    ASSERT_TRUE(makeFolder(path));
    // A file's size equals its number, item7 holding seven bytes, so the threads can tell from the
    // size alone whether a stat answered with the right entry.
    for (int file = 0; file < 20; ++file)
      ASSERT_TRUE(makeFile(path + "/item" + std::to_string(file), std::string(static_cast<size_t>(file), 'x')));
  }
  CRecordingFeedback feedback;
  auto fs = ftpOn(server, &feedback, true);
  // The threads only count mismatches in this atomic; the total is checked once they have been
  // joined.
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      for (int step = 0; step < 4; ++step) {
        // The start folder is shifted by the thread number: thread 1 visits f1, f2, f3, f0. With
        // six threads on four folders, threads 0 and 4 both begin in f0 and threads 1 and 5 in f1,
        // so the same folder is asked for at the same time as different ones.
        const std::string folder = "f" + std::to_string((step + t) % 4);
        for (int file = 0; file < 20; ++file) {
          const SStat item = statOf(*fs, server.url(folder + "/item" + std::to_string(file)));
          if (!item.exists || item.node.size != file) ++wrong;
        }
      }
      EErrorCode status;
      // A session belongs to the thread that opened it, so each thread has to end its own before
      // it finishes.
      fs->destroyThread(status);
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
  // One deletion and three uploads are the cost of a single probe, the same counts as with one
  // thread. Six threads probing for themselves would give 6 and 18.
  EXPECT_EQ(server.count("DELE myTest-"), 1);
  EXPECT_EQ(server.count("STOR"), 3);
  EXPECT_EQ(fs->capabilities(), 0x120575u);
  EXPECT_FALSE(anyProbeFile(server.storage()));
}

TEST(FtpProbe, ServerRefusingContinuedUploadsGetsWholeFilesOnly) {
  CFtpStandIn server({"--stor-rest-refused"});
  FTP_START_OR_SKIP(server);
  ASSERT_TRUE(makeFile(server.folder("x"), "12345"));
  CRecordingFeedback feedback;
  auto fs = ftpOn(server, &feedback, true);
  // The operation that triggered the probe goes on.
  const SStat x = statOf(*fs, server.url("x"));
  EXPECT_TRUE(x.exists) << x.status.m_message.c_str();
  EXPECT_TRUE(anyMessageIs(feedback, "ftp rest NOT supported"));
  // The value differs from the usual 0x120575 in the bit 0x80 alone, which is set once the probe
  // has found that the server cannot resume.
  EXPECT_EQ(fs->capabilities(), 0x1205F5u);
  EXPECT_FALSE(anyProbeFile(server.folder()));
  // No transfer at a position from now on: neither a read from byte 2 nor an append.
  EErrorCode status;
  int32_t handle = -1;
  fs->openFile(server.url("x").c_str(), true, false, false, false, 2, handle, status);
  EXPECT_EQ(text(status.m_message), "cannot open file " + server.url("x") + " at position 2, the server cannot resume transfers");
  // Position 5 is the exact end of the five-byte file, so the append would fit the file; it fails
  // because transfers at a position are ruled out by now.
  fs->openFile(server.url("x").c_str(), false, false, true, false, 5, handle, status);
  EXPECT_TRUE(status.isFailure());
  EXPECT_EQ(handle, -1);
  // A new setup makes the probe due again.
  fs->setup(CStorageLocation(server.url().c_str()), server.user().c_str(), server.password().c_str());
  // No operation ran since setup, yet the bit 0x80 is gone again: until a probe proves otherwise,
  // the file system reports that resuming works.
  EXPECT_EQ(fs->capabilities(), 0x120575u);
}

TEST(FtpProbe, SetTestedWritesNothing) {
  CVsftpdServer server;
  FTP_START_OR_SKIP(server);
  // With the third argument left out the probe is not due. The stat still logs in and lists, which
  // shows that an ordinary operation does not start the probe, and the capabilities equal those
  // after a successful one.
  auto fs = ftpOn(server, nullptr);
  statOf(*fs, server.url("x"));
  EXPECT_EQ(server.count("STOR"), 0);
  EXPECT_EQ(fs->capabilities(), 0x120575u);
}

// ---- transfers -----------------------------------------------------------------------------------

TEST(FtpTransfers, WrongUsesAreRefusedClearly) {
  CVsftpdServer server;
  FTP_START_OR_SKIP(server);
  ASSERT_TRUE(makeFile(server.storage() + "/present", "abc"));
  auto fs = ftpOn(server, nullptr);
  EErrorCode status;
  // A handle of -1 means no open file. In the openFile calls below, the position -1 asks for a
  // transfer without a start position, in contrast to the 2 and 5 used in the probe test.
  int32_t handle = -1;

  // Neither overwrite nor append onto an existing file: refused before any STOR.
  fs->openFile(server.url("present").c_str(), false, false, false, false, -1, handle, status);
  EXPECT_EQ(text(status.m_message), "item with name " + server.url("present") + " already exists");
  EXPECT_EQ(server.count("STOR"), 0);

  // A missing file: RETR refused, and the next operation logs in anew.
  fs->openFile(server.url("absent").c_str(), true, false, false, false, -1, handle, status);
  EXPECT_EQ(text(status.m_message), "RETR command failed, error Failed to open file. (550)");
  EXPECT_EQ(status.m_level, 2);
  statOf(*fs, server.url("present"));
  EXPECT_EQ(server.count("USER "), 2);

  // The wrong direction.
  int32_t upload = -1, download = -1;
  fs->openFile(server.url("up").c_str(), false, true, false, false, -1, upload, status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  TString data;
  bool end = false;
  // The refusal must leave the upload itself intact: the close that follows still has to finish it
  // with success.
  fs->readFile(upload, 10, data, end, status);
  EXPECT_EQ(text(status.m_message), "cannot read file during upload");
  // The upload is closed before the download is opened because one thread has one session, and a
  // session carries one data transfer at a time.
  fs->closeFile(upload, false, status);
  EXPECT_TRUE(status.isSuccess()) << status.m_message.c_str();
  fs->openFile(server.url("present").c_str(), true, false, false, false, -1, download, status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  fs->writeFile(download, "x", status);
  EXPECT_EQ(text(status.m_message), "cannot write file during download");
  // A read larger than the rest: the rest and the end, and the close sends no ABOR.
  fs->readFile(download, 100, data, end, status);
  EXPECT_EQ(text(data), "abc");
  EXPECT_TRUE(end);
  fs->closeFile(download, false, status);
  EXPECT_TRUE(status.isSuccess()) << status.m_message.c_str();
  EXPECT_EQ(server.count("ABOR"), 0);

  // Unknown handles.
  fs->readFile(42, 10, data, end, status);
  EXPECT_EQ(text(status.m_message), "cannot provide handle");
  fs->writeFile(42, "x", status);
  EXPECT_EQ(text(status.m_message), "ftp cannot write file, cannot provide handle");
  fs->closeFile(42, false, status);
  EXPECT_EQ(text(status.m_message), "cannot close file, cannot provide handle");
}

TEST(FtpTransfers, DownloadClosedHalfReadIsAborted) {
  for (bool answersAbor : {true, false}) {
    SCOPED_TRACE(answersAbor ? "async ABOR" : "ABOR not answered");
    // The option makes vsftpd handle an ABOR that arrives while it is sending. Without it the
    // server goes on with the transfer and does not answer in time, which is the second case.
    CVsftpdServer server(answersAbor ? std::vector<std::string>{"async_abor_enable=YES"} : std::vector<std::string>{});
    FTP_START_OR_SKIP(server);
    // The file has 16,777,216 bytes and only 65,536 are read, so the server is still in the middle
    // of sending when the close comes. A small file could already be sent completely, and there
    // would be nothing to abort.
    ASSERT_TRUE(makeFile(server.storage() + "/big", std::string(16 << 20, 'b')));
    CRecordingFeedback feedback;
    auto fs = ftpOn(server, &feedback);
    EErrorCode status;
    int32_t handle = -1;
    fs->openFile(server.url("big").c_str(), true, false, false, false, -1, handle, status);
    ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
    TString data;
    bool end = false;
    fs->readFile(handle, 65536, data, end, status);
    ASSERT_EQ(data.length(), 65536);
    // The close succeeds in both cases. A server that does not answer ABOR costs the session and a
    // feedback line, but the caller, who only wanted to stop reading, gets no error.
    fs->closeFile(handle, false, status);
    EXPECT_TRUE(status.isSuccess()) << status.m_message.c_str();
    const std::vector<std::string> replies = server.replies();
    EXPECT_EQ(std::count(replies.begin(), replies.end(), "226 ABOR successful."), answersAbor ? 1 : 0);
    EXPECT_EQ(anyMessageIs(feedback, "broken ftp server: does not support FTP ABOR command: will reconnect"),
              !answersAbor);
    // The thread goes on: on the same session after a working ABOR, on a new one otherwise.
    EXPECT_TRUE(statOf(*fs, server.url("big")).exists);
    EXPECT_EQ(server.logins(), answersAbor ? 1 : 2);
  }
}

TEST(FtpTransfers, FullDiskIsNeverReportedStored) {
  // The file system holds 1 MiB and the upload below is 3 MiB, so the disk must run full during
  // the transfer.
  testsupport::CTmpfsMount disk(1 << 20);
  if (!disk.mounted()) GTEST_SKIP() << disk.reason();
  // The fresh mount has to belong to the login account before the server starts; otherwise the
  // upload would fail for lack of permission and the full disk would never be reached.
  ASSERT_TRUE(giveToLogin(disk.path()));
  ASSERT_EQ(chmod(disk.path().c_str(), 0755), 0);
  CVsftpdServer server;
  server.useStorage(disk.path());
  FTP_START_OR_SKIP(server);
  auto fs = ftpOn(server, nullptr);
  EErrorCode status;
  testsupport::writeWholeFile(*fs, server.url("large").c_str(), TString(std::string(3 << 20, 'z').c_str()),
                              1600000000, status);
  EXPECT_TRUE(status.isFailure());
  const SStat large = statOf(*fs, server.url("large"));
  EXPECT_TRUE(large.status.isSuccess()) << large.status.m_message.c_str();
  // A shorter remainder of the file may stay on the server. What must not happen is an entry with
  // the full 3,145,728 bytes, since the disk cannot hold them.
  EXPECT_FALSE(large.exists && large.node.size == (3 << 20));
}

// ---- folder and file changes ---------------------------------------------------------------------

TEST(FtpChanges, CreateFolderKnowsWhatIsThere) {
  CVsftpdServer server;
  FTP_START_OR_SKIP(server);
  const std::string storage = server.storage();
  ASSERT_TRUE(makeFolder(storage + "/listed"));
  ASSERT_TRUE(makeFolder(storage + "/listed/old"));
  ASSERT_TRUE(makeFile(storage + "/listed/file", "f"));
  ASSERT_TRUE(makeFolder(storage + "/unlisted"));
  ASSERT_TRUE(makeFolder(storage + "/unlisted/old"));
  ASSERT_TRUE(makeFile(storage + "/unlisted/file", "f"));
  auto fs = ftpOn(server, nullptr);
  statOf(*fs, server.url("listed/any"));  // the folder "listed" is in the cache now

  // The rows differ in what the cache knows. With a listed parent, an existing folder or file is
  // recognised without sending MKD. With an unlisted parent, an existing folder still costs no
  // MKD, but a file in the way is found only after one MKD was refused. A missing parent fails at
  // CWD, before any MKD.
  const struct {
    const char* relative;
    bool fails;
    bool existed;
    int mkd;  // MKD commands sent by the call
    const char* message;
  } cases[] = {
      {"listed/old", false, true, 0, ""},
      {"listed/new", false, false, 1, ""},
      {"listed/file", true, false, 0, "file already present"},
      {"unlisted/old", false, true, 0, ""},
      {"unlisted/file", true, false, 1, "file already present"},
      {"unlisted/sub/deeper", true, false, 0, "cannot create folder, CWD command path "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.relative);
    // Each "unlisted" case starts from a cache without that folder.
    if (std::string(c.relative).rfind("unlisted", 0) == 0) fs->clearCache();
    // clearCache dropped "listed" too, so it is listed again here; each call then starts with that
    // folder known. In the first three rows the answer comes from the cache.
    statOf(*fs, server.url("listed/any"));
    const int before = server.count("MKD");
    // Starts as the opposite of the expected value, so a createFolder that leaves it untouched
    // fails the check.
    bool existed = !c.existed;
    EErrorCode status;
    fs->createFolder(server.url(c.relative).c_str(), existed, status);
    EXPECT_EQ(status.isFailure(), c.fails) << status.m_message.c_str();
    if (c.fails) {
      EXPECT_NE(text(status.m_message).find(c.message), std::string::npos) << status.m_message.c_str();
      // A name already taken or a missing parent is an answer about the path. Flagging it as a
      // connection problem would make it look like something a new login could cure.
      EXPECT_FALSE(status.m_bNetwork || status.m_bRelogin);
    } else {
      EXPECT_EQ(existed, c.existed);
    }
    EXPECT_EQ(server.count("MKD") - before, c.mkd);
  }
  // A new folder is known empty without a listing.
  bool existed = true;
  EErrorCode status;
  fs->createFolder(server.url("listed/newer").c_str(), existed, status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  // The count is taken after the creation, so a LIST sent for the stat inside the new folder would
  // show as a difference.
  const int listings = server.count("LIST");
  EXPECT_FALSE(statOf(*fs, server.url("listed/newer/inside")).exists);
  EXPECT_EQ(server.count("LIST"), listings);
  struct stat made;
  // Checked on the disk itself, because the file system's own answers could come from its cache.
  EXPECT_EQ(stat((storage + "/listed/newer").c_str(), &made), 0);
}

TEST(FtpChanges, DeletingFilesAndTrees) {
  CVsftpdServer server;
  FTP_START_OR_SKIP(server);
  const std::string storage = server.storage();
  ASSERT_TRUE(makeFolder(storage + "/tree"));
  for (int i = 0; i < 2500; ++i) ASSERT_TRUE(makeFile(storage + "/tree/f" + std::to_string(i), "x"));
  ASSERT_TRUE(makeFolder(storage + "/tree/sub"));
  ASSERT_TRUE(makeFile(storage + "/tree/sub/leaf", "y"));
  ASSERT_TRUE(makeFile(storage + "/single", "s"));
  ASSERT_EQ(symlink("single", (storage + "/link").c_str()), 0);
  auto fs = ftpOn(server, nullptr);
  EErrorCode status;

  // Every one of the 2,500 files and the subfolder go, and the folder's record with them.
  fs->deleteNode(server.url("tree").c_str(), true, status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  struct stat gone;
  EXPECT_NE(stat((storage + "/tree").c_str(), &gone), 0);
  // 2,500 files in "tree" and the one leaf in "sub" make 2,501 DELE commands. The two RMD commands
  // are for "sub" and "tree", with the inner folder going first because RMD needs an empty folder.
  EXPECT_EQ(server.count("DELE"), 2501);
  EXPECT_EQ(server.count("RMD"), 2);
  // The folder's record went too: looking into it asks the server again (and CWD is refused).
  const int changes = server.count("CWD");
  EXPECT_FALSE(statOf(*fs, server.url("tree/f1")).exists);
  EXPECT_EQ(server.count("CWD"), changes + 1);

  // A listed parent without the name: no DELE unless the item must exist.
  const int deletes = server.count("DELE");
  fs->deleteFile(server.url("nothing").c_str(), false, status);
  EXPECT_TRUE(status.isSuccess());
  fs->deleteFile(server.url("nothing").c_str(), true, status);
  EXPECT_EQ(text(status.m_message), "item " + server.url("nothing") + " does not exist");
  fs->deleteNode(server.url("nothing").c_str(), true, status);
  EXPECT_EQ(text(status.m_message), "cannot delete " + server.url("nothing") + ", item not found");
  // A link on the server is not listed: deleting it without must-exist sends nothing.
  fs->deleteNode(server.url("link").c_str(), false, status);
  EXPECT_TRUE(status.isSuccess());
  EXPECT_EQ(server.count("DELE"), deletes);
  // lstat looks at the link itself; stat would follow it to "single" and say nothing about whether
  // the link survived.
  EXPECT_EQ(lstat((storage + "/link").c_str(), &gone), 0);
  fs->deleteNode(server.url("single").c_str(), true, status);
  EXPECT_TRUE(status.isSuccess());
  EXPECT_NE(stat((storage + "/single").c_str(), &gone), 0);
}

TEST(FtpChanges, RenameSendsTheBareNameAndTheWholeTargetPath) {
  CVsftpdServer server;
  FTP_START_OR_SKIP(server);
  ASSERT_TRUE(makeFolder(server.storage() + "/a"));
  ASSERT_TRUE(makeFolder(server.storage() + "/b"));
  ASSERT_TRUE(makeFile(server.storage() + "/a/old", "content"));
  auto fs = ftpOn(server, nullptr);
  // These two stats bring both parent folders into the cache, one with the old name and one
  // without the new. The stats after the rename can only be right if the rename corrected or
  // dropped both records.
  EXPECT_TRUE(statOf(*fs, server.url("a/old")).exists);
  EXPECT_FALSE(statOf(*fs, server.url("b/new")).exists);
  EErrorCode status;
  fs->renameNode(server.url("a/old").c_str(), server.url("b/new").c_str(), status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  // RNFR names the item relative to the session's current folder, so the session must stand in "a"
  // at that moment. The target lies in another folder and therefore needs its whole path.
  EXPECT_EQ(server.count("RNFR old"), 1);
  EXPECT_EQ(server.count("RNTO " + server.storage() + "/b/new"), 1);
  EXPECT_FALSE(statOf(*fs, server.url("a/old")).exists);
  EXPECT_EQ(statOf(*fs, server.url("b/new")).node.size, 7);
}

TEST(FtpChanges, RefusalsOfTheStandIn) {
  const struct {
    const char* what;
    std::vector<std::string> options;
    const char* message;
  } cases[] = {
      {"DELE refused", {"--reply", "DELE|0|550|Denied."}, "Cannot remove file "},
      {"RMD refused", {"--reply", "RMD|0|550|Denied."}, "Cannot remove folder "},
      {"RNTO refused", {"--reply", "RNTO|0|553|Not allowed."}, "Cannot rename file to "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CFtpStandIn server(c.options);
    FTP_START_OR_SKIP(server);
    ASSERT_TRUE(makeFile(server.folder("file"), "f"));
    ASSERT_TRUE(makeFolder(server.folder("folder")));
    auto fs = ftpOn(server, nullptr);
    EErrorCode status;
    if (std::string(c.what) == "DELE refused") fs->deleteFile(server.url("file").c_str(), true, status);
    if (std::string(c.what) == "RMD refused") fs->deleteNode(server.url("folder").c_str(), true, status);
    if (std::string(c.what) == "RNTO refused")
      fs->renameNode(server.url("file").c_str(), server.url("other").c_str(), status);
    EXPECT_EQ(status.m_level, 2);
    EXPECT_FALSE(status.m_bNetwork || status.m_bRelogin);
    // rfind with position 0 asks whether the message begins with the text; the path and the
    // server's answer that follow are left open.
    EXPECT_EQ(text(status.m_message).rfind(c.message, 0), 0u) << status.m_message.c_str();
    // Nothing changed on the server, and the back-end says so.
    EXPECT_TRUE(statOf(*fs, server.url("file")).exists);
    EXPECT_TRUE(statOf(*fs, server.url("folder")).exists);
  }
}

// A refusal that came after the work: a fresh look finds the item gone, so the deletion stands.
TEST(FtpChanges, DeletionsRefusedAfterTheirWorkStand) {
  for (const char* command : {"DELE", "RMD"}) {
    SCOPED_TRACE(command);
    CFtpStandIn server({"--refuse-after", command});
    FTP_START_OR_SKIP(server);
    ASSERT_TRUE(makeFile(server.folder("file"), "f"));
    ASSERT_TRUE(makeFolder(server.folder("folder")));
    auto fs = ftpOn(server, nullptr);
    const std::string gone = std::string(command) == "DELE" ? "file" : "folder";
    EErrorCode status;
    if (gone == "file") fs->deleteFile(server.url(gone).c_str(), true, status);
    else fs->deleteNode(server.url(gone).c_str(), true, status);
    EXPECT_TRUE(status.isSuccess()) << status.m_message.c_str();
    // One command is enough: the result is decided by looking, not by sending the deletion again.
    EXPECT_EQ(server.count(command), 1);
    EXPECT_FALSE(statOf(*fs, server.url(gone)).exists);
  }
}

TEST(FtpChanges, ChangesCutBeforeTheirReplyAreRecognisedOnTheNextAttempt) {
  testsupport::CRecordedSleeps sleeps;
  for (const char* command : {"MKD", "DELE", "RNTO"}) {
    SCOPED_TRACE(command);
    CFtpStandIn server({"--drop-after", command});
    FTP_START_OR_SKIP(server);
    ASSERT_TRUE(makeFile(server.folder("file"), "f"));
    CRecordingFeedback feedback;
    auto fs = ftpOn(server, &feedback);
    EErrorCode status;
    if (std::string(command) == "MKD") {
      bool existed = true;
      fs->createFolder(server.url("made").c_str(), existed, status);
      // On the second attempt the folder is already there, but this very call made it. Reporting
      // it as existing would tell the caller that someone else's folder was found.
      EXPECT_FALSE(existed);
    } else if (std::string(command) == "DELE") {
      // The file must exist, and on the second attempt it is gone. Success is still right, because
      // the first attempt removed it.
      fs->deleteFile(server.url("file").c_str(), true, status);
    } else {
      fs->renameNode(server.url("file").c_str(), server.url("moved").c_str(), status);
    }
    EXPECT_TRUE(status.isSuccess()) << status.m_message.c_str();
    bool announced = false;
    // Both parts have to stand in the same message; the text between them is not compared.
    for (const auto& message : feedback.messages())
      announced = announced || (message.second.rfind("Connection closed due to network problem ", 0) == 0 &&
                                message.second.find("ftp server closed the connection, will reconnect (retry "
                                                    "immediately)") != std::string::npos);
    EXPECT_TRUE(announced);
    // One login at the start and one after the cut: the first retry already settles the change.
    EXPECT_EQ(server.count("USER"), 2);
  }
}

}  // namespace
