// CWebdavFileSystem against a real apache2: folder changes (MKCOL, DELETE, MOVE), the capability test
// and the file transfers.
#include "storage/servers/webdav/CWebdavFileSystem.h"

#include <dirent.h>
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "tests/storage/servers/WebdavTestSupport.h"
#include "tests/support/StorageCopy.h"
#include "tests/support/TStringPrinter.h"
#include "tests/support/TempFolder.h"

using testsupport::ApacheServer;
using webdavtest::freshFolder;

namespace {

// Both macros show the status message when the check fails. ASSERT_OK also leaves the current
// function, so it fits only where that function returns void; EXPECT_OK lets the test go on.
#define ASSERT_OK(status) ASSERT_TRUE((status).isSuccess()) << (status).m_message.c_str()
#define EXPECT_OK(status) EXPECT_TRUE((status).isSuccess()) << (status).m_message.c_str()

// Keeps the order of the log, so that an index into the result means the first, second or later
// request of that method.
std::vector<ApacheServer::SRequest> only(const std::vector<ApacheServer::SRequest>& requests, const char* method) {
  std::vector<ApacheServer::SRequest> found;
  for (auto& request : requests)
    if (request.method == method) found.push_back(request);
  return found;
}

// Lists the direct entries of a folder without "." and "..", not what lies below them. A folder
// that can't be opened gives an empty set, just like an empty folder.
std::set<std::string> onDiskNames(const std::string& folder) {
  std::set<std::string> names;
  if (DIR* dir = opendir(folder.c_str())) {
    while (dirent* entry = readdir(dir))
      if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0) names.insert(entry->d_name);
    closedir(dir);
  }
  return names;
}

// A file system on a fresh folder of the server, its capability test done or skipped.
struct SStorage {
  SStorage(ApacheServer& server, bool test = false) : server(server) {
    // Must be set before setup, because url("") builds the location from it. The server is held by
    // reference only and has to outlive this object.
    folder = freshFolder(server);
    fs.setup(CStorageLocation(url("").c_str()), server.user().c_str(), server.password().c_str());
    if (!test) fs.setTested();
  }
  TString url(const std::string& path) const { return server.url("/" + folder + path).c_str(); }
  std::string disk(const std::string& path) const { return server.onDisk(folder + path); }
  ApacheServer& server;
  std::string folder;
  CWebdavFileSystem fs;
};

