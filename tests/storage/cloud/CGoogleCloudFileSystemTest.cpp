// Google Cloud Storage through the file-system factory against the google stand-in over TLS: buckets
// and folder objects, small and chunked files, the server-side copy, folder deletion by listing, the
// refused move, values encoded once per place, the service's bad answers and refusals, and chunked
// uploads that resume after cut connections, an expired token or a killed writer.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <jansson.h>

#include "filesystem/createFileSystem.h"
#include "foundation/CStorageLocation.h"
#include "foundation/json.h"
#include "storage/cloud/google/CGoogleCloudFileSystem.h"
#include "storage/cloud/google/googlesettings.h"
#include "tests/storage/cloud/GoogleStandIn.h"
#include "tests/storage/cloud/GoogleUploadChecks.h"
#include "tests/support/PatternBytes.h"
#include "tests/support/RecordedSleeps.h"
#include "tests/support/RecordingFeedback.h"
#include "tests/support/StorageCopy.h"

using testsupport::CCloudStandIn;
using testsupport::SStandInRequest;

namespace {

// Goes through c_str(), so text ends at the first NUL byte; this suits messages and names, while
// read() copies file content by its length instead.
std::string str(const TString& text) { return text.c_str(); }

class GoogleCloud : public ::testing::Test {
 protected:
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
        R"({"access": [], "revoked": [], "refresh": ["rt1"], "buckets": {}, "page_size": 1000})"));
    registerGoogleCloudFileSystem();
    m_host = "gcl://" + m_standIn->hostPort();
    m_root = m_host + "/bucket1/Backups";
    m_fs = open("project1");
    bool existed = false;
    m_fs->createFolder(TString((m_host + "/bucket1").c_str()), existed, m_status);
    ASSERT_TRUE(m_status.isSuccess()) << str(m_status.m_message);
    m_fs->createFolder(at(""), existed, m_status);
    ASSERT_TRUE(m_status.isSuccess()) << str(m_status.m_message);
    // Drops the requests made by the set-up itself, so that a test counts only its own.
    m_standIn->log(true);
  }
  // m_fs is still null when SetUp failed or skipped early, hence the check. The file system is
  // released here, while m_feedback, whose address it was given, still exists; left to the
  // members' destruction, m_feedback would go first because it is declared later.
  void TearDown() override {
    if (m_fs) m_fs->destroy(m_status);
    m_fs.reset();
    registerFileSystemFactory("gcl://", nullptr);
  }

  // A storage of the project through the factory, with the fixture's feedback.
  std::unique_ptr<CBaseFileSystem> open(const char* project) {
    // A local status keeps the outcome of opening apart from m_status, which belongs to the file
    // operations of the test.
    EErrorCode status;
    std::unique_ptr<CBaseFileSystem> fs(createFileSystem(CStorageLocation(TString(m_root.c_str())), status));
    EXPECT_TRUE(status.isSuccess()) << str(status.m_message);
    if (!fs) return fs;
    fs->setup(CStorageLocation(m_root.c_str()), project, "rt1");
    fs->setFeedback(&m_feedback);
    return fs;
  }

  // An empty path gives the root itself without a trailing slash, so at("") ends in "/Backups" and
  // at("d/a") in "/Backups/d/a".
  TString at(const std::string& path) const { return TString((m_root + (path.empty() ? "" : "/" + path)).c_str()); }

  // Content is passed with its length, so NUL bytes survive; the length must fit an int32_t. The
  // ASSERT returns from this helper alone: the test is marked failed, but its body goes on after
  // the call.
  void write(const std::string& path, const std::string& content) {
    testsupport::writeWholeFile(*m_fs, at(path), TString::fromBytes(content.data(), static_cast<int32_t>(content.size())),
                                0, m_status);
    ASSERT_TRUE(m_status.isSuccess()) << str(m_status.m_message);
  }
  // A failure comes back as "<message>" rather than as an empty string, so a comparison with the
  // expected content fails and shows the reason.
  std::string read(const std::string& path) {
    TString bytes;
    testsupport::readWholeFile(*m_fs, at(path), bytes, m_status);
    if (m_status.isFailure()) return "<" + str(m_status.m_message) + ">";
    return std::string(bytes.data(), static_cast<size_t>(bytes.length()));
  }
  // The names of a folder (a full storage URL when `url`), sorted; a failure as "<message>".
  std::vector<std::string> list(const std::string& path, bool url = false) {
    std::vector<std::string> names;
    testsupport::listAllNames(*m_fs, url ? TString(path.c_str()) : at(path), 100, names, m_status);
    if (m_status.isFailure()) return {"<" + str(m_status.m_message) + ">"};
    std::sort(names.begin(), names.end());
    return names;
  }
  // The requests logged since the last call whose method is `method` ("" any) and whose target holds
  // `part`.
  std::vector<SStandInRequest> sent(const std::string& method, const std::string& part, bool clear = false) {
    // With `clear` false the log stays as it is, so several calls can look at the same requests
    // from different sides. An empty `part` is found in every target and so filters nothing.
    std::vector<SStandInRequest> found;
    for (const SStandInRequest& request : m_standIn->log(clear))
      if ((method.empty() || request.method == method) && request.target.find(part) != std::string::npos)
        found.push_back(request);
    return found;
  }
  // The names of the objects the stand-in holds in bucket1 under `prefix`, sorted.
  std::vector<std::string> stored(const std::string& prefix = "") {
    std::vector<std::string> names;
    SJsonRef document;
    EErrorCode status;
    parseJson(m_standIn->state().c_str(), document, status);
    // Jansson returns null for a missing key and accepts null as the object, so a missing bucket1
    // ends in an empty list. The pointers are borrowed from `document`, which has to outlive the
    // loop.
    json_t* objects = json_object_get(json_object_get(json_object_get(document.m_document, "buckets"), "bucket1"),
                                      "objects");
    const char* name = nullptr;
    json_t* value = nullptr;
    json_object_foreach(objects, name, value) {
      // A plain "starts with" test on the whole object name: "Backups/d" takes in "Backups/d/" and
      // "Backups/d/sub/deep", but would take in "Backups/dir/file" as well.
      if (std::string(name).rfind(prefix, 0) == 0) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  // Removes scripted faults that have not been used up. Without it a fault with a large "times"
  // would go on to hit the requests of the checks that follow.
  void dropFaults() {
    std::string answer;
    ASSERT_EQ(200, m_standIn->request("DELETE", "/_fake/script", "", answer));
  }

  // Declared first, so it is in place before the file system is made and outlasts it; the waits
  // between retries are recorded here instead of being slept.
  testsupport::CRecordedSleeps m_sleeps;
  CCloudStandIn* m_standIn = nullptr;
  std::string m_host, m_root;
  std::unique_ptr<CBaseFileSystem> m_fs;
  testsupport::CRecordingFeedback m_feedback;
  // Shared by the helpers and the direct calls, so it has to be looked at before the next
  // operation uses it.
  EErrorCode m_status;
};

// The steps build on each other: files written early are read, copied and finally deleted with
// their folder, so the list of deletions near the end must match everything created under "d".
TEST_F(GoogleCloud, BucketsFoldersFilesCopyAndDeletionThroughTheFactory) {
  // Buckets: created from a bucket path, listed at the root with every page in one call.
  bool existed = false;
  for (const char* bucket : {"bucket2", "bucket3"}) {
    m_fs->createFolder(TString((m_host + "/" + bucket).c_str()), existed, m_status);
    ASSERT_TRUE(m_status.isSuccess()) << str(m_status.m_message);
  }
  // Three buckets at two a page force a second request, which carries the page token. Only the
  // page size is named, and the buckets already made stay.
  ASSERT_TRUE(m_standIn->setState(R"({"page_size": 2})"));
  for (const std::string& root : {m_host, m_host + "/"}) {
    // The host with and without a trailing slash must act alike; clearing the cache makes the
    // second form ask the service again instead of reusing the first answer.
    m_fs->clearCache();
    m_standIn->log(true);
    EXPECT_EQ((std::vector<std::string>{"bucket1", "bucket2", "bucket3"}), list(root, true));
    const auto pages = sent("GET", "/storage/v1/b?project=");
    // Fatal on a wrong count because the next lines index both pages.
    ASSERT_EQ(2u, pages.size());
    EXPECT_EQ("/storage/v1/b?project=project1", pages[0].target);
    EXPECT_EQ("/storage/v1/b?project=project1&pageToken=2", pages[1].target);
  }
  // Back to large pages, since the folder deletion below expects its recursive listing to take
  // exactly one request.
  ASSERT_TRUE(m_standIn->setState(R"({"page_size": 1000})"));
  // An emptied bucket goes with the bucket deletion.
  m_fs->deleteNode(TString((m_host + "/bucket3").c_str()), true, m_status);
  ASSERT_TRUE(m_status.isSuccess()) << str(m_status.m_message);
  // An object's deletion would hold this same path as its beginning, so a count of one also shows
  // that no object deletions were sent for the empty bucket.
  EXPECT_EQ(1u, sent("DELETE", "/storage/v1/b/bucket3").size());
  m_fs->clearCache();
  EXPECT_EQ((std::vector<std::string>{"bucket1", "bucket2"}), list(m_host, true));

  // A folder below a bucket is its folder object; small and chunked files read back whole.
  m_fs->createFolder(at("d"), existed, m_status);
  ASSERT_TRUE(m_status.isSuccess()) << str(m_status.m_message);
  EXPECT_EQ((std::vector<std::string>{"Backups/d/"}), stored("Backups/d"));
  // 3 MiB and 17 bytes, 3145745 in all: large enough to go up in chunks, with an odd remainder so
  // that the last chunk is not a round size.
  const std::string big = testsupport::patternBytes(3 * 1024 * 1024 + 17);
  write("d/small.txt", "small content");
  write("d/big.bin", big);
  EXPECT_EQ("small content", read("d/small.txt"));
  // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of content.
  EXPECT_TRUE(read("d/big.bin") == big);

  // The location's server is the API host, over the thread's one connection; the listing's media link
  // (without its generation) serves the download, so no metadata request goes before it.
  m_fs->clearCache();
  m_standIn->log(true);
  EXPECT_EQ("small content", read("d/small.txt"));
  // With the cache empty the path has to be resolved through a listing first, and that listing is
  // where the media link comes from.
  ASSERT_FALSE(sent("GET", "/o?delimiter=/").empty());
  // Any request on this object must start with "/download/"; one starting with "/storage/v1/"
  // would be the metadata request that the link makes needless.
  for (const auto& request : sent("GET", "/o/Backups%2Fd%2Fsmall.txt"))
    EXPECT_EQ(0u, request.target.rfind("/download/", 0)) << request.target;
  const auto media = sent("GET", "/download/storage/v1/b/bucket1/o/Backups%2Fd%2Fsmall.txt");
  ASSERT_EQ(1u, media.size());
  EXPECT_EQ("/download/storage/v1/b/bucket1/o/Backups%2Fd%2Fsmall.txt?alt=media", media[0].target);
  // An object just written or copied: its resource gave the link.
  write("d/fresh.txt", "fresh");
  // The cache is deliberately not cleared here: the whole log must then consist of the single
  // download, without even a listing.
  m_standIn->log(true);
  EXPECT_EQ("fresh", read("d/fresh.txt"));
  const auto freshRead = m_standIn->log();
  ASSERT_EQ(1u, freshRead.size());
  EXPECT_EQ("/download/storage/v1/b/bucket1/o/Backups%2Fd%2Ffresh.txt?alt=media", freshRead[0].target);

  // The copy happens on the service; object names go "%2F"-encoded into its target.
  m_standIn->log(true);
  m_fs->copyNode(at("d/small.txt"), at("d/copy.txt"), m_status);
  ASSERT_TRUE(m_status.isSuccess()) << str(m_status.m_message);
  const auto copies = sent("POST", "/copyTo/");
  ASSERT_EQ(1u, copies.size());
  EXPECT_EQ("/storage/v1/b/bucket1/o/Backups%2Fd%2Fsmall.txt/copyTo/b/bucket1/o/Backups%2Fd%2Fcopy.txt",
            copies[0].target);
  m_standIn->log(true);
  EXPECT_EQ("small content", read("d/copy.txt"));
  EXPECT_EQ(1u, m_standIn->log().size()) << "the copy's resource gave the link";

  // Moves are refused and change nothing.
  m_fs->renameNode(at("d/copy.txt"), at("d/moved.txt"), m_status);
  EXPECT_EQ("cloud based file systems does not support move node", str(m_status.m_message));
  // read() takes its result from m_status, so the expected failure is removed before the next
  // check.
  m_status.clear();
  EXPECT_EQ("small content", read("d/copy.txt"));

  // A folder goes by one recursive listing (its prefix with "/" as it stands), every object and folder
  // object under it, then its own folder object.
  m_fs->createFolder(at("d/sub"), existed, m_status);
  ASSERT_TRUE(m_status.isSuccess()) << str(m_status.m_message);
  write("d/sub/deep", "deep");
  m_standIn->log(true);
  m_fs->deleteNode(at("d"), true, m_status);
  ASSERT_TRUE(m_status.isSuccess()) << str(m_status.m_message);
  // An empty delimiter marks the recursive listing. Ordinary folder listings send "delimiter=/",
  // which this text does not match.
  const auto listings = sent("GET", "delimiter=&");
  ASSERT_EQ(1u, listings.size());
  EXPECT_EQ("/storage/v1/b/bucket1/o?delimiter=&prefix=Backups/d/", listings[0].target);
  std::vector<std::string> deleted;
  // Keeps what follows "/o/". Slashes within object names are sent as "%2F", so the first "/o/" is
  // the separator: ".../b/bucket1/o/Backups%2Fd%2Fsmall.txt" gives "Backups%2Fd%2Fsmall.txt".
  for (const auto& request : sent("DELETE", "")) deleted.push_back(request.target.substr(request.target.find("/o/") + 3));
  ASSERT_FALSE(deleted.empty());
  // Has to come before the sort, which loses the order of sending. Were the folder object deleted
  // earlier, a broken-off deletion could leave content without its folder object.
  EXPECT_EQ("Backups%2Fd%2F", deleted.back()) << "the folder's own folder object goes last";
  std::sort(deleted.begin(), deleted.end());
  EXPECT_EQ((std::vector<std::string>{"Backups%2Fd%2F", "Backups%2Fd%2Fbig.bin", "Backups%2Fd%2Fcopy.txt",
                                      "Backups%2Fd%2Ffresh.txt", "Backups%2Fd%2Fsmall.txt", "Backups%2Fd%2Fsub%2F",
                                      "Backups%2Fd%2Fsub%2Fdeep"}),
            deleted);
  EXPECT_EQ((std::vector<std::string>{}), stored("Backups/d"));
  m_fs->clearCache();
  EXPECT_EQ((std::vector<std::string>{}), list(""));
}

TEST_F(GoogleCloud, NamesAndValuesGoIntoRequestsEncodedOnce) {
  // A composed name is stored and listed decomposed.
  write("caf\xC3\xA9", "accent");
  EXPECT_EQ((std::vector<std::string>{"Backups/", "Backups/cafe\xCC\x81"}), stored());
  m_fs->clearCache();
  EXPECT_EQ((std::vector<std::string>{"cafe\xCC\x81"}), list(""));
  EXPECT_EQ("accent", read("caf\xC3\xA9"));

  // A project identifier with "&" and a blank arrives whole, in the listing and in the creation.
  m_fs->destroy(m_status);
  m_fs = open("team & co");
  m_standIn->log(true);
  bool existed = false;
  m_fs->createFolder(TString((m_host + "/team-bucket").c_str()), existed, m_status);
  ASSERT_TRUE(m_status.isSuccess()) << str(m_status.m_message);
  // bucket1 was created under project1 and therefore must not show up in this project's listing.
  EXPECT_EQ((std::vector<std::string>{"team-bucket"}), list(m_host, true));
  const auto creations = sent("POST", "/storage/v1/b?");
  ASSERT_EQ(1u, creations.size());
  // Encoded once, " & " becomes "%20%26%20"; a second encoding would turn each "%" into "%25", and
  // a missing one would end the parameter at "&".
  EXPECT_EQ("/storage/v1/b?project=team%20%26%20co", creations[0].target);
  EXPECT_EQ("{\"name\": \"team-bucket\"}", creations[0].body);
  EXPECT_NE(std::string::npos, m_standIn->state().find("\"project\": \"team & co\""));

  // A bucket name with a quote is escaped in the body; the service's refusal names it.
  m_standIn->log(true);
  // The quote would end the JSON string early if it were put into the body as it stands.
  m_fs->createFolder(TString((m_host + "/say\"what").c_str()), existed, m_status);
  EXPECT_TRUE(m_status.isFailure());
  const auto refused = sent("POST", "/storage/v1/b?");
  ASSERT_EQ(1u, refused.size());
  EXPECT_EQ("{\"name\": \"say\\\"what\"}", refused[0].body);
}

TEST_F(GoogleCloud, SignInAsksTheStorageScopeAndGivesTheRefreshTokenWithoutAccount) {
  CGoogleCloudFileSystem cloud;
  cloud.setFeedback(&m_feedback);
  TString account("stale"), refresh;
  // Without a preceding oauth2Request there is no consent address to wait for, so the call must
  // fail with a clear message.
  cloud.oauth2(account, refresh, m_status);
  EXPECT_EQ("cannot do oauth2, no consent address was asked", str(m_status.m_message));
  TString address;
  cloud.oauth2Request(address, m_status);
  ASSERT_TRUE(m_status.isSuccess()) << str(m_status.m_message);
  const std::string host = m_standIn->hostPort();
  EXPECT_EQ(0u, str(address).find("https://" + host + "/o/oauth2/auth?scope=https://" + host +
                                  "/auth/devstorage.read_write&redirect_uri="))
      << str(address);
  // The state is taken as everything after "&state=", seven characters long, so it must be the
  // last parameter of the address. The played redirect has to return it unchanged.
  const size_t state = str(address).rfind("&state=");
  ASSERT_NE(std::string::npos, state);
  std::string reply;
  // The redirect is played on a second thread because this one is busy in oauth2 taking it in.
  // `address` is no longer changed by then, so both may read it.
  std::thread browser([&] {
    reply = cloudtest::playBrowser("GET /?code=code1&state=" + str(address).substr(state + 7) +
                                   " HTTP/1.1\r\nHost: localhost\r\n\r\n");
  });
  cloud.oauth2(account, refresh, m_status);
  // Joined before the checks: destroying a thread that is still joinable would terminate the
  // process.
  browser.join();
  EXPECT_TRUE(m_status.isSuccess()) << str(m_status.m_message);
  // The stale account passed in must come back empty, not merely untouched.
  EXPECT_EQ("", str(account));
  EXPECT_EQ("rt1", str(refresh));
  EXPECT_TRUE(sent("GET", "/permissions").empty()) << "no account is looked up";
}

TEST_F(GoogleCloud, RefusalsAndBadAnswersFailClearlyAndLoseNothing) {
  write("kept", "kept");
  bool existed = false;
  m_fs->createFolder(at("dir"), existed, m_status);
  ASSERT_TRUE(m_status.isSuccess()) << str(m_status.m_message);
  write("dir/file", "file");
  const std::string late = m_host + "/late-bucket";
  // Sixteen bytes more than the bound, so the padding alone makes the answer too long, whatever
  // the JSON around it adds.
  const std::string pad(static_cast<size_t>(kGoogleMaxJsonAnswer) + 16, 'x');
  struct SCase {
    const char* name;
    std::string faults;  // scripted first ("" none)
    std::function<void(EErrorCode&)> operation;
    std::string message;  // held by the failure
  } cases[] = {
      {"bucket list refused", R"([{"method":"GET","path":"^/storage/v1/b$","code":400,"body":""}])",
       [&](EErrorCode& s) { std::vector<std::string> n; testsupport::listAllNames(*m_fs, TString(m_host.c_str()), 100, n, s); },
       "cannot list bucket, status Bad request - 400 (empty error response)"},
      {"object list refused", R"([{"method":"GET","path":"/o$","code":404,"body":""}])",
       [&](EErrorCode& s) { std::vector<std::string> n; testsupport::listAllNames(*m_fs, at(""), 100, n, s); },
       "cannot list objects, status Not found - 404"},
      {"object without a name", R"([{"method":"GET","path":"/o$","code":200,"body":{"items":[{"name":""}]}}])",
       [&](EErrorCode& s) { std::vector<std::string> n; testsupport::listAllNames(*m_fs, at(""), 100, n, s); },
       "empty title " + m_host + "/bucket1"},
      {"listing that is no JSON", R"([{"method":"GET","path":"/o$","code":200,"body":"<html>"}])",
       [&](EErrorCode& s) { std::vector<std::string> n; testsupport::listAllNames(*m_fs, at(""), 100, n, s); },
       "can not parse json"},
      {"listing over the bound",
       R"([{"method":"GET","path":"/o$","code":200,"times":100,"body":{"items":[],"pad":")" + pad + "\"}}]",
       [&](EErrorCode& s) { std::vector<std::string> n; testsupport::listAllNames(*m_fs, at(""), 100, n, s); },
       "the body is longer than 8388608 bytes"},
      {"bucket made meanwhile by another", R"([{"method":"POST","path":"^/storage/v1/b$","code":409,
          "body":{"error":{"errors":[{"domain":"global","reason":"conflict","message":"You already own it"}]}}}])",
       [&](EErrorCode& s) { bool e = false; m_fs->createFolder(TString(late.c_str()), e, s); },
       "cannot create bucket " + late + ", status Conflict - 409 (domain: global, reason: conflict, message: You already own it)"},
      {"bucket name with capitals", "",
       [&](EErrorCode& s) { bool e = false; m_fs->createFolder(TString((m_host + "/Capitals").c_str()), e, s); },
       "cannot create bucket " + m_host + "/Capitals, status Bad request - 400 (domain: global, reason: invalid, "
       "message: Invalid bucket name: Capitals)"},
      {"object name over 1024 bytes", "",
       [&](EErrorCode& s) {
         // With "Backups/dir/" in front the object name has 1112 bytes. The expected message holds
         // just the first few of the repeated letters.
         testsupport::writeWholeFile(*m_fs, at("dir/" + std::string(1100, 'n')), "x", 0, s);
       },
       "cannot upload file " + m_root + "/dir/nnnn"},
      {"object deletion refused", R"([{"method":"DELETE","path":"/o/","code":400,"body":""}])",
       [&](EErrorCode& s) { m_fs->deleteNode(at("dir/file"), true, s); },
       "cannot delete bucket " + m_root + "/dir/file, status Bad request - 400"},
      {"bucket deletion refused", R"([{"method":"DELETE","path":"^/storage/v1/b/[^/]+$","code":400,"body":""}])",
       [&](EErrorCode& s) {
         // The bucket has to exist before its deletion can be refused. A failed creation would
         // stay in `s` and show up as the wrong message.
         bool e = false;
         m_fs->createFolder(TString((m_host + "/empty-bucket").c_str()), e, s);
         if (s.isSuccess()) m_fs->deleteNode(TString((m_host + "/empty-bucket").c_str()), true, s);
       },
       "cannot delete bucket " + m_host + "/empty-bucket, status Bad request - 400"},
      {"copy refused", R"([{"method":"POST","path":"/copyTo/","code":400,"body":""}])",
       [&](EErrorCode& s) { m_fs->copyNode(at("kept"), at("copy"), s); },
       "cannot copy object " + m_root + "/copy, status Bad request - 400"},
  };
  for (SCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A cached listing could answer the operation without a request, and the scripted fault would
    // never be met.
    m_fs->clearCache();
    if (!c.faults.empty()) {
      ASSERT_TRUE(m_standIn->script(c.faults));
    }
    // A status of its own keeps the expected failure out of m_status, which read() uses a few
    // lines below.
    EErrorCode failure;
    c.operation(failure);
    // Before the reads: the oversized listing is scripted 100 times and would otherwise spoil
    // them.
    dropFaults();
    EXPECT_TRUE(failure.isFailure());
    EXPECT_NE(std::string::npos, str(failure.m_message).find(c.message)) << str(failure.m_message);
    EXPECT_FALSE(failure.m_bNetwork || failure.m_bRelogin) << "a refusal is not retried";
    m_fs->clearCache();
    EXPECT_EQ("kept", read("kept"));
    EXPECT_EQ("file", read("dir/file"));
  }
  // Covers all the cases together: had one of them been retried, a wait would have been recorded.
  EXPECT_TRUE(m_sleeps.sleeps().empty());
}

