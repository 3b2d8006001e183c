// Google Drive through the file-system factory against the google stand-in over TLS: folders, small and
// chunked files, paged listings, rename and move bodies, deletes, the refused copy, same-titled items,
// the listing's bad answers, and chunked uploads that resume after cut connections and an expired token.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "filesystem/CUnixFileSystem.h"
#include "filesystem/createFileSystem.h"
#include "foundation/CStorageLocation.h"
#include "filesystem/nodecopy.h"
#include "storage/cloud/google/CGoogleDriveV2FileSystem.h"
#include "storage/cloud/google/googlesettings.h"
#include "tests/storage/cloud/GoogleStandIn.h"
#include "tests/storage/cloud/GoogleUploadChecks.h"
#include "tests/support/PatternBytes.h"
#include "tests/support/RecordedSleeps.h"
#include "tests/support/RecordingFeedback.h"

using testsupport::CCloudStandIn;

namespace {

std::string str(const TString& text) { return text.c_str(); }

class GoogleDrive : public ::testing::Test {
 protected:
  using list_t = ::list<TString>;

  void SetUp() override {
    std::string reason;
    m_standIn = cloudtest::googleStandIn(reason);
    if (!m_standIn) {
      if (getenv("CI") && std::string(getenv("CI")) == "true") {
        FAIL() << reason;
      }
      GTEST_SKIP() << reason;
    }
    ASSERT_TRUE(m_standIn->setState(
        R"({"access": [], "revoked": [], "refresh": ["rt1"], "items": {}, "page_size": 1000})"));
    registerGoogleDriveFileSystem();
    m_root = "gdr://" + m_standIn->hostPort() + "/Backups";
    m_fs.reset(createFileSystem(CStorageLocation(TString(m_root.c_str())), m_status));
    ASSERT_TRUE(m_status.isSuccess()) << str(m_status.m_message);
    m_fs->setup(CStorageLocation(m_root.c_str()), "user@example.org", "rt1");
    m_fs->setFeedback(&m_feedback);
    bool existed = false;
    m_fs->createFolder(at(""), existed, m_status);
    ASSERT_TRUE(m_status.isSuccess()) << str(m_status.m_message);
    m_standIn->log(true);
  }
  void TearDown() override {
    if (m_fs) m_fs->destroy(m_status);
    m_fs.reset();
    registerFileSystemFactory("gdr://", nullptr);
  }

  TString at(const std::string& path) const { return TString((m_root + (path.empty() ? "" : "/" + path)).c_str()); }

  void write(const std::string& path, const std::string& content) {
    int32_t handle = 0;
    m_fs->openFile(at(path), false, true, false, false, -1, handle, m_status);
    ASSERT_TRUE(m_status.isSuccess()) << str(m_status.m_message);
    for (size_t done = 0; done < content.size(); done += 1 << 20) {
      m_fs->writeFile(handle, TString::fromBytes(content.data() + done,
                                                 static_cast<int32_t>(std::min<size_t>(1 << 20, content.size() - done))),
                      m_status);
      ASSERT_TRUE(m_status.isSuccess()) << str(m_status.m_message);
    }
    m_fs->closeFile(handle, true, m_status);
    ASSERT_TRUE(m_status.isSuccess()) << str(m_status.m_message);
  }
  std::string read(const std::string& path, CBaseFileSystem* fs = nullptr) {
    if (fs == nullptr) fs = m_fs.get();
    int32_t handle = 0;
    fs->openFile(at(path), true, false, false, false, -1, handle, m_status);
    if (m_status.isFailure()) return "<" + str(m_status.m_message) + ">";
    std::string content;
    bool end = false;
    while (!end && m_status.isSuccess()) {
      TString part;
      fs->readFile(handle, 65536, part, end, m_status);
      content.append(part.data(), static_cast<size_t>(part.length()));
    }
    EErrorCode closing;
    fs->closeFile(handle, false, closing);
    return content;
  }
  std::vector<std::string> list(const std::string& path) {
    int32_t handle = 0;
    std::vector<std::string> names;
    m_fs->openFolder(at(path), handle, m_status);
    if (m_status.isFailure()) return {"<" + str(m_status.m_message) + ">"};
    bool finished = false;
    while (!finished && m_status.isSuccess()) {
      list_t batch;
      m_fs->listFolder(handle, 100, batch, finished, m_status);
      for (const TString& name : batch) names.push_back(str(name));
    }
    m_fs->closeFolder(handle, m_status);
    std::sort(names.begin(), names.end());
    return names;
  }