// The first operations of eight threads run one test; its folders are gone afterwards, the flags say
// how apache2 spells names, and the test runs again after destroy and in a clone.
TEST(CWebdavCapabilityTest, RunsOnceOnApacheAndLeavesNothing) {
  WEBDAV_REQUIRE_APACHE(server);
  SStorage storage(*server, true);
  // Gives the threads something to stat, and puts one entry into the listing that has to be
  // unchanged after the test.
  ASSERT_TRUE(server->putFile(storage.folder + "/kept", "x"));
  const std::set<std::string> before = onDiskNames(storage.disk(""));
  // Clears what the preparation has logged, so that the counts below cover only the eight threads.
  server->clearRequests();
  std::atomic<int> succeeded{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      SNode node;
      bool exists = false;
      EErrorCode status;
      // All threads use the same file system, so any of them may be the one whose stat runs the
      // test. The others must still get a correct result.
      storage.fs.statNode(storage.url("/kept"), node, exists, status);
      if (status.isSuccess() && exists) ++succeeded;
      storage.fs.destroyThread(status);
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(succeeded, 8);
  EXPECT_TRUE(storage.fs.tested());
  EXPECT_FALSE(storage.fs.rawHref());
  EXPECT_FALSE(storage.fs.moveUnencoded());
  EXPECT_FALSE(storage.fs.rangeSupported());
  // The test folders were made in this same folder, so an equal listing shows that they were
  // removed and that the present file was left alone.
  EXPECT_EQ(onDiskNames(storage.disk("")), before);
  auto requests = server->requests(17);
  // One MKCOL and one MOVE for eight first operations: the threads shared a single run of the
  // test.
  ASSERT_EQ(only(requests, "MKCOL").size(), 1u);
  ASSERT_EQ(only(requests, "MOVE").size(), 1u);
  // The names as written plus "-" and 16 hex digits, in the storage's folder.
  const std::string prefix = "/dav/" + storage.folder + "/test%CF%83%CF%84%CE%B1-";
  const std::string made = only(requests, "MKCOL")[0].target;
  EXPECT_EQ(made.compare(0, prefix.size(), prefix), 0) << made;
  // The prefix already ends with the dash, so 17 characters remain: the 16 hex digits and the
  // closing slash of a folder target.
  EXPECT_EQ(made.size(), prefix.size() + 17) << made;
  EXPECT_EQ(only(requests, "DELETE").size(), 1u);
  // The folder is deleted under the name with the encoded space, which is the one it got from the
  // MOVE, not the one it was made with.
  EXPECT_TRUE(only(requests, "DELETE")[0].target.find("test%20%CF%83") != std::string::npos)
      << only(requests, "DELETE")[0].target;

  // Again after destroy, and in a clone.
  EErrorCode status;
  storage.fs.destroy(status);
  EXPECT_FALSE(storage.fs.tested());
  std::unique_ptr<CBaseFileSystem> clone(storage.fs.clone());
  // The destroyed file system and its clone must both start untested. Each first stat therefore
  // causes exactly one new MKCOL.
  for (CBaseFileSystem* fs : {static_cast<CBaseFileSystem*>(&storage.fs), clone.get()}) {
    // Cleared for each of the two, so that the second doesn't see the first one's MKCOL.
    server->clearRequests();
    SNode node;
    bool exists = false;
    fs->statNode(storage.url("/kept"), node, exists, status);
    EXPECT_OK(status);
    EXPECT_EQ(only(server->requests(10), "MKCOL").size(), 1u);
    EXPECT_FALSE(static_cast<CWebdavFileSystem*>(fs)->rangeSupported());
    fs->destroy(status);
  }
  EXPECT_EQ(onDiskNames(storage.disk("")), before);
}

// A location whose folders are not made yet: the test runs in its nearest existing ancestor.
TEST(CWebdavCapabilityTest, RunsInTheNearestExistingFolder) {
  WEBDAV_REQUIRE_APACHE(server);
  const std::string folder = freshFolder(*server);
  CWebdavFileSystem fs;
  // Neither "not" nor "yet" exists, so the test has to go up two levels to the fresh folder to
  // find a place where it can create its own.
  fs.setup(CStorageLocation(server->url("/" + folder + "/not/yet").c_str()), server->user().c_str(),
           server->password().c_str());
  server->clearRequests();
  bool existed = true;
  EErrorCode status;
  fs.createFolder(server->url("/" + folder + "/not").c_str(), existed, status);
  EXPECT_OK(status);
  EXPECT_FALSE(existed);
  const auto made = only(server->requests(12), "MKCOL");
  // The first MKCOL is the capability test's, made beside "not"; the second is the one the caller
  // asked for.
  ASSERT_EQ(made.size(), 2u);
  EXPECT_EQ(made[0].target.rfind("/dav/" + folder + "/test%CF%83", 0), 0u) << made[0].target;
  EXPECT_EQ(made[1].target, "/dav/" + folder + "/not/");
  // The requested folder is the only thing left, so the test's folders are gone although they were
  // outside the configured location.
  EXPECT_EQ(onDiskNames(server->onDisk(folder)), std::set<std::string>{"not"});
}

TEST(CWebdavFileSystemChanges, FoldersAreMadeOnceAndDeletedWhole) {
  WEBDAV_REQUIRE_APACHE(server);
  SStorage storage(*server);
  EErrorCode status;
  bool existed = true;
  storage.fs.createFolder(storage.url("/a"), existed, status);
  ASSERT_OK(status);
  EXPECT_FALSE(existed);
  storage.fs.createFolder(storage.url("/a"), existed, status);
  ASSERT_OK(status);
  EXPECT_TRUE(existed);  // 405
  // A missing parent (409) is no folder that existed.
  storage.fs.createFolder(storage.url("/missing/b"), existed, status);
  // The parent is missing, so the stat after the conflict finds no folder and the 409 is reported.
  EXPECT_EQ(status.m_message,
            TString("cannot create folder %s, status Conflict - 409", storage.url("/missing/b").c_str()));

  ASSERT_TRUE(server->putFile(storage.folder + "/a/b/c", "x"));
  ASSERT_TRUE(server->putFile(storage.folder + "/file", "x"));
  // From here on the log holds only the four deleteNode calls that are compared below.
  server->clearRequests();
  storage.fs.deleteNode(storage.url("/a"), true, status);
  EXPECT_OK(status);
  storage.fs.deleteNode(storage.url("/file"), true, status);
  EXPECT_OK(status);
  // With false as the second argument a missing node counts as success; the same call with true
  // reports the 404.
  storage.fs.deleteNode(storage.url("/gone"), false, status);
  EXPECT_OK(status);
  storage.fs.deleteNode(storage.url("/gone"), true, status);
  EXPECT_EQ(status.m_message, TString("cannot delete node %s, status Not found - 404", storage.url("/gone").c_str()));
  const auto deletes = only(server->requests(7), "DELETE");
  const std::string base = "/dav/" + storage.folder;
  // A node's kind is not known beforehand, so a delete tries the folder spelling with a slash and,
  // after a 404, the one without. "/a" needs one request, "/file" two and the missing "/gone" two
  // in each of its two calls: 1 + 2 + 2 + 2 = 7.
  struct {
    std::string target;
    int status;
  } expected[] = {{base + "/a/", 204},   {base + "/file/", 404}, {base + "/file", 204},
                  {base + "/gone/", 404}, {base + "/gone", 404}, {base + "/gone/", 404},
                  {base + "/gone", 404}};
  ASSERT_EQ(deletes.size(), 7u);
  for (size_t i = 0; i < deletes.size(); ++i) {
    EXPECT_EQ(deletes[i].target, expected[i].target) << i;
    EXPECT_EQ(deletes[i].status, expected[i].status) << i;
    EXPECT_EQ(deletes[i].depth, "infinity") << i;
  }
  EXPECT_TRUE(onDiskNames(storage.disk("")).empty());

  ASSERT_TRUE(server->putFile(storage.folder + "/f", "x"));
  storage.fs.deleteFile(storage.url("/f"), true, status);
  EXPECT_OK(status);
  // The file is already gone here, and false again makes that a success; the call after it asks
  // with true and gets the error.
  storage.fs.deleteFile(storage.url("/f"), false, status);
  EXPECT_OK(status);
  storage.fs.deleteFile(storage.url("/f"), true, status);
  EXPECT_EQ(status.m_message, TString("cannot delete file %s, status Not found - 404", storage.url("/f").c_str()));
}

TEST(CWebdavFileSystemChanges, RenamingReplacesAndMovesFolders) {
  WEBDAV_REQUIRE_APACHE(server);
  SStorage storage(*server);
  ASSERT_TRUE(server->putFile(storage.folder + "/new", "new content"));
  ASSERT_TRUE(server->putFile(storage.folder + "/old", "old"));
  ASSERT_TRUE(server->putFile(storage.folder + "/dir/inner", "inner"));
  server->clearRequests();
  EErrorCode status;
  // The target exists already. The MOVE carries Overwrite: T, so the server replaces the file, and
  // the count of MOVEs below shows that no second try was needed.
  storage.fs.renameNode(storage.url("/new"), storage.url("/old"), status);
  ASSERT_OK(status);
  storage.fs.renameNode(storage.url("/dir"), storage.url("/moved \xCF\x83"), status);
  ASSERT_OK(status);
  // The source is looked up before anything is sent to move it, so this failure adds no MOVE to
  // the log.
  storage.fs.renameNode(storage.url("/absent"), storage.url("/x"), status);
  EXPECT_EQ(status.m_message, TString("cannot rename node, src node not present %s", storage.url("/absent").c_str()));
  TString bytes;
  testsupport::readWholeFile(storage.fs, storage.url("/old"), bytes, status);
  EXPECT_OK(status);
  EXPECT_EQ(bytes, "new content");
  // Read from the disk and not through the file system, so the raw bytes of the Greek letter show
  // that the server decoded the destination correctly.
  EXPECT_EQ(onDiskNames(storage.disk("")), (std::set<std::string>{"old", "moved \xCF\x83"}));
  EXPECT_EQ(onDiskNames(storage.disk("/moved \xCF\x83")), std::set<std::string>{"inner"});

  const auto moves = only(server->requests(6), "MOVE");
  ASSERT_EQ(moves.size(), 2u);
  const std::string base = "/dav/" + storage.folder;
  // The Destination names the host without the port, as apache2 on its free port accepts.
  EXPECT_EQ(moves[0].target, base + "/new");
  EXPECT_EQ(moves[0].destination, "http://127.0.0.1" + base + "/old");
  EXPECT_EQ(moves[0].overwrite, "T");
  // The log shows "-" where a request has no such header: a file is moved without Depth, a folder
  // with "infinity" and with a slash at the end of both names.
  EXPECT_EQ(moves[0].depth, "-");
  EXPECT_EQ(moves[1].target, base + "/dir/");
  EXPECT_EQ(moves[1].destination, "http://127.0.0.1" + base + "/moved%20%CF%83/");
  EXPECT_EQ(moves[1].depth, "infinity");
  EXPECT_EQ(moves[1].overwrite, "T");
}

TEST(CWebdavFileSystemTransfers, RefusedOpeningsSendNothing) {
  WEBDAV_REQUIRE_APACHE(server);
  SStorage storage(*server, true);
  ASSERT_TRUE(server->putFile(storage.folder + "/file", "x"));
  ASSERT_TRUE(server->makeFolder(storage.folder + "/dir"));
  int32_t handle = -1;
  EErrorCode status;
  server->clearRequests();
  // The third flag asks to append. It is refused before any request, even before the capability
  // test, as the empty log and the unset tested flag show.
  storage.fs.openFile(storage.url("/file"), false, false, true, false, -1, handle, status);
  EXPECT_EQ(status.m_message, "webdav append not supported");
  EXPECT_TRUE(server->requests(0, 200).empty());
  EXPECT_FALSE(storage.fs.tested());

  // The first of these opens runs the capability test. It leaves ranges unsupported, so an offset
  // of 5 is refused both for reading and for writing. The other two fail on what the stat finds: a
  // folder, and a file that may not be overwritten.
  struct {
    const char* path;
    bool read, overwrite;
    int64_t offset;
    std::string message;
  } cases[] = {
      {"/file", true, false, 5, "test has shown that range request is not supported, but has been used"},
      {"/file", false, true, 5, "cannot open file, test has shown that range request is not supported, but has been used"},
      {"/dir", false, true, -1, "cannot open file " + std::string(storage.url("/dir").c_str()) + ", cannot wring file on folder"},
      {"/file", false, false, -1,
       "cannot open file " + std::string(storage.url("/file").c_str()) + ", cannot wring file, file already exists"},
  };
  for (auto& c : cases) {
    storage.fs.openFile(storage.url(c.path), c.read, c.overwrite, false, false, c.offset, handle, status);
    EXPECT_EQ(status.m_message, c.message.c_str()) << c.path << " " << c.read;
    EXPECT_EQ(handle, -1) << c.path << " " << c.read;
  }
  // Counted since the log was cleared, so this covers the capability test as well: it uses neither
  // GET nor PUT.
  EXPECT_EQ(only(server->requests(0, 200), "GET").size() + only(server->requests(0, 200), "PUT").size(), 0u);
  EXPECT_EQ(storage.fs.openFileHandles(), 0u);

  // Each handle moves its bytes one way only.
  storage.fs.openFile(storage.url("/file"), true, false, false, false, -1, handle, status);
  ASSERT_OK(status);
  storage.fs.writeFile(handle, "y", status);
  EXPECT_EQ(status.m_message, "cannot upload file opened for download");
  storage.fs.closeFile(handle, false, status);
  EXPECT_OK(status);
  storage.fs.openFile(storage.url("/up"), false, false, false, false, -1, handle, status);
  ASSERT_OK(status);
  TString data;
  bool end = false;
  storage.fs.readFile(handle, 1, data, end, status);
  EXPECT_EQ(status.m_message, "cannot download file opened for upload");
  // Closing an upload without a single write is a success, even after the refused read.
  storage.fs.closeFile(handle, false, status);
  EXPECT_OK(status);
  // The number is no longer known after the first close, so closing it again is an error.
  storage.fs.closeFile(handle, false, status);
  EXPECT_EQ(status.m_message, "cannot close file, cannot provide handle");
}

// A download closed half read is read to its end, so its connection serves the next request; the end
// is reported by the read after the last byte.
TEST(CWebdavFileSystemTransfers, DownloadsStreamAndAreDrainedAtClose) {
  WEBDAV_REQUIRE_APACHE(server);
  SStorage storage(*server);
  std::string big(3 * 1048576 + 7, '\0');
  // i * 7 alone would repeat every 256 bytes. i / 4096 adds one more for each 4096-byte block, so
  // byte 0 is 0 and byte 4096 is 1, and a lost or swapped block shows up in the comparison.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + i / 4096);
  ASSERT_TRUE(server->putFile(storage.folder + "/big", big));
  ASSERT_TRUE(server->putFile(storage.folder + "/ten", "0123456789"));

  EErrorCode status;
  int32_t handle = -1;
  storage.fs.openFile(storage.url("/big"), true, false, false, false, -1, handle, status);
  ASSERT_OK(status);
  const uint64_t connection = storage.fs.connections().connectionNumber();
  TString data;
  bool end = true;
  // Asking for zero bytes returns nothing and must not be taken for the end of the file; end
  // starts as true to prove that it is reset.
  storage.fs.readFile(handle, 0, data, end, status);
  EXPECT_OK(status);
  EXPECT_FALSE(end);
  EXPECT_TRUE(data.isEmpty());
  storage.fs.readFile(handle, 1000, data, end, status);
  EXPECT_OK(status);
  EXPECT_EQ(std::string(data.data(), 1000), big.substr(0, 1000));
  storage.fs.closeFile(handle, false, status);
  EXPECT_OK(status);
  SNode node;
  bool exists = false;
  // Runs on the connection of the closed download. Bytes of the file left unread there would come
  // before the answer to this PROPFIND, so the stat can only succeed if the close has read them
  // all.
  storage.fs.statNode(storage.url("/ten"), node, exists, status);
  EXPECT_OK(status);
  EXPECT_EQ(storage.fs.connections().connectionNumber(), connection);

  storage.fs.openFile(storage.url("/ten"), true, false, false, false, -1, handle, status);
  ASSERT_OK(status);
  struct {
    int32_t ask;
    const char* expected;
    bool end;
  } steps[] = {{4, "0123", false}, {6, "456789", false}, {5, "", true}, {5, "", true}};
  for (auto& step : steps) {
    storage.fs.readFile(handle, step.ask, data, end, status);
    EXPECT_OK(status);
    EXPECT_EQ(data, step.expected);
    EXPECT_EQ(end, step.end);
  }
  storage.fs.closeFile(handle, false, status);
  EXPECT_OK(status);
  EXPECT_EQ(storage.fs.connections().connectionNumber(), connection);

  // The whole file, through the interface's copy.
  TString bytes;
  testsupport::readWholeFile(storage.fs, storage.url("/big"), bytes, status);
  EXPECT_OK(status);
  // Compared by length and bytes because the content contains zero bytes, which would end a C
  // string early.
  EXPECT_TRUE(bytes.equalBytes(TString::fromBytes(big.data(), static_cast<int32_t>(big.size()))));
}

TEST(CWebdavFileSystemTransfers, UploadsGoOutInChunksAndReplaceWithOverwrite) {
  WEBDAV_REQUIRE_APACHE(server);
  SStorage storage(*server);
  ASSERT_TRUE(server->putFile(storage.folder + "/present", "old content"));
  server->clearRequests();
  EErrorCode status;
  // The target exists, so the upload needs four requests: the login's HEAD, a stat that finds the
  // old file, its DELETE, and the PUT.
  testsupport::writeWholeFile(storage.fs, storage.url("/present"), "new", 0, status);
  ASSERT_OK(status);
  std::string stored;
  ASSERT_TRUE(testsupport::readFileBytes(storage.disk("/present"), stored));
  EXPECT_EQ(stored, "new");
  const auto requests = server->requests(4);
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[0].method, "HEAD");
  EXPECT_EQ(requests[1].method, "PROPFIND");
  EXPECT_EQ(requests[2].method, "DELETE");
  EXPECT_EQ(requests[3].method, "PUT");
  // 201 means created: the old file was gone when the PUT arrived, otherwise the server would have
  // replaced it and answered 204.
  EXPECT_EQ(requests[3].status, 201);
  EXPECT_EQ(requests[3].transferEncoding, "chunked");
  EXPECT_EQ(requests[3].translate, "f");
  // An empty file.
  testsupport::writeWholeFile(storage.fs, storage.url("/empty"), "", 0, status);
  ASSERT_OK(status);
  ASSERT_TRUE(testsupport::readFileBytes(storage.disk("/empty"), stored));
  EXPECT_TRUE(stored.empty());
}

}  // namespace