// Paths resolve from the storage's root, whose listing is the bucket listing: without a project nothing
// of the storage can be reached.
TEST_F(GoogleCloud, WithoutAProjectNothingIsSentForBuckets) {
  m_fs->destroy(m_status);
  m_fs = open("");
  m_standIn->log(true);
  // list() wraps the failure in angle brackets, so the single "name" is the message itself.
  EXPECT_EQ((std::vector<std::string>{"<Please enter Google Cloud Project ID.>"}), list(m_host, true));
  bool existed = false;
  m_fs->createFolder(TString((m_host + "/new-bucket").c_str()), existed, m_status);
  EXPECT_EQ("Please enter Google Cloud Project ID.", str(m_status.m_message));
  // "b?" covers both listing and creating buckets, whatever the method; the next line covers a
  // request about the new bucket itself.
  EXPECT_TRUE(sent("", "/storage/v1/b?").empty());
  EXPECT_TRUE(sent("", "/storage/v1/b/new-bucket").empty());
}

TEST_F(GoogleCloud, ServiceErrorsAreRetriedWithTheRecordedWaitsThenFail) {
  write("kept", "kept");
  m_fs->clearCache();
  // Each fault is used up by one request, so the first three attempts fail and the fourth gets the
  // real listing; three announcements are therefore expected below.
  ASSERT_TRUE(m_standIn->script(R"([{"method":"GET","path":"/o$","code":500,"body":""},
                                    {"method":"GET","path":"/o$","code":502,"body":""},
                                    {"method":"GET","path":"/o$","code":503,"body":""}])"));
  EXPECT_EQ((std::vector<std::string>{"kept"}), list(""));
  int announced = 0;
  for (const std::string& text : m_feedback.texts())
    announced += text.find("google drive internal error, will reconnect (retry") != std::string::npos;
  EXPECT_EQ(3, announced);
  // Recorded seconds, not time spent: the waits must add up to at least two although the test does
  // not sleep them.
  EXPECT_GE(m_sleeps.totalSeconds(), 2);

  m_fs->clearCache();
  // A thousand repetitions outlast the retries, so this time the operation gives up and reports
  // the last answer.
  ASSERT_TRUE(m_standIn->script(R"([{"method":"GET","path":"/o$","code":503,"body":"","times":1000}])"));
  const auto names = list("");
  dropFaults();
  ASSERT_EQ(1u, names.size());
  EXPECT_NE(std::string::npos, names[0].find("cannot list objects, status Service unavailable - 503")) << names[0];
  m_fs->clearCache();
  EXPECT_EQ((std::vector<std::string>{"kept"}), list(""));
}