  // Drops the faults still waiting (those scripted "times" over).
  void dropFaults() {
    std::string answer;
    ASSERT_EQ(200, m_standIn->request("DELETE", "/_fake/script", "", answer));
  }

  testsupport::CRecordedSleeps m_sleeps;
  CCloudStandIn* m_standIn = nullptr;
  std::string m_root;
  std::unique_ptr<CBaseFileSystem> m_fs;
  testsupport::CRecordingFeedback m_feedback;
  EErrorCode m_status;
};

TEST_F(GoogleDrive, ScenarioThroughTheFactory) {
  bool existed = false;
  m_fs->createFolder(at("one"), existed, m_status);
  m_fs->createFolder(at("two"), existed, m_status);
  ASSERT_TRUE(m_status.isSuccess()) << str(m_status.m_message);
  const std::string big = testsupport::patternBytes(3 * 1024 * 1024 + 17);
  write("one/small.txt", "small content");
  write("one/big.bin", big);
  for (int i = 0; i < 5; ++i) write("two/f" + std::to_string(i), "x" + std::to_string(i));
  EXPECT_EQ("small content", read("one/small.txt"));
  EXPECT_TRUE(read("one/big.bin") == big);

  // A listing paged by 3: each nextLink sent as it came.
  ASSERT_TRUE(m_standIn->setState(R"({"page_size": 3})"));
  m_fs->clearCache();
  m_standIn->log(true);
  EXPECT_EQ((std::vector<std::string>{"f0", "f1", "f2", "f3", "f4"}), list("two"));
  int pages = 0;
  std::string previous;
  for (const auto& request : m_standIn->log()) {
    if (request.path != "/drive/v2/files") continue;
    ++pages;
    if (request.target.find("pageToken=") != std::string::npos) {
      EXPECT_EQ(previous, request.target);
    }
    previous = request.target.substr(0, request.target.find("&pageToken=")) + "&pageToken=3";
  }
  EXPECT_GE(pages, 2);

  // Rename in one folder, move to another: the two bodies.
  m_standIn->log(true);
  m_fs->renameNode(at("one/small.txt"), at("one/renamed.txt"), m_status);
  ASSERT_TRUE(m_status.isSuccess()) << str(m_status.m_message);
  m_fs->renameNode(at("one/renamed.txt"), at("two/renamed.txt"), m_status);
  ASSERT_TRUE(m_status.isSuccess()) << str(m_status.m_message);
  std::vector<std::string> bodies;
  for (const auto& request : m_standIn->log())
    if (request.method == "PATCH") bodies.push_back(request.body);
  ASSERT_EQ(2u, bodies.size());
  EXPECT_EQ("{\"title\": \"renamed.txt\"}", bodies[0]);
  EXPECT_EQ(0u, bodies[1].find("{\"parents\": [{\"id\":\"id")) << bodies[1];
  EXPECT_EQ("small content", read("two/renamed.txt"));

  // copyNode is refused; a delete of an item already gone counts as done.
  m_fs->copyNode(at("two/f0"), at("two/copy"), m_status);
  EXPECT_EQ("copy file is not implemented", str(m_status.m_message));
  ASSERT_TRUE(m_standIn->script(R"([{"method":"DELETE","code":404,"body":""}])"));
  m_fs->deleteNode(at("two/f1"), true, m_status);
  EXPECT_TRUE(m_status.isSuccess()) << str(m_status.m_message);
  m_fs->deleteNode(at("one"), true, m_status);
  EXPECT_TRUE(m_status.isSuccess()) << str(m_status.m_message);
  m_fs->clearCache();
  EXPECT_EQ((std::vector<std::string>{"two"}), list(""));
}

TEST_F(GoogleDrive, TreeCopiedToDriveAndBackIsIdentical) {
  testsupport::CTempFolder local;
  CUnixFileSystem unix;
  unix.setup(CStorageLocation(local.path().c_str()), "", "");
  ASSERT_EQ(0, system(("mkdir -p '" + local.path() + "/tree/sub' && printf abc > '" + local.path() +
                       "/tree/a.txt' && head -c 1500000 /dev/urandom > '" + local.path() + "/tree/sub/b.bin'")
                          .c_str()));
  copyFolderBetween(&unix, TString((local.path() + "/tree").c_str()), m_fs.get(), at("tree"), nullptr, m_status);
  ASSERT_TRUE(m_status.isSuccess()) << str(m_status.m_message);
  m_fs->clearCache();
  copyFolderBetween(m_fs.get(), at("tree"), &unix, TString((local.path() + "/back").c_str()), nullptr, m_status);
  ASSERT_TRUE(m_status.isSuccess()) << str(m_status.m_message);
  EXPECT_EQ(0, system(("diff -r '" + local.path() + "/tree' '" + local.path() + "/back'").c_str()));
}

// A restore by another storage object of the run: each file's download address comes from its folder's
// listing and the token from the first object, so the files cost one request each. An address that no
// longer serves is looked up again within the same download. A file just written needs no lookup either.
TEST_F(GoogleDrive, ARestoreTakesTheDownloadAddressesFromTheListingAndTheTokenFromTheRun) {
  bool existed = false;
  m_fs->createFolder(at("d"), existed, m_status);
  ASSERT_TRUE(m_status.isSuccess()) << str(m_status.m_message);
  for (int i = 0; i < 4; ++i) write("d/f" + std::to_string(i), "content " + std::to_string(i));
  std::unique_ptr<CBaseFileSystem> restore(m_fs->clone());
  auto sentSince = [this] {
    std::vector<std::string> kinds;
    for (const auto& request : m_standIn->log(true)) {
      if (request.path == "/drive/v2/files") kinds.push_back("list");
      else if (request.path.rfind("/drive/v2/files/", 0) == 0) kinds.push_back("lookup");
      else if (request.path.rfind("/dl/", 0) == 0) kinds.push_back("content");
      else kinds.push_back(request.method + " " + request.path);
    }
    return kinds;
  };
  m_standIn->log(true);
  for (int i = 0; i < 4; ++i) EXPECT_EQ("content " + std::to_string(i), read("d/f" + std::to_string(i), restore.get()));
  // The drive's root, the backup folder and its folder "d" are listed; no token is fetched.
  EXPECT_EQ((std::vector<std::string>{"list", "list", "list", "content", "content", "content", "content"}), sentSince());

  ASSERT_TRUE(m_standIn->script(R"([{"method":"GET","path":"^/dl/","code":404,"body":""}])"));
  EXPECT_EQ("content 2", read("d/f2", restore.get()));
  EXPECT_EQ((std::vector<std::string>{"content", "lookup", "content"}), sentSince());

  // A file read back by the object that wrote it: the upload's answer gave the address.
  write("d/new", "new");
  sentSince();
  EXPECT_EQ("new", read("d/new"));
  EXPECT_EQ((std::vector<std::string>{"content"}), sentSince());
  restore->destroy(m_status);
}

// A thread's downloads go over one kept connection while their answers keep it alive and each is read
// to its end; one left unread, or whose answer closes the connection, is followed by a new connection.
TEST_F(GoogleDrive, AThreadsDownloadsShareAConnectionWhileEachIsReadToItsEnd) {
  for (int i = 0; i < 3; ++i) write("f" + std::to_string(i), "content " + std::to_string(i));
  auto contentConnections = [this] {
    std::vector<int> connections;
    for (const auto& request : m_standIn->log(true))
      if (request.path.rfind("/dl/", 0) == 0) connections.push_back(request.connection);
    return connections;
  };
  m_standIn->log(true);
  for (int i = 0; i < 3; ++i) EXPECT_EQ("content " + std::to_string(i), read("f" + std::to_string(i)));
  std::vector<int> connections = contentConnections();
  ASSERT_EQ(3u, connections.size());
  EXPECT_EQ(connections[0], connections[1]);
  EXPECT_EQ(connections[0], connections[2]);

  // Closed after its first bytes: the rest of the content stands on that connection, so it goes.
  int32_t handle = 0;
  m_fs->openFile(at("f0"), true, false, false, false, -1, handle, m_status);
  ASSERT_TRUE(m_status.isSuccess()) << str(m_status.m_message);
  TString part;
  bool end = false;
  m_fs->readFile(handle, 3, part, end, m_status);
  ASSERT_TRUE(m_status.isSuccess()) << str(m_status.m_message);
  m_fs->closeFile(handle, false, m_status);
  ASSERT_TRUE(m_status.isSuccess()) << str(m_status.m_message);
  EXPECT_EQ("content 1", read("f1"));
  // An answer that closes its connection.
  ASSERT_TRUE(m_standIn->script(R"([{"method":"GET","path":"^/dl/","action":"connection-close"}])"));
  EXPECT_EQ("content 2", read("f2"));
  EXPECT_EQ("content 0", read("f0"));
  connections = contentConnections();
  ASSERT_EQ(4u, connections.size());
  EXPECT_NE(connections[0], connections[1]);
  EXPECT_EQ(connections[1], connections[2]);
  EXPECT_NE(connections[2], connections[3]);
}

// A download left open, never closed, still owns its connection even while the rest of its content
// has not arrived: the thread's next download takes a new connection, so it never reads that rest as
// its own answer (here a stored file that reads like an answer of its own).
TEST_F(GoogleDrive, ADownloadLeftOpenIsNotFollowedOnItsConnection) {
  write("answer", "HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nforged");
  write("f", "content");
  ASSERT_TRUE(m_standIn->script(R"([{"method":"GET","path":"^/dl/","action":"late-body"}])"));
  int32_t handle = 0;
  m_fs->openFile(at("answer"), true, false, false, false, -1, handle, m_status);
  ASSERT_TRUE(m_status.isSuccess()) << str(m_status.m_message);
  EXPECT_EQ("content", read("f"));
}

// A service that asks to wait on a kept download address is asked again at that address after the
// retries' waits: the address is not looked up again.
TEST_F(GoogleDrive, ARateLimitedDownloadWaitsAndTakesItsKeptAddressAgain) {
  write("f", "content");
  struct {
    int code;
    std::string body;
  } cases[] = {{429, R"("")"}, {403, R"({"error":{"errors":[{"domain":"usageLimits","reason":"rateLimitExceeded",)"
                                       R"("message":"slow down"}],"code":403,"message":"slow down"}})"}};
  for (const auto& c : cases) {
    const int before = m_sleeps.totalSeconds();
    const std::string fault = R"({"method":"GET","path":"^/dl/","code":)" + std::to_string(c.code) + R"(,"body":)" +
                              c.body + "}";
    ASSERT_TRUE(m_standIn->script("[" + fault + "," + fault + "]"));
    m_standIn->log(true);
    EXPECT_EQ("content", read("f")) << c.code;
    std::vector<std::string> sent;
    for (const auto& request : m_standIn->log(true)) sent.push_back(request.method + " " + request.path.substr(0, 4));
    EXPECT_EQ((std::vector<std::string>{"GET /dl/", "GET /dl/", "GET /dl/"}), sent) << c.code;
    // One retry at once, then one after a wait of 2 seconds (plus 0 to 2).
    EXPECT_GE(m_sleeps.totalSeconds() - before, 2) << c.code;
    EXPECT_LE(m_sleeps.totalSeconds() - before, 4) << c.code;
  }
}

TEST_F(GoogleDrive, SameTitledItemsInAListing) {
  // Files: the older goes, with equal times the first listed stays, one id listed twice stays; folders
  // are never deleted (the newer is used).
  const char* state = R"({"items": {
    "b":  {"id":"b","title":"Backups","parents":["root"],"mimeType":"application/vnd.google-apps.folder","modifiedDate":"2026-01-01T00:00:00.000Z"},
    "f1": {"id":"f1","title":"file","parents":["b"],"mimeType":"x","modifiedDate":"2026-01-01T00:00:01.000Z","content":"old"},
    "f2": {"id":"f2","title":"file","parents":["b"],"mimeType":"x","modifiedDate":"2026-01-01T00:00:05.123Z","content":"new"},
    "e1": {"id":"e1","title":"equal","parents":["b"],"mimeType":"x","modifiedDate":"2026-01-01T00:00:05.000Z","content":"first"},
    "e2": {"id":"e2","title":"equal","parents":["b"],"mimeType":"x","modifiedDate":"2026-01-01T00:00:05.900Z","content":"second"},
    "d1": {"id":"d1","title":"dir","parents":["b"],"mimeType":"application/vnd.google-apps.folder","modifiedDate":"2026-01-01T00:00:01.000Z"},
    "d2": {"id":"d2","title":"dir","parents":["b"],"mimeType":"application/vnd.google-apps.folder","modifiedDate":"2026-01-01T00:00:09.000Z"},
    "s":  {"id":"s","title":"a/b","parents":["b"],"mimeType":"x","modifiedDate":"2026-01-01T00:00:01.000Z","content":"slash"}
  }})";
  ASSERT_TRUE(m_standIn->setState(state));
  m_fs->clearCache();
  EXPECT_EQ((std::vector<std::string>{"dir", "equal", "file"}), list(""));
  EXPECT_EQ("new", read("file"));
  EXPECT_EQ("first", read("equal"));
  const std::string held = m_standIn->state();
  EXPECT_EQ(std::string::npos, held.find("\"f1\":")) << "the older file is deleted";
  EXPECT_EQ(std::string::npos, held.find("\"e2\":")) << "of equal times the second listed is deleted";
  EXPECT_NE(std::string::npos, held.find("\"d1\":")) << "a folder is never deleted";
  EXPECT_NE(std::string::npos, held.find("\"s\":")) << "a title with a slash is left alone";
  int duplicateLines = 0;
  for (const std::string& text : m_feedback.texts())
    duplicateLines += text.find("two item with same name have been detected") != std::string::npos;
  EXPECT_EQ(3, duplicateLines);
}

