#include "filesystem/createFileSystem.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "filesystem/CLocalFileSystem.h"
#include "filesystem/CNullFileSystem.h"
#include "tests/support/TStringText.h"

using testsupport::text;

namespace {

// A back-end for the table: an empty file system that knows which row made it.
class CTaggedFileSystem : public CNullFileSystem {
 public:
  explicit CTaggedFileSystem(int row) : m_row(row) {}
  int m_row;
};

template <int row>
CBaseFileSystem* makeTagged() {
  return new CTaggedFileSystem(row);
}

const char* const kRegistered[] = {"afp://", "zvf://", "ssh://", "ftp://", "http://",
                                   "swt://", "gdr://", "gcl://", "drp://"};

class FileSystemFactoryTest : public ::testing::Test {
 protected:
  void TearDown() override {
    for (const char* scheme : kRegistered) registerFileSystemFactory(scheme, nullptr);
  }
  void registerAll() {
    ASSERT_TRUE(registerFileSystemFactory("afp://", &makeTagged<1>));
    ASSERT_TRUE(registerFileSystemFactory("zvf://", &makeTagged<2>));
    ASSERT_TRUE(registerFileSystemFactory("ssh://", &makeTagged<3>));
    ASSERT_TRUE(registerFileSystemFactory("ftp://", &makeTagged<4>));
    ASSERT_TRUE(registerFileSystemFactory("http://", &makeTagged<5>));
    ASSERT_TRUE(registerFileSystemFactory("swt://", &makeTagged<6>));
    ASSERT_TRUE(registerFileSystemFactory("gdr://", &makeTagged<7>));
    ASSERT_TRUE(registerFileSystemFactory("gcl://", &makeTagged<8>));
    ASSERT_TRUE(registerFileSystemFactory("drp://", &makeTagged<9>));
  }
};

TEST_F(FileSystemFactoryTest, EachSchemeBuildsTheClassOfItsRow) {
  registerAll();
  struct SCase {
    const char* url;
    int row;  // 10: the local file system
  } cases[] = {
      {"afp://server/share", 1},  {"smb://server/share", 1}, {"zvf://mac.local/backups", 2},
      {"ssh://host/x", 3},        {"scp://host/x", 3},       {"sftp://host/x", 3},
      {"ftp://u@host:21/b", 4},   {"http://dav/x", 5},       {"https://dav.example/x", 5},
      {"swt://a'b/c", 6},         {"swts://a'b/c", 6},       {"gdr://", 7},
      {"gcl://bucket", 8},        {"drp://", 9},             {"/", 10},
      {"/Volumes/Backup", 10},    {"//server/x", 10},
  };
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.url);
    EErrorCode status;
    status.setFailure("earlier failure");
    std::unique_ptr<CBaseFileSystem> fs(createFileSystem(CStorageLocation(TString(c.url)), status));
    ASSERT_NE(fs, nullptr);
    EXPECT_EQ(status.m_level, 0);
    EXPECT_EQ(text(status.m_message), "");
    if (c.row == 10) {
      EXPECT_NE(dynamic_cast<CLocalFileSystem*>(fs.get()), nullptr);
    } else {
      auto* tagged = dynamic_cast<CTaggedFileSystem*>(fs.get());
      ASSERT_NE(tagged, nullptr);
      EXPECT_EQ(tagged->m_row, c.row);
    }
    // Constructed, not set up.
    EXPECT_EQ(text(fs->location()), "");
  }
}

TEST_F(FileSystemFactoryTest, TextsNamingNoKnownStorageGiveAFailureAndAnEmptyFileSystem) {
  registerAll();
  for (const char* url : {"HTTP://dav/x", "Ftp://host", "file:///tmp/x", "relative/path", "", "ftps://host/x",
                          " /leading/space", "zvf:/x"}) {
    SCOPED_TRACE(url);
    EErrorCode status;
    status.m_bNetwork = true;
    std::unique_ptr<CBaseFileSystem> fs(createFileSystem(CStorageLocation(TString(url)), status));
    ASSERT_NE(dynamic_cast<CNullFileSystem*>(fs.get()), nullptr);
    EXPECT_EQ(dynamic_cast<CTaggedFileSystem*>(fs.get()), nullptr);
    EXPECT_EQ(text(status.m_message), std::string("cannot create file system for path ") + url);
    EXPECT_EQ(status.m_level, 2);
    EXPECT_FALSE(status.m_bNetwork);
    EXPECT_EQ(fs->capabilities(), 0x2000u);
    EXPECT_EQ(fs->type(), 1);
  }
}

