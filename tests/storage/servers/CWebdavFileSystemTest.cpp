// CWebdavFileSystem against a real apache2 with mod_dav: set-up, login, stat, listing, readiness,
// refusals.
#include "storage/servers/webdav/CWebdavFileSystem.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <atomic>
#include <cstdio>
#include <ctime>
#include <thread>

#include "filesystem/createFileSystem.h"
#include "foundation/CStorageLocation.h"
#include "tests/storage/servers/WebdavTestSupport.h"
#include "tests/support/RecordingFeedback.h"
#include "tests/support/TStringPrinter.h"

using testsupport::ApacheServer;
using webdavtest::freshFolder;

namespace {

// ASSERT_OK leaves the enclosing function on failure, so it guards steps that later lines build on
// and fits only functions returning void; EXPECT_OK records the failure and goes on.
#define ASSERT_OK(status) ASSERT_TRUE((status).isSuccess()) << (status).m_message.c_str()
#define EXPECT_OK(status) EXPECT_TRUE((status).isSuccess()) << (status).m_message.c_str()

// Each comparison adds 0 or 1. The whole list passed in is counted, so a test clears the server's
// log before the requests it wants to count.
int count(const std::vector<ApacheServer::SRequest>& requests, const char* method) {
  int n = 0;
  for (auto& request : requests) n += request.method == method;
  return n;
}

// Sets TZ far from UTC for its life, so a time read as local time would be off by hours.
class CFarZone {
 public:
  CFarZone() {
    const char* old = getenv("TZ");
    m_had = old != nullptr;
    // The value is copied before setenv below, which may change or free the storage that getenv's
    // pointer refers to.
    if (old) m_old = old;
    setenv("TZ", "Pacific/Kiritimati", 1);
    // The C library takes up a changed TZ only through tzset; localtime_r, for one, need not look
    // at the variable again by itself.
    tzset();
  }
  ~CFarZone() {
    // An unset TZ and an empty one mean different things to the C library, so a variable that was
    // absent is removed again, not set to an empty text.
    if (m_had) setenv("TZ", m_old.c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }

 private:
  bool m_had = false;
  std::string m_old;
};

TEST(CWebdavFileSystem, SetUpGivesPortTlsAndRootPath) {
  struct {
    const char* location;
    int port;
    bool tls;
    const char* root;
  } cases[] = {{"https://host/dav", 443, true, "/dav"},
               {"http://host/dav/x", 80, false, "/dav/x"},
               {"http://host", 80, false, ""}};
  for (auto& c : cases) {
    CWebdavFileSystem fs;
    fs.setup(CStorageLocation(c.location), "user", "password");
    EXPECT_EQ(fs.connections().m_port, c.port) << c.location;
    EXPECT_EQ(fs.connections().m_btls, c.tls) << c.location;
    EXPECT_EQ(fs.connections().m_rootPath, c.root) << c.location;
    EXPECT_EQ(fs.type(), 7);
    EXPECT_EQ(fs.capabilities(), 0x1405F8u);
    EXPECT_TRUE(fs.rangeSupported());
    EXPECT_FALSE(fs.moveUnencoded() || fs.rawHref() || fs.tested());
    // Marking the storage as tested must change that one flag only: range support stays on, and
    // the other two stay off.
    fs.setTested();
    EXPECT_TRUE(fs.tested() && fs.rangeSupported());
    EXPECT_FALSE(fs.moveUnencoded() || fs.rawHref());
  }
  // The factory makes it for both schemes once it is registered.
  registerWebdavFileSystem();
  for (const char* url : {"http://h/dav", "https://h/dav"}) {
    EErrorCode status;
    std::unique_ptr<CBaseFileSystem> made(createFileSystem(CStorageLocation(url), status));
    EXPECT_OK(status);
    EXPECT_NE(dynamic_cast<CWebdavFileSystem*>(made.get()), nullptr) << url;
  }
  registerFileSystemFactory("http://", nullptr);
}

// Each refused operation is wrapped in a lambda, so one loop can check the same error for all of
// them. The handle and the output variables are there only to satisfy the signatures.
TEST(CWebdavFileSystem, RefusedOperationsSendNothing) {
  WEBDAV_REQUIRE_APACHE(server);
  CWebdavFileSystem fs;
  fs.setup(CStorageLocation(server->url().c_str()), server->user().c_str(), server->password().c_str());
  server->clearRequests();
  const TString path = server->url("/x").c_str();
  int32_t handle = 0;
  bool finished = false;
  TString text;
  int32_t options = 0;
  SAttributes attributes;
  list<TString> points;
  list<int32_t> devices;
  map<TString, TString> volume;
  // The name serves as label and as part of the expected message: "seekFile" must give
  // "CWebdavFileSystem::seekFile operation not supported".
  struct {
    const char* name;
    std::function<void(EErrorCode&)> call;
  } refused[] = {
      {"seekFile", [&](EErrorCode& s) { fs.seekFile(handle, 0, s); }},
      {"copyFile", [&](EErrorCode& s) { fs.copyFile(handle, handle, 10, finished, s); }},
      {"createLink", [&](EErrorCode& s) { fs.createLink(path, "t", 0, s); }},
      {"statLinkTarget", [&](EErrorCode& s) { fs.statLinkTarget(path, text, options, s); }},
      {"getAttr", [&](EErrorCode& s) { fs.getAttr(path, attributes, s); }},
      {"setAttr", [&](EErrorCode& s) { fs.setAttr(path, attributes, s); }},
      {"getMountPoints", [&](EErrorCode& s) { fs.getMountPoints("/", points, devices, s); }},
      {"statMountPoint", [&](EErrorCode& s) { fs.statMountPoint(path, volume, s); }},
      {"truncateFile", [&](EErrorCode& s) { fs.truncateFile(path, 0, s); }},
      {"tmpFolder", [&](EErrorCode& s) { fs.tmpFolder(path, text, s); }},
  };
  for (auto& r : refused) {
    EErrorCode status;
    // Set beforehand so that the check after the call proves the refusal resets the flag; on a new
    // status it could pass without that.
    status.m_bNetwork = true;
    r.call(status);
    EXPECT_EQ(status.m_level, 2) << r.name;
    EXPECT_EQ(status.m_message, TString("CWebdavFileSystem::%s operation not supported", r.name));
    EXPECT_FALSE(status.m_bNetwork || status.m_bRelogin || status.m_bNoRetry) << r.name;
  }
  EErrorCode status;
  // This one stands outside the table because its message is shorter and does not name the
  // operation.
  fs.setStatNode(handle, SNode(), status);
  EXPECT_EQ(status.m_message, "not supported");
  // setTested was not called in this test, so the flag still being false shows that no refused
  // call marked the storage as tested on its way.
  EXPECT_FALSE(fs.tested());
  EXPECT_TRUE(server->requests(0, 200).empty());
}

// The first operations of two threads: one HEAD for the pool, Basic authorisation on every request,
// the server's name in every login line; over plain HTTP and TLS; with credentials of 100 bytes.
TEST(CWebdavFileSystem, ThreadsLogInWithOneHeadAndBasicAuthorisation) {
  WEBDAV_REQUIRE_APACHE(server);
  // The password ends in a colon because Basic authorisation splits at the first colon, which only
  // the user name must not contain. Name, colon and password make 201 bytes, or 268 characters in
  // base64, long enough to expose an encoder that breaks its lines.
  const std::string longUser(100, 'u'), longPassword = std::string(99, 'p') + ":";
  ASSERT_TRUE(server->addUser(longUser, longPassword));
  const std::string folder = freshFolder(*server);
  struct {
    std::string url;
    std::string user, password;
  } cases[] = {{server->url("/" + folder), server->user(), server->password()},
               {server->tlsUrl("/" + folder), server->user(), server->password()},
               {server->url("/" + folder), longUser, longPassword}};
  for (auto& c : cases) {
    SCOPED_TRACE(c.url + " " + c.user);
    server->clearRequests();
    testsupport::CRecordingFeedback feedback;
    CWebdavFileSystem fs;
    fs.setup(CStorageLocation(c.url.c_str()), c.user.c_str(), c.password.c_str());
    fs.setFeedback(&feedback);
    // Set before the threads start, so that the exact HEAD and PROPFIND counts below hold only the
    // login and the two stat calls.
    fs.setTested();
    std::atomic<int> found{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t) {
      // The lambda captures the storage, the case and the counter by reference, so both threads
      // must be joined before this round of the loop ends. Node and status are local to each
      // thread.
      threads.emplace_back([&] {
        SNode node;
        bool exists = false;
        EErrorCode status;
        fs.statNode(c.url.c_str(), node, exists, status);
        if (status.isSuccess() && exists && node.type == node_folder) ++found;
        fs.destroyThread(status);
      });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(found, 2);
    const auto requests = server->requests(3);
    // Both threads start without a login, yet they must share a single HEAD; the two PROPFINDs are
    // one for each statNode.
    EXPECT_EQ(count(requests, "HEAD"), 1);
    EXPECT_EQ(count(requests, "PROPFIND"), 2);
    for (auto& request : requests) EXPECT_EQ(request.user, c.user) << request.method;
    std::vector<std::string> logins;
    // rfind with position 0 can match only at the start, which makes it a prefix test.
    for (auto& [level, text] : feedback.messages())
      if (text.rfind("Logged in to the: ", 0) == 0) logins.push_back(text);
    // Each thread reports its login although only one HEAD was sent. This is an ASSERT because the
    // lines below index both entries.
    ASSERT_EQ(logins.size(), 2u);
    EXPECT_EQ(logins[0], logins[1]);
    const std::string server = c.url.substr(c.url.find("//") + 2, c.url.find("/dav") - c.url.find("//") - 2);
    // The expected text stops at the major version, so any Apache 2 release passes; the closing
    // bracket is checked separately.
    const std::string expected = "Logged in to the: " + server + " with user name " + c.user + " successful (Apache/2";
    EXPECT_EQ(logins[0].substr(0, expected.size()), expected);
    EXPECT_EQ(logins[0].back(), ')');
    EErrorCode status;
    fs.destroy(status);
    EXPECT_OK(status);
  }
}

TEST(CWebdavFileSystem, StatDescribesWhatLiesOnDisk) {
  WEBDAV_REQUIRE_APACHE(server);
  // Kiritimati is 14 hours ahead of UTC, so a server time taken as local would miss the expected
  // values by 50400 seconds.
  CFarZone zone;
  const std::string folder = freshFolder(*server);
  ASSERT_TRUE(server->putFile(folder + "/file", std::string(12345, 'x')));
  ASSERT_TRUE(server->putFile(folder + "/empty", ""));
  ASSERT_TRUE(server->makeFolder(folder + "/sub"));
  // Two different times in the past: neither the present time nor a mix-up of the two nodes can
  // pass. They are set after the nodes exist, since creation stamps the current time.
  const time_t fileTime = 1234567890, folderTime = 1500000000;
  utimbuf times{fileTime, fileTime};
  utime(server->onDisk(folder + "/file").c_str(), &times);
  times = {folderTime, folderTime};
  utime(server->onDisk(folder + "/sub").c_str(), &times);

  CWebdavFileSystem fs;
  fs.setup(CStorageLocation(server->url("/" + folder).c_str()), server->user().c_str(), server->password().c_str());
  fs.setTested();
  // An mtime of -1 means the time is not checked, as for /empty, which keeps its creation time.
  // The last rows ask for paths under a missing folder and under a plain file.
  struct {
    const char* name;
    bool exists;
    ENodeType type;
    int64_t size;
    int64_t mtime;
  } cases[] = {{"/file", true, node_file, 12345, fileTime},
               {"/empty", true, node_file, 0, -1},
               {"/sub", true, node_folder, 0, folderTime},
               {"/sub/", true, node_folder, 0, folderTime},
               {"/missing", false, node_node, 0, -1},
               {"/missing/deeper", false, node_node, 0, -1},
               {"/file/below", false, node_node, 0, -1}};
  for (auto& c : cases) {
    SNode node;
    // Type and existence start out wrong on purpose: for a missing node statNode must itself write
    // node_node and false.
    node.type = node_folder;
    bool exists = !c.exists;
    EErrorCode status;
    fs.statNode(server->url("/" + folder + c.name).c_str(), node, exists, status);
    // A missing node is not an error: the call succeeds and says so through exists alone.
    EXPECT_OK(status);
    EXPECT_EQ(exists, c.exists) << c.name;
    EXPECT_EQ(node.type, c.type) << c.name;
    // For a missing node only existence and type are defined here, so the other fields are left
    // unchecked.
    if (!c.exists) continue;
    EXPECT_EQ(node.size, c.size) << c.name;
    EXPECT_EQ(node.device, 0) << c.name;
    if (c.mtime != -1) {
      EXPECT_EQ(node.mtime, c.mtime) << c.name;
    }
  }
}

// 2,500 files: three portions of 1000 names, the detailed listing going on from there, the server's
// order, and no request after the folder was opened.
TEST(CWebdavFileSystem, LargeFoldersAreListedInPortionsFromOneAnswer) {
  WEBDAV_REQUIRE_APACHE(server);
  const std::string folder = freshFolder(*server);
  for (int i = 0; i < 2500; ++i) ASSERT_TRUE(server->putFile(folder + "/f" + std::to_string(i), "x"));
  ASSERT_TRUE(server->makeFolder(folder + "/d"));

  // The server's own order, from its answer to a plain PROPFIND.
  const std::string command = "curl -s -X PROPFIND -H 'Depth: 1' -u '" + server->user() + ":" + server->password() +
                              "' '" + server->url("/" + folder + "/") + "'";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string answer;
  char buffer[65536];
  for (size_t got; (got = fread(buffer, 1, sizeof buffer, pipe)) > 0;) answer.append(buffer, got);
  pclose(pipe);
  std::vector<std::string> serverOrder;
  const std::string open = "<D:href>/dav/" + folder + "/";
  // The folder's own entry yields an empty name and is dropped; a subfolder's href such as "d/"
  // loses its slash and becomes "d". The names need no percent-decoding, as they hold only letters
  // and digits.
  for (size_t at = 0; (at = answer.find(open, at)) != std::string::npos;) {
    at += open.size();
    std::string name = answer.substr(at, answer.find("</D:href>", at) - at);
    if (!name.empty() && name.back() == '/') name.pop_back();
    if (!name.empty()) serverOrder.push_back(name);
  }
  // 2500 files and the folder d. Stopping here keeps a failed curl call from looking like a
  // listing error further down.
  ASSERT_EQ(serverOrder.size(), 2501u);

  CWebdavFileSystem fs;
  fs.setup(CStorageLocation(server->url("/" + folder).c_str()), server->user().c_str(), server->password().c_str());
  fs.setTested();
  EErrorCode status;
  int32_t handle = -1;
  fs.openFolder(server->url("/" + folder).c_str(), handle, status);
  ASSERT_OK(status);
  EXPECT_EQ(handle, 0);
  // Taken after the open and compared again once the listing is read to its end, so any request
  // sent by a listing call would show.
  const size_t requestsAfterOpen = server->requests(2).size();

  std::vector<std::string> names;
  for (int call = 0; call < 2; ++call) {
    list<TString> portion;
    bool finished = true;
    fs.listFolder(handle, 1000, portion, finished, status);
    ASSERT_OK(status);
    EXPECT_EQ(portion.count(), 1000u);
    EXPECT_FALSE(finished);
    for (const TString& name : portion) names.push_back(name.c_str());
  }
  // The detailed listing goes on from there.
  list<SNameNode> items;
  bool finished = false;
  // Both kinds of listing share one position in the handle: after 2 x 1000 names this call takes
  // 400, which leaves 2501 - 2400 = 101 for the next.
  fs.listFolderStat(handle, "", 400, items, finished, status);
  ASSERT_OK(status);
  EXPECT_FALSE(finished);
  for (const SNameNode& item : items) {
    names.push_back(item.name.c_str());
    EXPECT_EQ(item.node.type, item.name.compare("d") == 0 ? node_folder : node_file) << item.name.c_str();
  }
  list<TString> last;
  fs.listFolder(handle, 1000, last, finished, status);
  ASSERT_OK(status);
  EXPECT_EQ(last.count(), 101u);
  // The end is reported together with the last names, without a further empty call.
  EXPECT_TRUE(finished);
  for (const TString& name : last) names.push_back(name.c_str());
  // Reading past the end is allowed; it must also empty the list, which still holds the 101 names
  // from the call before.
  fs.listFolder(handle, 1000, last, finished, status);
  EXPECT_TRUE(finished && last.isEmpty());
  // Comparing the joined portions with the server's order also catches a name lost or repeated
  // where one portion meets the next.
  EXPECT_EQ(names, serverOrder);
  EXPECT_EQ(server->requests(0, 200).size(), requestsAfterOpen);

  // A closed handle is gone, and its number is the next one given out.
  fs.closeFolder(handle, status);
  EXPECT_OK(status);
  fs.listFolder(handle, 10, last, finished, status);
  EXPECT_EQ(status.m_message, "cannot provide handle");
  fs.closeFolder(handle, status);
  EXPECT_EQ(status.m_message, "cannot close web dav folder, cannot remove handle");
  // The status still holds the failure of the second close, so openFolder has to clear it for the
  // next check to pass.
  fs.openFolder(server->url("/" + folder + "/d").c_str(), handle, status);
  ASSERT_OK(status);
  EXPECT_EQ(handle, 0);
  // An empty folder finishes on the first call, and its own entry in the server's answer must not
  // appear as a name.
  fs.listFolder(handle, 10, last, finished, status);
  EXPECT_TRUE(finished && last.isEmpty());
  fs.closeFolder(handle, status);
  EXPECT_OK(status);
}

// One case sends the right password to the digest address, the other a wrong password to the plain
// one; both must end in the same 401 message after a single PROPFIND.
TEST(CWebdavFileSystem, RefusedCredentialsFailWithoutRetry) {
  WEBDAV_REQUIRE_APACHE(server);
  const std::string folder = freshFolder(*server);
  struct {
    std::string url;
    std::string password;
  } cases[] = {{server->digestUrl("/" + folder), server->password()},
               {server->url("/" + folder), server->password() + "x"}};
  for (auto& c : cases) {
    server->clearRequests();
    CWebdavFileSystem fs;
    fs.setup(CStorageLocation(c.url.c_str()), server->user().c_str(), c.password.c_str());
    fs.setTested();
    SNode node;
    // Starts as true so that the failed call has to set it to false.
    bool exists = true;
    EErrorCode status;
    fs.statNode(c.url.c_str(), node, exists, status);
    EXPECT_EQ(status.m_message, TString("cannot stat node %s, status Unauthorized - 401", c.url.c_str()));
    EXPECT_FALSE(status.m_bNetwork || status.m_bRelogin);
    EXPECT_FALSE(exists);
    EXPECT_EQ(count(server->requests(2), "PROPFIND"), 1) << c.url;
  }
}

TEST(CWebdavFileSystem, OpeningAMissingFolderFails) {
  WEBDAV_REQUIRE_APACHE(server);
  const std::string folder = freshFolder(*server);
  ASSERT_TRUE(server->putFile(folder + "/file", "x"));
  CWebdavFileSystem fs;
  fs.setup(CStorageLocation(server->url("/" + folder).c_str()), server->user().c_str(), server->password().c_str());
  fs.setTested();
  EErrorCode status;
  int32_t handle = -1;
  const TString missing = server->url("/" + folder + "/missing").c_str();
  fs.openFolder(missing, handle, status);
  EXPECT_EQ(status.m_message, TString("cannot open web dav folder %s, status Not found - 404", missing.c_str()));
  // A failed open must not leave a handle behind in the table.
  EXPECT_EQ(fs.openFolderHandles(), 0u);
}

TEST(CWebdavFileSystem, DestroyStartsAFreshLogin) {
  WEBDAV_REQUIRE_APACHE(server);
  const std::string folder = freshFolder(*server);
  CWebdavFileSystem fs;
  fs.setup(CStorageLocation(server->url("/" + folder).c_str()), server->user().c_str(), server->password().c_str());
  // Cleared once, outside the loop, so the final count adds up the logins of both rounds.
  server->clearRequests();
  for (int round = 0; round < 2; ++round) {
    // Needed in every round, because destroy puts the flag back to false.
    fs.setTested();
    SNode node;
    bool exists = false;
    EErrorCode status;
    fs.statNode(server->url("/" + folder).c_str(), node, exists, status);
    EXPECT_OK(status);
    EXPECT_TRUE(exists);
    fs.destroy(status);
    EXPECT_OK(status);
    // A second destroy with nothing left to close must succeed too. setup is not called again, so
    // location and credentials have to outlast both calls for the next round to log in.
    fs.destroy(status);
    EXPECT_OK(status);
    EXPECT_TRUE(fs.rangeSupported());
    EXPECT_FALSE(fs.moveUnencoded() || fs.rawHref() || fs.tested());
    fs.setTested();
    EXPECT_TRUE(fs.tested() && fs.rangeSupported());
    EXPECT_FALSE(fs.moveUnencoded() || fs.rawHref());
  }
  // One HEAD for each round: a login that survived destroy would give 1 instead of 2.
  EXPECT_EQ(count(server->requests(4), "HEAD"), 2);
}

}  // namespace