TEST_F(GoogleDrive, ListingAnswersThatFail) {
  struct SCase {
    const char* fault;
    const char* message;
  } cases[] = {
      {R"({"method":"GET","path":"^/drive/v2/files$","code":200,"body":{"items":{}}})", "cannot parse json fillCacheFolder"},
      {R"({"method":"GET","path":"^/drive/v2/files$","code":400,"body":""})",
       "cannot list folder, status Bad request - 400 (empty error response)"},
  };
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.fault);
    m_fs->clearCache();
    ASSERT_TRUE(m_standIn->script(std::string("[") + c.fault + "]"));
    const auto names = list("");
    ASSERT_EQ(1u, names.size());
    EXPECT_NE(std::string::npos, names[0].find(c.message)) << names[0];
  }
}

TEST_F(GoogleDrive, ServiceErrorsAreRetriedWithTheRecordedWaitsThenFail) {
  write("kept", "kept");
  // A 500 and a 503, then the answer: the listing comes after one immediate retry and a wait of 2 seconds
  // (plus 0 to 2).
  m_fs->clearCache();
  ASSERT_TRUE(m_standIn->script(R"([{"method":"GET","path":"^/drive/v2/files$","code":500,"body":""},
                                    {"method":"GET","path":"^/drive/v2/files$","code":503,"body":""}])"));
  EXPECT_EQ((std::vector<std::string>{"kept"}), list(""));
  int announced = 0;
  for (const std::string& text : m_feedback.texts())
    announced += text.find("google drive internal error, will reconnect (retry") != std::string::npos;
  EXPECT_EQ(2, announced);
  EXPECT_GE(m_sleeps.totalSeconds(), 2);
  EXPECT_LE(m_sleeps.totalSeconds(), 4);

  // A service that stays unavailable: the attempts run out and the listing fails clearly.
  m_fs->clearCache();
  ASSERT_TRUE(m_standIn->script(R"([{"method":"GET","path":"^/drive/v2/files$","code":503,"body":"","times":1000}])"));
  const auto names = list("");
  dropFaults();
  ASSERT_EQ(1u, names.size());
  EXPECT_NE(std::string::npos, names[0].find("cannot list folder, status Service unavailable - 503")) << names[0];
  EXPECT_NE(std::string::npos, names[0].find("google drive internal error")) << names[0];
  EXPECT_GT(m_sleeps.totalSeconds(), 4);
  m_fs->clearCache();
  EXPECT_EQ((std::vector<std::string>{"kept"}), list(""));
}