// A location of a served form that does not parse is refused before any back-end is made, by the
// value, with the parse's reason and never the login; a parsed value sets the
// object up without another parse.
TEST_F(FileSystemFactoryTest, AHostileLocationIsRefusedBeforeAnyBackEndIsMade) {
  registerAll();
  for (const char* url : {"ftp://u:secret@host:0/x", "sftp://host/a/../../etc", "ftp://u:secret@e@host/x",
                          "/Volumes/B/../../etc", "https://host/a\nb"}) {
    SCOPED_TRACE(url);
    EErrorCode parsed;
    const CStorageLocation location = CStorageLocation::parse(TString(url), parsed);
    ASSERT_TRUE(parsed.isFailure());
    EErrorCode status;
    std::unique_ptr<CBaseFileSystem> fs(createFileSystem(location, status));
    EXPECT_NE(dynamic_cast<CNullFileSystem*>(fs.get()), nullptr);
    EXPECT_EQ(text(status.m_message), text(parsed.m_message));
    EXPECT_TRUE(status.m_bNoRetry);
    EXPECT_EQ(text(status.m_message).find("secret"), std::string::npos);
  }

  EErrorCode status;
  const CStorageLocation location = CStorageLocation::parse(TString("ftp://anna@host:2121/b"), status);
  std::unique_ptr<CBaseFileSystem> fs(createFileSystem(location, status));
  ASSERT_TRUE(status.isSuccess());
  ASSERT_NE(dynamic_cast<CTaggedFileSystem*>(fs.get()), nullptr);
  fs->setup(location, TString("anna"), TString("pw"));
  EXPECT_EQ(text(fs->location()), "ftp://anna@host:2121/b");
  EXPECT_EQ(fs->storageLocation().port(), 2121);
  EXPECT_EQ(text(fs->storageLocation().host()), "host");
  // The text form parses to the same value.
  fs->setup(CStorageLocation("ftp://anna@host:2121/b"), TString("anna"), TString("pw"));
  EXPECT_TRUE(fs->storageLocation() == location);
  EXPECT_EQ(text(fs->storageLocation().path()), "/b");
}

// What the factory answers for a location it cannot serve looks nowhere: every operation that would
// reach the storage fails with the factory's reason, so no caller reads "nothing there" or "written"
// about a storage it never reached. Closing what was never opened and destroying still succeed.
TEST_F(FileSystemFactoryTest, EveryOperationOnALocationItCannotServeFailsWithTheReason) {
  registerAll();
  using TOperation = void (*)(CBaseFileSystem&, EErrorCode&);
  struct SOperation {
    const char* name;
    TOperation run;
  } operations[] = {
      {"prepareThread", [](CBaseFileSystem& fs, EErrorCode& s) { fs.prepareThread(s); }},
      {"statNode",
       [](CBaseFileSystem& fs, EErrorCode& s) {
         SNode node;
         bool exists = true;
         fs.statNode("/b/x", node, exists, s);
         EXPECT_FALSE(exists);
       }},
      {"statNodeForced",
       [](CBaseFileSystem& fs, EErrorCode& s) {
         SNode node;
         bool exists = true;
         fs.statNodeForced("/b/x", node, exists, true, s);
       }},
      {"ready",
       [](CBaseFileSystem& fs, EErrorCode& s) {
         bool ready = true;
         fs.ready("/b", ready, s);
         EXPECT_FALSE(ready);
       }},
      {"openFile for writing",
       [](CBaseFileSystem& fs, EErrorCode& s) {
         int32_t handle = 7;
         fs.openFile("/b/f", false, true, false, false, -1, handle, s);
       }},
      {"openFile for reading",
       [](CBaseFileSystem& fs, EErrorCode& s) {
         int32_t handle = 7;
         fs.openFile("/b/f", true, false, false, false, -1, handle, s);
       }},
      {"writeFile", [](CBaseFileSystem& fs, EErrorCode& s) { fs.writeFile(0, "data", s); }},
      {"openFolder",
       [](CBaseFileSystem& fs, EErrorCode& s) {
         int32_t handle = 7;
         fs.openFolder("/b", handle, s);
       }},
      {"listFolder",
       [](CBaseFileSystem& fs, EErrorCode& s) {
         list<TString> names;
         bool finished = false;
         fs.listFolder(0, 10, names, finished, s);
       }},
      {"createFolder",
       [](CBaseFileSystem& fs, EErrorCode& s) {
         bool existed = true;
         fs.createFolder("/b/new", existed, s);
       }},
      {"deleteNode", [](CBaseFileSystem& fs, EErrorCode& s) { fs.deleteNode("/b/x", false, s); }},
      {"renameNode", [](CBaseFileSystem& fs, EErrorCode& s) { fs.renameNode("/b/x", "/b/y", s); }},
      {"getAttr",
       [](CBaseFileSystem& fs, EErrorCode& s) {
         SAttributes attributes;
         fs.getAttr("/b/x", attributes, s);
       }},
      {"flushFolder", [](CBaseFileSystem& fs, EErrorCode& s) { fs.flushFolder("/b", s); }},
      {"tmpFolder",
       [](CBaseFileSystem& fs, EErrorCode& s) {
         TString folder;
         fs.tmpFolder("/b/tmp.XXXXXX", folder, s);
       }},
  };
  for (const char* url : {"ftp://u:secret@host:0/b", "/Volumes/B/../../etc", "xyz://server/b"}) {
    SCOPED_TRACE(url);
    EErrorCode made;
    const CStorageLocation location(TString{url});
    std::unique_ptr<CBaseFileSystem> fs(createFileSystem(location, made));
    ASSERT_TRUE(made.isFailure());
    fs->setup(location, TString("u"), TString("secret"));
    std::unique_ptr<CBaseFileSystem> copy(fs->clone());
    for (CBaseFileSystem* each : {fs.get(), copy.get()}) {
      for (const SOperation& operation : operations) {
        SCOPED_TRACE(operation.name);
        EErrorCode status;
        operation.run(*each, status);
        EXPECT_EQ(text(status.m_message), text(made.m_message));
        EXPECT_EQ(status.m_level, made.m_level);
        EXPECT_EQ(status.m_bNoRetry, made.m_bNoRetry);
      }
      EErrorCode status = made;
      each->closeFile(0, true, status);
      EXPECT_TRUE(status.isSuccess());
      each->closeFolder(0, status);
      EXPECT_TRUE(status.isSuccess());
      each->destroy(status);
      EXPECT_TRUE(status.isSuccess());
    }
  }
}