TEST_F(GoogleCloud, ListingsAndDeletionsOfWhatOthersLeft) {
  // Stored by another client: a folder only as a name prefix (no folder object), a key both as a prefix
  // and as an object, and the listed folder's own folder object.
  ASSERT_TRUE(m_standIn->setState(R"({"buckets": {"bucket1": {"objects": {
      "Backups/": {}, "Backups/prefix-only/a": {"content": "a"}, "Backups/prefix-only/b/c": {"content": "c"},
      "Backups/twice": {"content": "1234567", "updated": "2026-01-01T00:00:05.123Z"},
      "Backups/twice/inner": {"content": "i"}}}}, "page_size": 2})"));
  // The state was changed behind the file system's back, so what it remembers of the folder is out
  // of date.
  m_fs->clearCache();
  m_standIn->log(true);
  // On this level the service has four entries: the objects "Backups/" and "Backups/twice" and the
  // prefixes "prefix-only/" and "twice/". At two a page that makes two pages, yet the folder
  // itself is left out and "twice" appears once.
  EXPECT_EQ((std::vector<std::string>{"prefix-only", "twice"}), list(""));
  EXPECT_EQ(2u, sent("GET", "/storage/v1/b/bucket1/o?delimiter=/&prefix=Backups/").size()) << "two pages, one map";
  SNode node;
  bool exists = false;
  m_fs->statNode(at("twice"), node, exists, m_status);
  ASSERT_TRUE(m_status.isSuccess()) << str(m_status.m_message);
  EXPECT_EQ(node_file, node.type) << "the later entry (the object) wins";
  EXPECT_EQ(7, node.size);
  // 2026-01-01T00:00:00Z is 1767225600, plus 5 seconds; the fraction .123 is dropped. The size 7
  // is the length of "1234567".
  EXPECT_EQ(1767225605, node.mtime);

  // A folder without a folder object is deleted whole; a file the service no longer has fails.
  m_fs->deleteNode(at("prefix-only"), true, m_status);
  EXPECT_TRUE(m_status.isSuccess()) << str(m_status.m_message);
  EXPECT_EQ((std::vector<std::string>{}), stored("Backups/prefix-only"));
  ASSERT_TRUE(m_standIn->script(R"([{"method":"DELETE","path":"/o/","code":404,"body":""}])"));
  m_fs->deleteNode(at("twice"), true, m_status);
  EXPECT_NE(std::string::npos, str(m_status.m_message).find("cannot delete bucket " + m_root + "/twice, status Not found - 404"))
      << str(m_status.m_message);
}