TEST_F(GoogleDrive, FaultyAnswersLoseNothing) {
  // One identifier listed twice on a page: one file, never deleted.
  ASSERT_TRUE(m_standIn->setState(R"({"items": {
    "b":  {"id":"b","title":"Backups","parents":["root"],"mimeType":"application/vnd.google-apps.folder","modifiedDate":"2026-01-01T00:00:00.000Z"},
    "t1": {"id":"t1","title":"twice","parents":["b"],"mimeType":"x","modifiedDate":"2026-01-01T00:00:01.000Z","content":"once"}
  }})"));
  const std::string twice = R"({"id":"t1","title":"twice","mimeType":"x","modifiedDate":"2026-01-01T00:00:01.000Z","fileSize":"4"})";
  m_fs->clearCache();
  m_standIn->log(true);
  ASSERT_TRUE(m_standIn->script(R"([{"method":"GET","path":"^/drive/v2/files$","skip":1,"code":200,"body":{"items":[)" +
                                twice + "," + twice + "]}}]"));
  EXPECT_EQ((std::vector<std::string>{"twice"}), list(""));
  EXPECT_EQ("once", read("twice"));
  for (const auto& request : m_standIn->log()) EXPECT_NE("DELETE", request.method) << request.line;
  EXPECT_NE(std::string::npos, m_standIn->state().find("\"t1\":"));

  // A listing page above the bound of an answer read whole fails clearly.
  m_fs->clearCache();
  const std::string pad(static_cast<size_t>(kGoogleMaxJsonAnswer) + 16, 'x');
  ASSERT_TRUE(m_standIn->script(R"([{"method":"GET","path":"^/drive/v2/files$","skip":1,"code":200,"body":{"items":[],"pad":")" +
                                pad + "\"},\"times\":1000}]"));
  std::vector<std::string> names = list("");
  dropFaults();
  ASSERT_EQ(1u, names.size());
  EXPECT_NE(std::string::npos, names[0].find("the body is longer than 8388608 bytes")) << names[0];
  m_fs->clearCache();
  EXPECT_EQ((std::vector<std::string>{"twice"}), list(""));

  // A file resource without "fileSize" after an upload (in one request, and at the last chunk): a clear
  // failure, and the file is not in the cache.
  struct SCase {
    const char* name;
    size_t size;
    const char* fault;
  } cases[] = {
      {"small", 10, R"([{"method":"POST","path":"^/upload/","code":200,"body":{"id":"n1","title":"small","mimeType":"x","modifiedDate":"2026-01-01T00:00:01.000Z"}}])"},
      {"chunked", 3 * 1024 * 1024 + 5, R"([{"method":"PUT","path":"^/upload/","skip":%d,"times":1000,"code":200,"body":{"id":"n2","title":"chunked","mimeType":"x","modifiedDate":"2026-01-01T00:00:01.000Z"}}])"},
  };
  // The chunked case answers from the last chunk on: as many chunks go before it as in a plain upload.
  m_standIn->log(true);
  write("probe", testsupport::patternBytes(cases[1].size));
  int middleChunks = -1;
  for (const auto& request : m_standIn->log()) middleChunks += request.method == "PUT";
  ASSERT_GE(middleChunks, 1);
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.name);
    char fault[512];
    snprintf(fault, sizeof fault, c.fault, middleChunks);
    ASSERT_TRUE(m_standIn->script(fault));
    const std::string content = testsupport::patternBytes(c.size);
    int32_t handle = 0;
    EErrorCode failure;
    m_fs->openFile(at(c.name), false, true, false, false, -1, handle, failure);
    ASSERT_TRUE(failure.isSuccess()) << str(failure.m_message);
    for (size_t done = 0; done < content.size() && failure.isSuccess(); done += 1 << 20)
      m_fs->writeFile(handle, TString::fromBytes(content.data() + done,
                                                 static_cast<int32_t>(std::min<size_t>(1 << 20, content.size() - done))),
                      failure);
    if (failure.isSuccess()) m_fs->closeFile(handle, true, failure);
    dropFaults();
    EXPECT_TRUE(failure.isFailure());
    EXPECT_NE(std::string::npos, str(failure.m_message).find("fileSize")) << str(failure.m_message);
    SNode node;
    bool exists = true;
    m_fs->statNode(at(c.name), node, exists, m_status);
    EXPECT_TRUE(m_status.isSuccess()) << str(m_status.m_message);
    EXPECT_FALSE(exists);
  }
}