TEST_F(FileSystemFactoryTest, ASchemeWhoseBackEndIsNotInTheProgramNamesIt) {
  struct SCase {
    const char* url;
    const char* missing;
  } cases[] = {
      {"https://dav.example/x", "WebDAV back-end CWebdavFileSystem"},
      {"swts://a'b/c", "OpenStack Swift back-end COpenStackFileSystem"},
      {"sftp://host/x", "SFTP back-end CSshFileSystem"},
      {"zvf://mac/x", "helper daemon back-end CZvfFileSystem"},
  };
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.url);
    EErrorCode status;
    std::unique_ptr<CBaseFileSystem> fs(createFileSystem(CStorageLocation(TString(c.url)), status));
    ASSERT_NE(dynamic_cast<CNullFileSystem*>(fs.get()), nullptr);
    EXPECT_EQ(text(status.m_message), std::string("cannot create file system for path ") + c.url + ": the " +
                                          c.missing + " is not part of this program");
    EXPECT_EQ(fs->capabilities(), 0x2000u);
  }
}

TEST_F(FileSystemFactoryTest, RegistrationTakesOnlySchemesOfTheTable) {
  EXPECT_FALSE(registerFileSystemFactory("file://", &makeTagged<1>));
  EXPECT_FALSE(registerFileSystemFactory("/", &makeTagged<1>));
  EXPECT_FALSE(registerFileSystemFactory("HTTP://", &makeTagged<1>));
  EXPECT_FALSE(registerFileSystemFactory(nullptr, &makeTagged<1>));
  // Any scheme of a row registers the whole row.
  EXPECT_TRUE(registerFileSystemFactory("https://", &makeTagged<5>));
  EErrorCode status;
  std::unique_ptr<CBaseFileSystem> fs(createFileSystem(CStorageLocation(TString("http://x/y")), status));
  EXPECT_NE(dynamic_cast<CTaggedFileSystem*>(fs.get()), nullptr);
}

TEST_F(FileSystemFactoryTest, TheHelperDaemonClientIsTheLocalFileSystemsDaemonSide) {
  EXPECT_EQ(createHelperDaemonClient(), nullptr);
  ASSERT_TRUE(registerFileSystemFactory("zvf://", &makeTagged<2>));
  std::unique_ptr<CBaseFileSystem> client(createHelperDaemonClient());
  EXPECT_NE(dynamic_cast<CTaggedFileSystem*>(client.get()), nullptr);
  EErrorCode status;
  std::unique_ptr<CBaseFileSystem> fs(createFileSystem(CStorageLocation(TString("/")), status));
  auto* local = dynamic_cast<CLocalFileSystem*>(fs.get());
  ASSERT_NE(local, nullptr);
  EXPECT_NE(dynamic_cast<CTaggedFileSystem*>(&local->daemonSide()), nullptr);
}

}  // namespace
