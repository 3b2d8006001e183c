// The Swift back-end against a real Swift (tests/support/SwiftServer.h), signed in with v1 through
// tempauth: chunked uploads on a connection of their own, server-side copies, expired tokens, names
// Swift refuses or that need encoding, container paging, and kills in the middle of an upload.
#include <gtest/gtest.h>
#include <openssl/rand.h>

#include <atomic>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include "storage/cloud/CCloudTokenStore.h"
#include "storage/cloud/openstack/COpenStackFileSystem.h"
#include "tests/support/CloudStandIn.h"
#include "tests/support/KillHarness.h"
#include "tests/support/PatternBytes.h"
#include "tests/support/RecordedSleeps.h"
#include "tests/support/RecordingFeedback.h"
#include "tests/support/StorageCopy.h"
#include "tests/support/SwiftServer.h"

namespace {

using testsupport::SwiftServer;

// Only the low four bits of each random byte are used, so six bytes give six hex digits after the
// prefix: "t" becomes something like "t3fa09c". That leaves about 16.7 million names for one
// prefix.
std::string randomName(const char* prefix) {
  unsigned char bytes[6];
  RAND_bytes(bytes, sizeof bytes);
  std::string name = prefix;
  for (unsigned char byte : bytes) name += "0123456789abcdef"[byte & 15];
  return name;
}

// The server and its request log are shared with other suites, so a test can neither expect an
// empty account nor an empty log. It works in a container with a random name, and it notes the
// length of the log before the step it examines, then reads only what requestsSince() returns for
// that length.
class SwiftTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string reason;
    m_server = testsupport::sharedSwift(reason);
    // A skip in SetUp also keeps the test body from running, so the tests and helpers below can
    // use m_server without a null check.
    if (!m_server) GTEST_SKIP() << reason;
    m_container = randomName("t");
    CCloudTokenStore::process().forgetAll();  // as a new process: no one signed in yet
  }

  TString base(bool tls = false) const {
    return tls ? TString("swts://localhost:%d", m_server->tlsPort()) : TString("swt://127.0.0.1:%d", m_server->port());
  }
  // A file system on a fresh container of the test's own ("<container>/d" made).
  std::unique_ptr<COpenStackFileSystem> make(bool tls = false, bool makeFolders = true) {
    // With makeFolders false the result is only set up and sends nothing from here. Tests use such
    // an object to read back what the server stored, since it holds no listing cached by the
    // object that wrote.
    auto fs = std::make_unique<COpenStackFileSystem>();
    fs->setup(CStorageLocation(root(tls)), SwiftServer::user().c_str(), SwiftServer::key().c_str());
    if (makeFolders) {
      EErrorCode status;
      bool existed = false;
      // The container has to exist before the folder "d" can be made in it, hence two calls in
      // this order.
      fs->createFolder(base(tls) + "/" + m_container.c_str(), existed, status);
      // EXPECT and not ASSERT: the ASSERT macros return without a value, which does not compile in
      // a function that returns a pointer.
      EXPECT_TRUE(status.isSuccess()) << status.m_message.c_str();
      fs->createFolder(root(tls), existed, status);
      EXPECT_TRUE(status.isSuccess()) << status.m_message.c_str();
    }
    return fs;
  }
  TString root(bool tls = false) const { return base(tls) + "/" + m_container.c_str() + "/d"; }
  std::vector<SwiftServer::SRequest> requestsSince(size_t first) {
    std::vector<SwiftServer::SRequest> all = m_server->requests();
    // The start is clamped to the length of the log, so a log shorter than expected gives an empty
    // result and not an iterator past the end. With first = 10 and 14 requests logged, the last
    // four are returned.
    return std::vector<SwiftServer::SRequest>(all.begin() + static_cast<long>(std::min(first, all.size())), all.end());
  }

  // Held as a member so that it covers the whole test: waits between retries are recorded, not
  // slept.
  testsupport::CRecordedSleeps m_sleeps;
  SwiftServer* m_server = nullptr;
  std::string m_container;
};