TEST_F(GoogleDrive, ARefusedTitleNamesItsItemAndTheRestGoesOn) {
  bool existed = false;
  m_fs->createFolder(at("d"), existed, m_status);
  ASSERT_TRUE(m_status.isSuccess()) << str(m_status.m_message);
  // The second upload is refused as the service refuses a title.
  ASSERT_TRUE(m_standIn->script(R"([{"method":"POST","path":"^/upload/","skip":1,"code":400,
      "body":{"error":{"errors":[{"domain":"global","reason":"invalid","message":"Invalid title"}]}}}])"));
  write("d/a", "a");
  int32_t handle = 0;
  m_fs->openFile(at("d/refused"), false, true, false, false, -1, handle, m_status);
  ASSERT_TRUE(m_status.isSuccess()) << str(m_status.m_message);
  m_fs->writeFile(handle, "b", m_status);
  if (m_status.isSuccess()) m_fs->closeFile(handle, true, m_status);
  EXPECT_TRUE(m_status.isFailure());
  EXPECT_NE(std::string::npos, str(m_status.m_message).find("d/refused")) << str(m_status.m_message);
  EXPECT_NE(std::string::npos, str(m_status.m_message).find("Invalid title")) << str(m_status.m_message);
  EXPECT_TRUE(m_sleeps.sleeps().empty()) << "a refusal is not retried";
  m_status.clear();
  write("d/c", "c");
  m_fs->clearCache();
  EXPECT_EQ((std::vector<std::string>{"a", "c"}), list("d"));
  EXPECT_EQ("c", read("d/c"));
}

TEST_F(GoogleDrive, AKilledUploadLeavesNoFileOrTheWholeOneAndTheNextCompletes) {
  const std::string base = m_root;
  cloudtest::expectKilledUploadsLeaveNothingOrTheWhole(base, [base] {
    auto fs = std::make_unique<CGoogleDriveV2FileSystem>();
    fs->setup(CStorageLocation(base.c_str()), "user@example.org", "rt1");
    return std::unique_ptr<CBaseFileSystem>(std::move(fs));
  });
}

TEST_F(GoogleDrive, ChunkedUploadResumesWithoutSendingAByteTwice) {
  cloudtest::expectChunkedUploadsResume(
      *m_standIn, [this](const std::string& name, const std::string& content) { write(name, content); },
      [this](const std::string& name) { return read(name); });
}

}  // namespace