TEST_F(GoogleCloud, AFolderDeletionCutHalfWayGoesOnWithWhatIsLeft) {
  bool existed = false;
  m_fs->createFolder(at("d"), existed, m_status);
  ASSERT_TRUE(m_status.isSuccess()) << str(m_status.m_message);
  for (const char* name : {"d/a", "d/b", "d/c"}) write(name, name);
  m_standIn->log(true);
  // The second deletion answers 503: the retry deletes only what is left, then lists again.
  ASSERT_TRUE(m_standIn->script(R"([{"method":"DELETE","path":"/o/","skip":1,"code":503,"body":""}])"));
  // Expected requests, with x, y and z for the three files in any order: list, x, y (503), y, z,
  // folder object, list, folder object. That makes eight steps, with y standing at index 2 and
  // again at index 3.
  m_fs->deleteNode(at("d"), true, m_status);
  ASSERT_TRUE(m_status.isSuccess()) << str(m_status.m_message);
  std::vector<std::string> steps;
  for (const auto& request : m_standIn->log()) {
    if (request.method == "GET" && request.target.find("delimiter=&") != std::string::npos) steps.push_back("list");
    if (request.method == "DELETE") steps.push_back(request.target.substr(request.target.find("/o/") + 3));
  }
  ASSERT_EQ(8u, steps.size()) << ::testing::PrintToString(steps);
  EXPECT_EQ("list", steps[0]);
  EXPECT_EQ("Backups%2Fd%2F", steps[5]);
  EXPECT_EQ("list", steps[6]);
  EXPECT_EQ("Backups%2Fd%2F", steps[7]) << "the new listing is complete, the folder object goes again";
  // Indexes 1 to 4 are the file deletions, four for three files because one is repeated. The
  // repeat is counted first; sorting then brings equal names together so that unique() can drop
  // it.
  std::vector<std::string> objects(steps.begin() + 1, steps.begin() + 5);
  EXPECT_EQ(2, std::count(objects.begin(), objects.end(), steps[2])) << "only the refused deletion is repeated";
  std::sort(objects.begin(), objects.end());
  objects.erase(std::unique(objects.begin(), objects.end()), objects.end());
  EXPECT_EQ((std::vector<std::string>{"Backups%2Fd%2Fa", "Backups%2Fd%2Fb", "Backups%2Fd%2Fc"}), objects);
  EXPECT_EQ((std::vector<std::string>{}), stored("Backups/d"));
}