// The upload is kept open across several writes while the same thread creates folders and lists
// through the same object. The client ports in the server's log then tell which connection carried
// which request.
TEST_F(SwiftTest, ChunkedUploadKeepsItsOwnConnectionWhileTheThreadListsAndStats) {
  auto fs = make();
  // Not a multiple of the piece size: the loop writes 1048576, 1048576 and 902848 bytes and makes
  // sub0, sub1 and sub2 along the way, so the last piece is a short one.
  const std::string content = testsupport::patternBytes(3 * 1000 * 1000, 7);
  // Taken after make(), so the requests that created the container and its folder are not in the
  // part of the log examined below.
  const size_t first = m_server->requests().size();
  EErrorCode status;
  int32_t handle = 0;
  fs->openFile(root() + "/big.bin", false, true, false, false, -1, handle, status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  bool existed = false;
  for (size_t at = 0; at < content.size(); at += 1048576) {
    fs->writeFile(
        handle,
        TString::fromBytes(content.data() + at, static_cast<int32_t>(std::min<size_t>(1048576, content.size() - at))),
        status);
    ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
    // The thread's own requests in the middle of the upload's body.
    fs->createFolder(root() + TString("/sub%d", static_cast<int>(at / 1048576)), existed, status);
    ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
    std::vector<std::string> names;
    testsupport::listAllNames(*fs, root(), 100, names, status);
    ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  }
  fs->closeFile(handle, false, status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();

  // The client port stands for the connection, because two connections open at the same time to
  // one server port cannot share it. Requests logged ahead of the chunked PUT are passed over;
  // later ones, including the PUTs without chunked encoding, go into otherPorts.
  std::vector<SwiftServer::SRequest> log = requestsSince(first);
  int putPort = 0;
  std::set<int> otherPorts;
  for (const auto& request : log) {
    if (request.method == "PUT" && request.transferEncoding == "chunked")
      putPort = request.clientPort;
    else if (putPort != 0)
      otherPorts.insert(request.clientPort);
  }
  ASSERT_NE(putPort, 0) << "no chunked PUT in the proxy's log";
  // An empty set would let the next check pass without having compared anything.
  EXPECT_FALSE(otherPorts.empty());
  EXPECT_EQ(otherPorts.count(putPort), 0u) << "the thread's requests went over the upload's connection";

  auto fresh = make(false, false);
  TString bytes;
  testsupport::readWholeFile(*fresh, root() + "/big.bin", bytes, status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  // The length is given explicitly because pattern bytes may include zeros, which would end a C
  // string early. Comparing inside EXPECT_TRUE keeps a mismatch from printing three megabytes of
  // content.
  EXPECT_TRUE(std::string(bytes.data(), static_cast<size_t>(bytes.length())) == content);
}

// The names contain spaces, so the test also sees how source and destination are encoded in the
// request.
TEST_F(SwiftTest, CopyIsMadeByTheServerAndNamesContainerAndObject) {
  auto fs = make();
  EErrorCode status;
  testsupport::writeWholeFile(*fs, root() + "/a b", "copied bytes", 0, status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  const size_t first = m_server->requests().size();
  fs->copyNode(root() + "/a b", root() + "/copy of a", status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  // The checks inside the loop run only if a COPY was logged. Without this flag, a copy made by
  // downloading and uploading again would pass unnoticed.
  bool copied = false;
  for (const auto& request : requestsSince(first))
    if (request.method == "COPY") {
      copied = true;
      // The destination starts at the container, while the request's path also carries the API
      // version and the account. Both are percent-encoded, with the slashes between the parts left
      // as they are.
      EXPECT_EQ(request.destination, "/" + m_container + "/d/copy%20of%20a");
      EXPECT_EQ(request.path, "/v1/AUTH_test/" + m_container + "/d/a%20b");
    }
  EXPECT_TRUE(copied);
  auto fresh = make(false, false);
  TString bytes;
  testsupport::readWholeFile(*fresh, root() + "/copy of a", bytes, status);
  EXPECT_TRUE(status.isSuccess()) << status.m_message.c_str();
  EXPECT_EQ(std::string(bytes.c_str()), "copied bytes");
}

// The file system still holds its token when the server voids it, so the next request is refused
// and the object has to sign in again by itself. The caller must see a successful listing, exactly
// one new sign-in and a message about the expired token.
TEST_F(SwiftTest, VoidedTokensLeadToOneNewSignInAndSuccess) {
  auto fs = make();
  testsupport::CRecordingFeedback feedback;
  fs->setFeedback(&feedback);
  EErrorCode status;
  ASSERT_TRUE(m_server->flushTokens());
  // Nothing cached: the listings are asked for again.
  fs->clearCache();
  const size_t first = m_server->requests().size();
  std::vector<std::string> names;
  testsupport::listAllNames(*fs, root(), 100, names, status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  int signIns = 0;
  for (const auto& request : requestsSince(first)) signIns += request.path == "/auth" ? 1 : 0;
  EXPECT_EQ(signIns, 1);
  bool told = false;
  for (const auto& text : feedback.texts()) told = told || text.find("access token expired") != std::string::npos;
  EXPECT_TRUE(told);
  // feedback is declared after fs and is therefore destroyed before it, so the pointer has to be
  // taken back while both still exist.
  fs->setFeedback(nullptr);
}

// A backup's workers each use an object of their own (clones) on threads of their own: the account signs
// in once for all of them, and once again for all of them after the service voided the token, asking
// only the v1 sign-in that answered the first time.
TEST_F(SwiftTest, WorkersOfOneAccountSignInOnceAndOnceAgainAfterTheTokenIsVoid) {
  // Taken before make(), which is where the account signs in for the first time; a later mark
  // would miss that sign-in.
  const size_t start = m_server->requests().size();
  auto fs = make();
  std::vector<std::unique_ptr<CBaseFileSystem>> workers;
  for (int i = 0; i < 4; ++i) workers.emplace_back(fs->clone());
  // Counts the sign-in requests since a mark as a pair: posts to the version 2 identity path
  // first, version 1 requests second. Each comparison adds 0 or 1.
  auto signIns = [this](size_t since) {
    std::pair<int, int> v2AndV1{0, 0};
    for (const auto& request : requestsSince(since)) {
      v2AndV1.first += request.method == "POST" && request.path == "/v2.0/tokens";
      v2AndV1.second += request.method == "GET" && request.path == "/auth";
    }
    return v2AndV1;
  };
  // Runs the work once per worker, each on its own thread, and returns how many failed. The index
  // is captured by value because the loop goes on changing it; the rest is captured by reference,
  // which holds because the threads are joined before the function returns.
  auto onEachWorker = [&workers](const std::function<void(int, CBaseFileSystem&, EErrorCode&)>& work) {
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int i = 0; i < static_cast<int>(workers.size()); ++i)
      threads.emplace_back([&, i] {
        EErrorCode status;
        work(i, *workers[static_cast<size_t>(i)], status);
        if (status.isFailure()) ++failures;
        EErrorCode ignored;
        // Called on the worker's own thread before it ends, and with a separate status, so that
        // its outcome cannot hide or replace that of the work.
        workers[static_cast<size_t>(i)]->destroyThread(ignored);
      });
    for (auto& thread : threads) thread.join();
    return failures.load();
  };
  // Each worker has a text of its own, so content mixed up between workers shows as a difference.
  auto content = [](int i) { return TString("written by worker %d", i); };
  EXPECT_EQ(0, onEachWorker([&](int i, CBaseFileSystem& worker, EErrorCode& status) {
              testsupport::writeWholeFile(worker, root() + TString("/w%d", i), content(i), 0, status);
            }));
  // The first sign-in tries version 2 once and then succeeds with version 1, which makes one of
  // each for make() and all four workers together.
  EXPECT_EQ(signIns(start), std::make_pair(1, 1));

  ASSERT_TRUE(m_server->flushTokens());
  const size_t voided = m_server->requests().size();
  std::atomic<int> different{0};
  EXPECT_EQ(0, onEachWorker([&](int i, CBaseFileSystem& worker, EErrorCode& status) {
              TString bytes;
              testsupport::readWholeFile(worker, root() + TString("/w%d", i), bytes, status);
              // Compared only after a successful read; a failed one is already counted by
              // onEachWorker.
              if (status.isSuccess() && bytes != content(i)) ++different;
            }));
  EXPECT_EQ(0, different.load());
  // The four workers meet the voided token side by side, yet one version 1 request serves them all
  // and version 2 is not tried again.
  EXPECT_EQ(signIns(voided), std::make_pair(0, 1));
  // A worker made later takes the account's sign-in as it stands.
  std::unique_ptr<CBaseFileSystem> later(fs->clone());
  TString bytes;
  EErrorCode status;
  testsupport::readWholeFile(*later, root() + "/w0", bytes, status);
  EXPECT_TRUE(status.isSuccess()) << status.m_message.c_str();
  // Counted from the same mark as above, so the unchanged pair means the new clone added no
  // sign-in. Its source fs has itself sent no request since the token was voided, so the sign-in
  // it uses came from the workers.
  EXPECT_EQ(signIns(voided), std::make_pair(0, 1));
}

// Unlike the listing above, which recovers unseen, an upload whose body is already under way
// reports the failure to its caller. m_bRelogin marks it as one that a new login can cure, and the
// caller then writes the file again from the start.
TEST_F(SwiftTest, ChunkedUploadMeetingAVoidedTokenFailsForANewLoginAndTheRetryStoresTheWholeFile) {
  auto fs = make();
  const std::string content = testsupport::patternBytes(2500000, 3);
  ASSERT_TRUE(m_server->flushTokens());
  EErrorCode status;
  int32_t handle = 0;
  fs->openFile(root() + "/chunked", false, true, false, false, -1, handle, status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  // The refusal may surface at a write or only at the close, so the loop stops at the first
  // failure. If all goes through, the pieces are 1048576, 1048576 and 402848 bytes.
  for (size_t at = 0; at < content.size() && status.isSuccess(); at += 1048576)
    fs->writeFile(
        handle,
        TString::fromBytes(content.data() + at, static_cast<int32_t>(std::min<size_t>(1048576, content.size() - at))),
        status);
  if (status.isSuccess())
    fs->closeFile(handle, false, status);
  else {
    // After a failed write the handle still has to be closed, but the result goes into a separate
    // status so that the write's error is the one checked below.
    EErrorCode ignored;
    fs->closeFile(handle, false, ignored);
  }
  ASSERT_TRUE(status.isFailure());
  EXPECT_TRUE(status.m_bRelogin) << status.m_message.c_str();

  // The same object is used on purpose: it must have dropped the voided token and sign in anew for
  // this write to succeed.
  testsupport::writeWholeFile(*fs, root() + "/chunked",
                              TString::fromBytes(content.data(), static_cast<int32_t>(content.size())), 0, status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  auto fresh = make(false, false);
  TString bytes;
  testsupport::readWholeFile(*fresh, root() + "/chunked", bytes, status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  EXPECT_TRUE(std::string(bytes.data(), static_cast<size_t>(bytes.length())) == content);
}

// createBucket and deleteBucket are called directly, below createFolder and deleteNode, so that
// the exact message for a given HTTP answer can be compared.
TEST_F(SwiftTest, RefusalsOfTheServerNameTheItem) {
  auto fs = make();
  EErrorCode status;
  CHttpDialog* dialog = fs->m_pool.dialog(TString("127.0.0.1:%d", m_server->port()), status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  const TString account = TString("http://127.0.0.1:%d/v1/AUTH_test/", m_server->port());
  SCBItem made;
  bool existed = false;
  // An existing container answers 202.
  fs->createBucket(dialog, {account + m_container.c_str(), "", ""}, made, existed, status);
  EXPECT_EQ(std::string(status.m_message.c_str()),
            "cannot create open stack bucket " + std::string((account + m_container.c_str()).c_str()) + " 202");
  // A container that still holds objects answers 409.
  testsupport::writeWholeFile(*fs, root() + "/keep", "x", 0, status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  dialog = fs->m_pool.dialog(TString("127.0.0.1:%d", m_server->port()), status);
  fs->deleteBucket(dialog, account + m_container.c_str(), "", false, status);
  EXPECT_EQ(std::string(status.m_message.c_str()),
            "cannot delete object " + std::string((account + m_container.c_str()).c_str()) + " Conflict 409");

  // Names beyond Swift's limits: 400, with the item in the message.
  const std::string longObject(1100, 'o');
  testsupport::writeWholeFile(*fs, root() + "/" + longObject.c_str(), "x", 0, status);
  EXPECT_TRUE(status.isFailure());
  EXPECT_NE(std::string(status.m_message.c_str()).find(longObject), std::string::npos);
  EXPECT_NE(std::string(status.m_message.c_str()).find("400"), std::string::npos) << status.m_message.c_str();
  const std::string longContainer(300, 'c');
  fs->createFolder(base() + "/" + longContainer.c_str(), existed, status);
  EXPECT_TRUE(status.isFailure());
  // Here the code must directly follow the container's name, whereas for the object above the name
  // and the code are looked for separately.
  EXPECT_NE(std::string(status.m_message.c_str()).find(longContainer + " 400"), std::string::npos)
      << status.m_message.c_str();
}

TEST_F(SwiftTest, ContainerNamesThatNeedEncodingKeepTheirNames) {
  auto fs = make();
  // The first name has a percent sign and a space: left unencoded, the percent sign would be read
  // as the start of an escape. The second ends in the two UTF-8 bytes of an accented e, which have
  // to be encoded one by one and come back as the same two bytes.
  const std::string names[] = {m_container + "50% off", m_container + "\xc3\xa9"};
  EErrorCode status;
  bool existed = false;
  for (const std::string& name : names) {
    fs->createFolder(base() + "/" + name.c_str(), existed, status);
    ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
    testsupport::writeWholeFile(*fs, base() + "/" + name.c_str() + "/f", "x", 0, status);
    ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  }
  // Swift's own listing of the account, read by a fresh object.
  auto fresh = make(false, false);
  std::vector<std::string> listed;
  testsupport::listAllNames(*fresh, base(), 1000, listed, status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  // Each name is searched for and the listing is not compared as a whole, because containers of
  // other tests are in the same account.
  for (const std::string& name : names) EXPECT_NE(std::find(listed.begin(), listed.end(), name), listed.end()) << name;
  for (const std::string& name : names) {
    // Each container still holds the object "f", and Swift answers 409 to deleting a container
    // that is not empty, so the contents have to go first.
    fresh->deleteNode(base() + "/" + name.c_str(), true, status);
    EXPECT_TRUE(status.isSuccess()) << status.m_message.c_str();
  }
}

// Uses an account of its own, because the exact count would be upset by the containers that other
// tests make. The containers are not removed at the end, so a run that finds some of them creates
// only the missing ones.
TEST_F(SwiftTest, ExactlyAThousandContainersTakeTwoRequestsInOneListing) {
  auto fs = std::make_unique<COpenStackFileSystem>();
  const TString bulk = base() + "/";
  fs->setup(CStorageLocation(base()), "bulk:lister", "listing");
  EErrorCode status;
  std::vector<std::string> listed;
  testsupport::listAllNames(*fs, bulk, 1000, listed, status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  // Made by four objects side by side (creations in one object's parent take turns).
  std::vector<std::thread> makers;
  std::atomic<int> failures{0};
  const size_t existing = listed.size();
  for (int k = 0; k < 4; ++k)
    makers.emplace_back([&, k] {
      COpenStackFileSystem maker;
      maker.setup(CStorageLocation(base()), "bulk:lister", "listing");
      // The makers take every fourth number, each with its own offset, so no two create the same
      // name. With none existing, maker 0 makes c0000, c0004 up to c0996 and maker 3 makes c0003
      // up to c0999. With 10 existing, they start at 10, 11, 12 and 13, which relies on the
      // existing ones being c0000 to c0009. With 1000, nothing is created.
      for (size_t i = existing + static_cast<size_t>(k); i < 1000; i += 4) {
        EErrorCode made;
        bool existed = false;
        maker.createFolder(bulk + TString("c%04d", static_cast<int>(i)), existed, made);
        if (made.isFailure()) ++failures;
      }
      EErrorCode ignored;
      maker.destroyThread(ignored);
    });
  for (auto& maker : makers) maker.join();
  ASSERT_EQ(failures.load(), 0);
  // fs has already listed this account, so a new object is needed for the listing to come from the
  // server.
  auto fresh = std::make_unique<COpenStackFileSystem>();
  fresh->setup(CStorageLocation(base()), "bulk:lister", "listing");
  const size_t first = m_server->requests().size();
  listed.clear();
  testsupport::listAllNames(*fresh, bulk, 1000, listed, status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  EXPECT_EQ(listed.size(), 1000u);
  int pages = 0;
  // Only the account's own path is counted: sign-ins go to another path, and requests for a
  // container have its name after the account.
  for (const auto& request : requestsSince(first)) pages += request.path == "/v1/AUTH_bulk" ? 1 : 0;
  // A full first page does not tell whether more names follow, so a second request is needed to
  // find the end.
  EXPECT_EQ(pages, 2);
}

TEST_F(SwiftTest, RegionsAfterAVersionOneSignInAreNone) {
  // No folders are made, so listRegions() is the object's first request and has to bring about the
  // sign-in itself.
  auto fs = make(true, false);
  list<TString> regions;
  EErrorCode status;
  fs->listRegions(regions, status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  // Having no regions is a successful, empty result and not an error.
  EXPECT_EQ(regions.count(), 0u);
  EXPECT_EQ(fs->m_pool.m_nAuthMode, COpenStackNetworkConnections::auth_v1);
}

TEST_F(SwiftTest, AKilledUploadLeavesNoObjectOrTheWholeOne) {
  const TString swiftBase = base() + "/" + m_container.c_str();
  { auto fs = make(); }
  // Maps the directory the harness hands out to a folder in this test's container, by its last
  // path component: a root ending in "/run7" becomes "kill-run7". A root without a slash is used
  // whole, since npos + 1 is 0. The base is captured by value, so the function can be copied into
  // the scenario.
  auto where = [swiftBase](const std::string& root) {
    return std::string((swiftBase + "/kill-").c_str()) + root.substr(root.rfind('/') + 1);
  };
  testsupport::SKillScenario scenario;
  scenario.makeStorage = [](const std::string&) -> std::unique_ptr<CBaseFileSystem> { return nullptr; };
  // Exactly five pieces of 1 MiB, so the write loop below can pass a fixed length without a short
  // last piece.
  const std::string content = testsupport::patternBytes(5 * 1048576, 11);
  TString location = swiftBase;
  scenario.makeStorage = [location](const std::string&) {
    auto fs = std::make_unique<COpenStackFileSystem>();
    fs->setup(CStorageLocation(location), SwiftServer::user().c_str(), SwiftServer::key().c_str());
    return std::unique_ptr<CBaseFileSystem>(std::move(fs));
  };
  scenario.treeOf = where;
  // Creates the empty folder, which is the state before the work; the state after it is the same
  // folder with the complete object "five".
  scenario.prepare = [where](CBaseFileSystem* storage, const std::string& root) {
    EErrorCode status;
    bool existed = false;
    storage->createFolder(where(root).c_str(), existed, status);
    return status.isSuccess();
  };
  scenario.work = [where, content](CBaseFileSystem* storage, const std::string& root) {
    EErrorCode status;
    int32_t handle = 0;
    storage->openFile((where(root) + "/five").c_str(), false, true, false, false, -1, handle, status);
    for (size_t at = 0; at < content.size() && status.isSuccess(); at += 1048576)
      storage->writeFile(handle, TString::fromBytes(content.data() + at, 1048576), status);
    if (status.isFailure()) return false;
    storage->closeFile(handle, false, status);
    return status.isSuccess();
  };
  // Does nothing and reports success, so the outcome is judged on what the server holds, with no
  // clean-up in between.
  scenario.recover = [](CBaseFileSystem*, const std::string&, std::string&) { return true; };
  int calls = 0;
  const std::vector<testsupport::SKillOutcome> outcomes = testsupport::runKillMatrix(scenario, calls);
  // Together with the check on calls, this keeps the loop below from passing merely because
  // nothing was run.
  ASSERT_FALSE(outcomes.empty());
  EXPECT_GT(calls, 0);
  // An outcome must match the tree before the upload or the one after it. A truncated object would
  // match neither and fail here.
  for (const auto& outcome : outcomes)
    EXPECT_TRUE(outcome.problem.empty() && (outcome.equalsBefore || outcome.equalsAfter))
        << "call " << outcome.call << (outcome.after ? " after" : " before") << ": " << outcome.problem;
}

TEST_F(SwiftTest, IdentityVersionTwoSignInFindsTheRegionsEndpointAndKeepsItsMode) {
  testsupport::CCloudStandIn keystone("keystone");
  std::string reason;
  ASSERT_TRUE(keystone.start(reason)) << reason;
  const std::string token = m_server->token();
  ASSERT_FALSE(token.empty());
  // RegionTwo is the plain proxy: the storage host's transport follows its URL, not the identity's.
  const std::string state = R"({"accept":[4],"user":"tester","key":"testing","token":")" + token +
                            R"(","endpoints":[{"region":"RegionOne","publicURL":"https://localhost:)" +
                            std::to_string(m_server->tlsPort()) +
                            R"(/v1/AUTH_test"},{"region":"RegionTwo","publicURL":"http://127.0.0.1:)" +
                            std::to_string(m_server->port()) + R"(/v1/AUTH_test/"}]})";
  ASSERT_TRUE(keystone.setState(state));

  // The part after the quote names the region, which decides which of the two endpoints is used.
  const TString base = TString("swts://127.0.0.1:%d'RegionTwo", keystone.port());
  COpenStackFileSystem fs;
  fs.setup(CStorageLocation(base + "/" + m_container.c_str() + "/d"), SwiftServer::user().c_str(), SwiftServer::key().c_str());
  EErrorCode status;
  bool existed = false;
  fs.createFolder(base + "/" + m_container.c_str(), existed, status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  testsupport::writeWholeFile(fs, base + "/" + m_container.c_str() + "/file", "through the identity service", 0,
                              status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  // The endpoint was given with a slash at its end and is kept without it, so that container paths
  // can be appended with their own.
  EXPECT_EQ(fs.m_pool.m_urlPath, TString("http://127.0.0.1:%d/v1/AUTH_test", m_server->port()));
  list<TString> regions;
  fs.listRegions(regions, status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  std::vector<std::string> names;
  for (const TString& region : regions) names.emplace_back(region.c_str());
  EXPECT_EQ(names, (std::vector<std::string>{"RegionOne", "RegionTwo"}));

  // Passing true also empties the log, which is why the later call expects one post and not four.
  std::vector<testsupport::SStandInRequest> posts = keystone.log(true);
  // One post for each form of credentials, tried in the order listed below until the third is
  // accepted. Creating the container, writing the file and listing the regions share that one
  // sign-in.
  ASSERT_EQ(posts.size(), 3u);
  const char* kinds[] = {"\"tenantName\": \"test\"", "\"tenantId\":\"test\"", "apiAccessKeyCredentials"};
  for (size_t i = 0; i < posts.size(); ++i) {
    EXPECT_EQ(posts[i].method, "POST");
    EXPECT_EQ(posts[i].path, "/v2.0/tokens");
    // All three attempts go over one connection, which therefore has to remain usable after a
    // refused sign-in.
    EXPECT_EQ(posts[i].connection, posts[0].connection);
    EXPECT_NE(posts[i].body.find(kinds[i]), std::string::npos) << posts[i].body;
  }

  // The token refused: the next sign-in posts the kept mode alone.
  fs.m_pool.checkResponse(401, status);
  TString bytes;
  testsupport::readWholeFile(fs, base + "/" + m_container.c_str() + "/file", bytes, status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  EXPECT_EQ(bytes, "through the identity service");
  posts = keystone.log();
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_NE(posts[0].body.find("apiAccessKeyCredentials"), std::string::npos);
}

}  // namespace