TEST_F(GoogleCloud, ChunkedUploadResumesWithoutSendingAByteTwice) {
  // The resume checks get writing and reading as callbacks, so they run through this fixture's
  // file system, and the announcements of its retries end up in m_feedback for the loop below.
  cloudtest::expectChunkedUploadsResume(
      *m_standIn, [this](const std::string& name, const std::string& content) { write(name, content); },
      [this](const std::string& name) { return read(name); });
  // Tokens, upload addresses and media links reach no message.
  for (const std::string& text : m_feedback.texts()) {
    EXPECT_EQ(std::string::npos, text.find("Bearer")) << text;
    EXPECT_EQ(std::string::npos, text.find("upload_id")) << text;
    EXPECT_EQ(std::string::npos, text.find("/download/")) << text;
  }
}

TEST_F(GoogleCloud, AKilledUploadLeavesNoObjectOrTheWholeOneAndTheNextCompletes) {
  const std::string base = m_root;
  // The root is captured by value and each call builds a new file system, so a writer shares
  // neither cache nor connection state with m_fs and uses nothing of the fixture.
  cloudtest::expectKilledUploadsLeaveNothingOrTheWhole(base, [base] {
    auto fs = std::make_unique<CGoogleCloudFileSystem>();
    fs->setup(CStorageLocation(base.c_str()), "project1", "rt1");
    return std::unique_ptr<CBaseFileSystem>(std::move(fs));
  });
}

}  // namespace
