// The Dropbox back-end against the dropbox stand-in over TLS (API and content host on two ports): the
// requests as the service expects them, chunked uploads and their resumption, the answer check and its
// waits, the name check after writes, piecewise deletes and moves, and a killed upload.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "filesystem/createFileSystem.h"
#include "foundation/CStorageLocation.h"
#include "net/CHttpDialog.h"
#include "storage/cloud/CCloudTokenStore.h"
#include "storage/cloud/dropbox/CDropboxFileSystem.h"
#include "tests/storage/cloud/DropboxStandIn.h"
#include "tests/support/KillHarness.h"
#include "tests/support/PatternBytes.h"
#include "tests/support/RecordedSleeps.h"
#include "tests/support/RecordingFeedback.h"

using testsupport::CCloudStandIn;

namespace {

// For messages and names. File content goes by its length instead, as in read(), because it may
// hold zero bytes.
std::string str(const TString& text) { return text.c_str(); }
bool has(const EErrorCode& status, const std::string& text) {
  return str(status.m_message).find(text) != std::string::npos;
}

constexpr size_t kMiB = 1048576;

class Dropbox : public ::testing::Test {
 protected:
  using list_t = ::list<TString>;

  void SetUp() override {
    std::string reason;
    m_standIn = cloudtest::dropboxStandIn(reason);
    if (!m_standIn) {
      if (getenv("CI") && std::string(getenv("CI")) == "true") {
        FAIL() << reason;
      }
      GTEST_SKIP() << reason;
    }
    ASSERT_TRUE(m_standIn->setState(R"({"tokens": ["tok1"]})"));
    std::string answer;
    ASSERT_EQ(200, m_standIn->request("DELETE", "/_fake/script", "", answer));
    registerDropboxFileSystem();
    m_root = "drp://" + m_standIn->hostPort() + "/Backups";
    m_fs.reset(static_cast<CDropboxFileSystem*>(createFileSystem(CStorageLocation(TString(m_root.c_str())), m_status)));
    ASSERT_TRUE(m_status.isSuccess()) << str(m_status.m_message);
    m_fs->setup(CStorageLocation(m_root.c_str()), "user@example.org", "tok1");
    m_fs->setFeedback(&m_feedback);
    bool existed = false;
    m_fs->createFolder(at(""), existed, m_status);
    ASSERT_TRUE(m_status.isSuccess()) << str(m_status.m_message);
    // Empties the log. The requests and waits of the set-up itself are dropped here, so that the
    // tests count only their own.
    m_standIn->log(true);
    m_sleeps.clear();
  }
  void TearDown() override {
    // TearDown also runs after SetUp has skipped or failed, when there may be no storage yet.
    if (m_fs) m_fs->destroy(m_status);
    m_fs.reset();
    registerFileSystemFactory("drp://", nullptr);
  }

  // An empty path means the storage's root, without a trailing slash.
  TString at(const std::string& path) const { return TString((m_root + (path.empty() ? "" : "/" + path)).c_str()); }

  // Writes in pieces of `piece` bytes; the status of the first failure stays in m_status.
  void write(const std::string& path, const std::string& content, size_t piece = kMiB) {
    int32_t handle = 0;
    m_fs->openFile(at(path), false, true, false, false, -1, handle, m_status);
    if (m_status.isFailure()) return;
    // The last piece is cut to what is left: 25 MiB in pieces of 2 MiB are twelve full pieces and
    // one of 1 MiB. Empty content writes nothing and goes straight to closeFile.
    for (size_t done = 0; done < content.size() && m_status.isSuccess(); done += piece)
      m_fs->writeFile(handle, TString::fromBytes(content.data() + done,
                                                 static_cast<int32_t>(std::min(piece, content.size() - done))),
                      m_status);
    if (m_status.isSuccess()) m_fs->closeFile(handle, true, m_status);
  }
  // A failed open comes back as "<message>", so that a comparison with the expected content prints
  // the reason.
  std::string read(const std::string& path) {
    int32_t handle = 0;
    m_fs->openFile(at(path), true, false, false, false, -1, handle, m_status);
    if (m_status.isFailure()) return "<" + str(m_status.m_message) + ">";
    std::string content;
    bool end = false;
    while (!end && m_status.isSuccess()) {
      TString part;
      m_fs->readFile(handle, 65536, part, end, m_status);
      content.append(part.data(), static_cast<size_t>(part.length()));
    }
    // Closing gets a status of its own, so that it cannot overwrite the result of reading.
    EErrorCode closing;
    m_fs->closeFile(handle, false, closing);
    return content;
  }
  // The names are sorted, because their order in a listing is not part of what is tested. A folder
  // that cannot be opened gives the single entry "<message>", which several tests compare or
  // search.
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
    EErrorCode closing;
    m_fs->closeFolder(handle, closing);
    std::sort(names.begin(), names.end());
    return names;
  }
  // The API dialog of the calling thread, for calling a hook directly.
  CHttpDialog* apiDialog() {
    CHttpDialog* dialog = m_fs->networkConnections()->dialog(TString(m_standIn->hostPort().c_str()), m_status);
    EXPECT_TRUE(m_status.isSuccess()) << str(m_status.m_message);
    return dialog;
  }
  // Finds the requests whose path begins with the given text. The path is decoded and has no
  // query, while target holds both as they were sent. An offset or an encoded name therefore has
  // to be looked for in target.
  std::vector<testsupport::SStandInRequest> requests(const std::string& method, const std::string& path) {
    std::vector<testsupport::SStandInRequest> found;
    for (const auto& request : m_standIn->log())
      if (request.method == method && request.path.find(path) == 0) found.push_back(request);
    return found;
  }

  testsupport::CRecordedSleeps m_sleeps;
  // Declared before m_fs, which is given its address, so it is also destroyed after it.
  testsupport::CRecordingFeedback m_feedback;
  CCloudStandIn* m_standIn = nullptr;
  std::unique_ptr<CDropboxFileSystem> m_fs;
  std::string m_root;
  EErrorCode m_status;
};

TEST_F(Dropbox, RequestsGoToTheirHostsInTheServicesShapes) {
  write("a b.txt", "hello");
  ASSERT_TRUE(m_status.isSuccess()) << str(m_status.m_message);
  EXPECT_EQ("hello", read("a b.txt"));
  // Starts as true, so the check for false proves that createFolder sets it.
  bool existed = true;
  m_fs->createFolder(at("sub"), existed, m_status);
  EXPECT_FALSE(existed);
  m_fs->renameNode(at("a b.txt"), at("sub/c.txt"), m_status);
  ASSERT_TRUE(m_status.isSuccess()) << str(m_status.m_message);
  // Without this the listing could come from the cache. Now the storage has to ask the service
  // again, level by level from the root, which gives the three metadata requests expected below.
  m_fs->clearCache();
  EXPECT_EQ(std::vector<std::string>{"c.txt"}, list("sub"));
  m_fs->deleteNode(at("sub"), true, m_status);
  ASSERT_TRUE(m_status.isSuccess()) << str(m_status.m_message);

  // The requests in their exact order, compared letter by letter. The double slash in the
  // download's path is part of that.
  struct SExpected {
    const char* listener;
    std::string line;
    std::string body;  // "-": not compared
  } expected[] = {
      {"content", "PUT /1/files_put/auto/Backups/a%20b.txt?overwrite=false&autorename=false HTTP/1.1", "hello"},
      {"content", "GET /1/files/auto//Backups/a%20b.txt HTTP/1.1", ""},
      {"api", "POST /1/fileops/create_folder HTTP/1.1", "root=auto&path=%2FBackups%2Fsub"},
      {"api", "POST /1/fileops/move HTTP/1.1", "root=auto&from_path=%2FBackups%2Fa%20b.txt&to_path=%2FBackups%2Fsub%2Fc.txt"},
      // The storage's root has no path part.
      {"api", "POST /1/metadata/auto?file_limit=25000&list=true&include_deleted=false HTTP/1.1", ""},
      {"api", "POST /1/metadata/auto/Backups?file_limit=25000&list=true&include_deleted=false HTTP/1.1", ""},
      {"api", "POST /1/metadata/auto/Backups/sub?file_limit=25000&list=true&include_deleted=false HTTP/1.1", ""},
      {"api", "POST /1/fileops/delete HTTP/1.1", "root=auto&path=%2FBackups%2Fsub"},
  };
  std::vector<testsupport::SStandInRequest> log;
  // The token checks are left out here; the next test counts them.
  for (const auto& request : m_standIn->log())
    if (request.path != "/1/account/info") log.push_back(request);
  std::string seen;
  for (const auto& request : log) seen += request.listener + " " + request.line + "\n";
  // This has to be an ASSERT: with more requests than expected, the loop below would read past the
  // end of the array.
  ASSERT_EQ(std::size(expected), log.size()) << seen;
  for (size_t i = 0; i < log.size(); ++i) {
    SCOPED_TRACE(expected[i].line);
    EXPECT_EQ(expected[i].listener, log[i].listener);
    EXPECT_EQ(expected[i].line, log[i].line);
    EXPECT_EQ(expected[i].body, log[i].body);
    EXPECT_EQ("Bearer tok1", log[i].header("Authorization"));
    if (log[i].line.find("/fileops/") != std::string::npos) {
      EXPECT_EQ("application/x-www-form-urlencoded", log[i].header("Content-Type"));
    }
  }
}

TEST_F(Dropbox, TheTokenIsCheckedOnceForAllThreadsAndObjects) {
  m_fs->destroy(m_status);
  CCloudTokenStore::process().forgetAll();  // as a new process: no token checked yet
  m_fs.reset(new CDropboxFileSystem());
  m_fs->setup(CStorageLocation(m_root.c_str()), "user@example.org", "tok1");
  m_standIn->log(true);
  std::vector<std::thread> threads;
  // One status for each thread, and a file of its own for each, so the threads share only the
  // storage object and need no lock in the test.
  std::vector<EErrorCode> statuses(4);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([this, t, &statuses] {
      EErrorCode& status = statuses[static_cast<size_t>(t)];
      int32_t handle = 0;
      m_fs->openFile(at("t" + std::to_string(t)), false, true, false, false, -1, handle, status);
      if (status.isSuccess()) m_fs->writeFile(handle, "x", status);
      if (status.isSuccess()) m_fs->closeFile(handle, true, status);
      // Each thread calls destroyThread itself before it ends. The separate status keeps a failure
      // of the upload from being overwritten.
      EErrorCode released;
      m_fs->destroyThread(released);
    });
  }
  for (auto& thread : threads) thread.join();
  for (const EErrorCode& status : statuses) EXPECT_TRUE(status.isSuccess()) << str(status.m_message);
  const auto checks = requests("GET", "/1/account/info");
  // The content connections carry the API connections' token, so they check nothing themselves.
  ASSERT_EQ(1u, checks.size()) << "one check for the API connections";
  EXPECT_EQ("api", checks[0].listener);

  // Another object of the account in the process takes the checked token; once the service refuses it,
  // it is checked again.
  CDropboxFileSystem other;
  other.setup(CStorageLocation(m_root.c_str()), "user@example.org", "tok1");
  m_standIn->log(true);
  SNode node;
  bool exists = false;
  other.statNode(at("t0"), node, exists, m_status);
  EXPECT_TRUE(m_status.isSuccess() && exists) << str(m_status.m_message);
  EXPECT_TRUE(requests("GET", "/1/account/info").empty());
  ASSERT_TRUE(m_standIn->script(R"([{"path":"^/1/metadata/","code":401,"body":{"error":"revoked"}}])"));
  // The lookup of t1 must reach the service to meet the fault, so nothing may come from the cache.
  other.clearCache();
  other.statNode(at("t1"), node, exists, m_status);
  EXPECT_TRUE(m_status.isSuccess() && exists) << str(m_status.m_message);
  EXPECT_EQ(1u, requests("GET", "/1/account/info").size());
  other.destroy(m_status);
}

TEST_F(Dropbox, ChunkedUploadOpensTheSessionWithItsFirstChunkAndCommits) {
  const std::string content = testsupport::patternBytes(25 * kMiB, 5);
  write("big", content, 2 * kMiB);
  ASSERT_TRUE(m_status.isSuccess()) << str(m_status.m_message);
  const auto chunks = requests("PUT", "/1/chunked_upload");
  const auto commits = requests("POST", "/1/commit_chunked_upload/");
  // 25 MiB in chunks of 2 MiB: twelve full ones and a last one of 1 MiB.
  ASSERT_EQ(13u, chunks.size());
  // The first chunk has neither offset nor upload id, because the service names the session only
  // in its answer.
  EXPECT_EQ("PUT /1/chunked_upload HTTP/1.1", chunks[0].line);
  size_t sent = 0;
  for (size_t i = 0; i < chunks.size(); ++i) {
    EXPECT_EQ("content", chunks[i].listener);
    if (i > 0) {
      // Each offset is the sum of the bytes sent before it, so the second chunk carries
      // offset=2097152. A gap or an overlap would show here.
      EXPECT_EQ("/1/chunked_upload?offset=" + std::to_string(sent) + "&upload_id=up1", chunks[i].target);
    }
    sent += chunks[i].bodyLength;
  }
  EXPECT_EQ(content.size(), sent);
  ASSERT_EQ(1u, commits.size());
  EXPECT_EQ("/1/commit_chunked_upload/auto/Backups/big?overwrite=false&autorename=false&upload_id=up1",
            commits[0].target);
  EXPECT_TRUE(requests("PUT", "/1/files_put/").empty());
  // Compared as a condition, so a mismatch does not print 25 MiB.
  EXPECT_TRUE(read("big") == content);

  // Below 10 MiB one request.
  m_standIn->log(true);
  // One byte under the limit, 10485759 bytes, and written in pieces of 1 MiB. The pieces must be
  // held back until it is known that one request will do.
  write("small", content.substr(0, 10 * kMiB - 1));
  ASSERT_TRUE(m_status.isSuccess()) << str(m_status.m_message);
  EXPECT_EQ(1u, requests("PUT", "/1/files_put/auto/Backups/small").size());
  EXPECT_TRUE(requests("PUT", "/1/chunked_upload").empty());
}

TEST_F(Dropbox, ResumedUploadsSendNothingTwiceAndCommitOnlyWhatWasStored) {
  // Seven chunks: six of 2 MiB and a last one of 1 MiB and 100 bytes. A fault with "skip": 6
  // therefore hits the last chunk.
  const std::string content = testsupport::patternBytes(13 * kMiB + 100, 7);
  // A fault lets "skip" matching requests pass before it strikes. The unstored bytes have to be
  // sent again: half of a 2 MiB chunk is 1 MiB, while a chunk that was cut off or refused as a
  // whole counts with its full 2 MiB. Where only the answer was lost, nothing may be repeated.
  struct SCase {
    const char* name;
    std::string faults;
    std::string revoke;  // state that revokes the token at a request
    size_t unstoredBytes;  // bytes sent in chunks that the service did not keep
  } cases[] = {
      {"cut after storing half a chunk", R"([{"method":"PUT","path":"^/1/chunked_upload","skip":1,"action":"store-half"}])",
       "", kMiB},
      {"cut after storing a whole chunk",
       R"([{"method":"PUT","path":"^/1/chunked_upload","skip":2,"action":"close-after"}])", "", 0},
      {"last chunk stored, its answer lost",
       R"([{"method":"PUT","path":"^/1/chunked_upload","skip":6,"action":"close-after"}])", "", 0},
      {"commit done, its answer lost", R"([{"method":"POST","path":"^/1/commit_chunked_upload/","action":"close-after"}])",
       "", 0},
      {"first chunk cut before the session was named",
       R"([{"method":"PUT","path":"^/1/chunked_upload","action":"close"}])", "", 2 * kMiB},
      {"token revoked at the third chunk", "[]", R"({"path": "^/1/chunked_upload", "skip": 2})", 2 * kMiB},
  };
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The closing brace is left off, so that the revocation can be added. It follows in the
    // setState call.
    std::string state = R"({"tokens": ["tok1", "tok9"])";
    if (!c.revoke.empty()) state += R"(, "revoke_at": )" + c.revoke;
    ASSERT_TRUE(m_standIn->setState(state + "}"));
    m_fs->destroy(m_status);
    // Set up again, so that each case starts with tok1 whatever token the case before ended with.
    m_fs->setup(CStorageLocation(m_root.c_str()), "user@example.org", "tok1");
    // The second token is valid from the start, but the storage learns of it only by asking the
    // feedback, after tok1 has been refused.
    m_feedback.answerAccess(true, "user@example.org", "tok9");
    bool existed = false;
    m_fs->createFolder(at(""), existed, m_status);
    m_standIn->log(true);
    ASSERT_TRUE(m_standIn->script(c.faults));
    write("resumed", content, 2 * kMiB);
    ASSERT_TRUE(m_status.isSuccess()) << str(m_status.m_message);
    size_t sent = 0;
    int queries = 0;
    for (const auto& chunk : requests("PUT", "/1/chunked_upload")) {
      sent += chunk.bodyLength;
      // An empty chunk at offset 0 is the question how much the service holds. The real first
      // chunk has no offset in its query and is not counted.
      queries += chunk.target.find("?offset=0&") != std::string::npos && chunk.bodyLength == 0;
    }
    // The total proves both directions: fewer bytes would mean a gap, more would mean that stored
    // data was sent again.
    EXPECT_EQ(content.size() + c.unstoredBytes, sent);
    // One commit also where the answer to it was lost: the storage has to find out that the file
    // is there and not commit a second time.
    EXPECT_EQ(1u, requests("POST", "/1/commit_chunked_upload/").size());
    EXPECT_TRUE(read("resumed") == content);
    if (!c.revoke.empty()) {
      EXPECT_EQ(1u, m_feedback.accessPrompts().size());
      ASSERT_EQ(1u, m_feedback.accessUpdates().size());
      // The third value of a recorded update is the token.
      EXPECT_EQ("tok9", m_feedback.accessUpdates()[0][2]);
      EXPECT_EQ("tok9", str(m_fs->password()));
    } else if (c.unstoredBytes == kMiB || std::string(c.name).find("whole") != std::string::npos) {
      // Only the cases with half a chunk and with a whole chunk stored get here. In both the
      // session was already named, so the storage has to ask for its offset before it goes on.
      EXPECT_EQ(1, queries) << "the service was asked what it holds";
    }
    m_fs->deleteNode(at("resumed"), true, m_status);
    m_feedback.answerAccess(false);
  }
}

TEST_F(Dropbox, TheAnswerCheckWaitsTenRoundsThenAsksForARetry) {
  // With feedback, the answers 429, 503 and 400 are waited out for ten rounds before they are
  // returned with the flags for a retry. Without feedback there is no waiting, but the flags are
  // the same. While probing, a 400 is a plain refusal at once, and so are 406 and 501 in any case.
  struct SCase {
    int code;
    bool feedback;
    bool probing;
    const char* message;  // after the operation's own text
    int sleeps;
    bool relogin, serverError, retryLater;
  } cases[] = {
      {429, true, false, "Dropbox retry too many requests and is being rate limited", 10, true, false, true},
      {429, false, false, "Dropbox retry too many requests and is being rate limited", 0, true, false, true},
      {503, true, false, "Dropbox internal error", 10, true, true, false},
      {400, true, false, "Dropbox internal error (HTTP_BAD_REQUEST)", 10, true, true, false},
      {400, true, true, "(message: refused)", 0, false, false, false},
      {406, true, false, "(message: refused)", 0, false, false, false},
      {501, true, false, "(message: refused)", 0, false, false, false},
  };
  for (const SCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.code) + (c.feedback ? " with feedback" : "") + (c.probing ? " probing" : ""));
    m_fs->setFeedback(c.feedback ? &m_feedback : nullptr);
    m_fs->setProbing(c.probing);
    CHttpDialog* dialog = apiDialog();
    ASSERT_TRUE(m_standIn->script(R"([{"path":"^/1/metadata/","code":)" + std::to_string(c.code) +
                                  R"(,"body":{"error":"refused"}}])"));
    // Getting the dialog may have left records, so the waits are counted from here.
    m_sleeps.clear();
    map<TString, SCBItem> items;
    bool complete = false;
    TString page;
    // The hook is called directly, so the test sees its status with all flags.
    m_fs->fillCacheFolder(dialog, at(""), TString(), items, &complete, page, m_status);
    EXPECT_EQ(2, m_status.m_level);
    // The message has to begin with this text, not just contain it. What follows is the part that
    // differs from case to case.
    EXPECT_EQ(0, str(m_status.m_message).find("cannot open folder " + m_root + ", status ")) << str(m_status.m_message);
    EXPECT_TRUE(has(m_status, c.message)) << str(m_status.m_message);
    // The parentheses make a vector of as many ones as there are rounds, so both the number and
    // the length of the waits are compared.
    EXPECT_EQ(std::vector<int>(static_cast<size_t>(c.sleeps), 1), m_sleeps.sleeps());
    EXPECT_EQ(c.relogin, m_status.m_bRelogin);
    EXPECT_EQ(c.serverError, m_status.m_bServerError);
    EXPECT_EQ(c.retryLater, m_status.m_bRetryLater);
  }
  // A stop during the wait ends it at once with the stop's status.
  testsupport::CRecordingFeedback stopping;
  m_fs->setFeedback(&stopping);
  m_fs->setProbing(false);
  stopping.stopFromQuestion(3);
  ASSERT_TRUE(m_standIn->script(R"([{"path":"^/1/metadata/","code":500}])"));
  m_sleeps.clear();
  map<TString, SCBItem> items;
  bool complete = false;
  TString page;
  m_fs->fillCacheFolder(apiDialog(), at(""), TString(), items, &complete, page, m_status);
  EXPECT_TRUE(has(m_status, "stopped")) << str(m_status.m_message);
  // Each round asks first and then waits. The third question is answered with a stop, so only two
  // waits were recorded.
  EXPECT_EQ(2u, m_sleeps.sleeps().size());
}

TEST_F(Dropbox, ARevokedTokenIsCheckedAgainAndAnotherAccountIsRefused) {
  write("a", "a");
  // The new state replaces the old one: tok1 is no longer valid, and the file "a" is gone. The
  // empty listing further down therefore comes from the service and not from the cache.
  ASSERT_TRUE(m_standIn->setState(R"({"tokens": ["tok7"], "items": {"/Backups": {"is_dir": true}}})"));
  m_fs->clearCache();
  // The token itself is valid, but it belongs to another account. The storage must refuse it, or
  // the backup would go on in the wrong place.
  m_feedback.answerAccess(true, "other@example.org", "tok7");
  EXPECT_EQ(std::vector<std::string>{"<cannot authorize Dropbox, status Unauthorized - 401, access provided for "
                                     "other@example.org account, the backup have done to user@example.org account>"},
            list(""));
  // A refused account leaves no trace: no update is reported, and the storage keeps its old token.
  EXPECT_TRUE(m_feedback.accessUpdates().empty());
  EXPECT_EQ("tok1", str(m_fs->password()));
  // The same token with the right account is accepted, so the refusal above was about the account
  // alone.
  m_feedback.answerAccess(true, "user@example.org", "tok7");
  m_status.clear();
  EXPECT_EQ(std::vector<std::string>{}, list(""));
  ASSERT_EQ(1u, m_feedback.accessUpdates().size());
  EXPECT_EQ("tok7", str(m_fs->password()));
  // There is more than one prompt by now, so the text of the last one is compared.
  const auto prompts = m_feedback.accessPrompts();
  ASSERT_FALSE(prompts.empty());
  EXPECT_EQ("Tessaly cannot get access to your Dropbox account \"user@example.org\". Please update access token.",
            prompts.back());
}

TEST_F(Dropbox, ListingAnswersThatFailOrSkip) {
  const std::string file = R"({"path":"/Backups/f","is_dir":false,"bytes":3,"modified":"Mon, 18 Jul 2011 18:04:35 +0000"})";
  const std::string folder = R"({"path":"/Backups/d","is_dir":true,"modified":"Mon, 18 Jul 2011 18:04:35 +0000"})";
  struct SCase {
    const char* name;
    std::string contents;
    // In sorted order, as list() returns them: "d" comes before "f" although the answer names the
    // file first.
    std::vector<std::string> listed;
    std::string failure;  // found in the failure's message ("" for success)
  } cases[] = {
      {"a deleted entry is left out", "[" + file + "," + folder +
           R"(,{"path":"/Backups/gone","is_dir":false,"is_deleted":true,"modified":"Mon, 18 Jul 2011 18:04:35 +0000"}])",
       {"d", "f"}, ""},
      {"contents that is no array", "{}", {}, "cannot parse json open folder Dropbox"},
      {"a file without bytes", R"([{"path":"/Backups/f","is_dir":false,"modified":"x"}])", {}, "bytes"},
      {"no path", R"([{"is_dir":true,"modified":"x"}])", {}, "path"},
  };
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.name);
    m_fs->clearCache();
    // The pattern ends in $, so it hits only the listing of /Backups and not that of the root,
    // which is asked for first.
    ASSERT_TRUE(m_standIn->script(R"([{"path":"^/1/metadata/auto/Backups$","code":200,"body":{"path":"/Backups",)"
                                  R"("is_dir":true,"modified":"Mon, 18 Jul 2011 18:04:35 +0000","contents":)" +
                                  c.contents + "}}]"));
    m_status.clear();
    const std::vector<std::string> listed = list("");
    if (c.failure.empty()) {
      EXPECT_EQ(c.listed, listed);
    } else {
      // On a failure list() returns one entry with the message in it, so that entry is searched.
      ASSERT_EQ(1u, listed.size());
      EXPECT_NE(std::string::npos, listed[0].find(c.failure)) << listed[0];
    }
  }
  // A folder over the service's file limit cannot be listed at all.
  ASSERT_TRUE(m_standIn->setState(R"({"tokens": ["tok1"], "file_limit": 1, "items": {"/Backups": {"is_dir": true},
      "/Backups/a": {"content": "a"}, "/Backups/b": {"content": "b"}}})"));
  // The limit is 1 and the folder holds two entries, so the service answers 406 instead of a
  // shortened list.
  m_fs->clearCache();
  m_status.clear();
  const std::vector<std::string> listed = list("");
  ASSERT_EQ(1u, listed.size());
  EXPECT_NE(std::string::npos, listed[0].find("status Not acceptable - 406 (message: too many entries)")) << listed[0];
}

TEST_F(Dropbox, StoredNamesAreCheckedAndNamesAreDecomposed) {
  ASSERT_TRUE(m_standIn->setState(R"({"tokens": ["tok1"], "recase": {"photo.jpg": "Photo.JPG"},
      "items": {"/Backups": {"is_dir": true}}})"));
  m_fs->clearCache();
  write("photo.jpg", "jpeg");
  EXPECT_EQ("cannot upload item under the name photo.jpg, item appeared under Photo.JPG", str(m_status.m_message));
  // An entry marked as deleted is left out of a listing without an error. As the answer to an
  // upload it has to be a failure, since the file just sent must exist.
  ASSERT_TRUE(m_standIn->script(R"([{"path":"^/1/files_put/","code":200,"body":{"path":"/Backups/x","is_dir":false,
      "bytes":1,"is_deleted":true,"modified":"Mon, 18 Jul 2011 18:04:35 +0000"}}])"));
  m_status.clear();
  write("x", "x");
  EXPECT_EQ("item cannot be skipped, because it just uploaded", str(m_status.m_message));

  // A composed name goes out and comes back decomposed.
  m_status.clear();
  m_standIn->log(true);
  // The letter é as one character, C3 A9 in UTF-8. Decomposed it is a plain e followed by the
  // combining accent CC 81, so the name grows from 5 to 6 bytes.
  write("caf\xC3\xA9", "c");
  ASSERT_TRUE(m_status.isSuccess()) << str(m_status.m_message);
  EXPECT_EQ(1u, requests("PUT", "/1/files_put/auto/Backups/cafe\xCC\x81").size());
  EXPECT_EQ("/1/files_put/auto/Backups/cafe%CC%81?overwrite=false&autorename=false",
            requests("PUT", "/1/files_put/").back().target);
  m_fs->clearCache();
  const std::vector<std::string> names = list("");
  // Searched for and not compared as a whole, because the uploads above may have left other names
  // in the folder.
  EXPECT_NE(names.end(), std::find(names.begin(), names.end(), "cafe\xCC\x81"));
}

TEST_F(Dropbox, ChunkAndResumeAnswersAsTheServiceGivesThem) {
  const TString path = at("f");
  // Fields that are not named keep their defaults. This chunk has no session and starts at offset
  // 0, so it opens a new upload.
  SCBChunk chunk{.path = path, .data = "abc"};
  SCBItem made;
  // The first chunk names the session, whatever success code it came with; a commit needs 200.
  ASSERT_TRUE(m_standIn->script(R"([{"path":"^/1/chunked_upload","code":201,"body":{"upload_id":"upX","offset":3}}])"));
  m_fs->uploadChunk(nullptr, chunk, made, m_status);
  ASSERT_TRUE(m_status.isSuccess()) << str(m_status.m_message);
  // The hook writes the session into the chunk it was given. The caller has to hand it on with the
  // next chunk, as is done for the last one below.
  EXPECT_EQ("upX", str(chunk.session));
  // A commit answered with 201 is a failure although the code is in the success range. The fault
  // has no body, which is why the message speaks of an empty response.
  ASSERT_TRUE(m_standIn->script(R"([{"path":"^/1/commit_chunked_upload/","code":201}])"));
  SCBChunk last{.path = path, .session = chunk.session, .offset = 3, .last = true};
  m_fs->uploadChunk(nullptr, last, made, m_status);
  EXPECT_EQ(str(TString("cannot upload file %s, status Created - 201 (empty error response)", path.c_str())),
            str(m_status.m_message));
  // The one request that is subtracted is the first chunk sent above.
  EXPECT_EQ(0, static_cast<int>(requests("PUT", "/1/chunked_upload").size() - 1)) << "an empty last chunk only commits";

  // An offset without a session cannot be continued, as nothing says which upload the bytes belong
  // to.
  SCBChunk none{.path = path, .offset = 5, .data = "abc"};
  m_fs->uploadChunk(nullptr, none, made, m_status);
  EXPECT_EQ("cannot upload with offset with empty upload id", str(m_status.m_message));

  // Asking a session for its offset is answered with 400 and the offset in the body; that is the
  // normal answer. A 200 is the unexpected one and fails. If the offset is missing from a 400,
  // this is an error only for the last chunk; otherwise held is -1 and the status stays clean.
  struct SCase {
    const char* name;
    const char* session;
    std::string fault;
    bool last;
    int64_t held;
    std::string message;
  } cases[] = {
      {"no session: nothing sent", "", "", true, -1, ""},
      {"the service's answer", "upX", R"({"code":400,"body":{"upload_id":"upX","offset":3}})", true, 3, ""},
      {"200", "upX", R"({"code":200,"body":{}})", false, -1,
       "cannot reconnectUpload file " + str(path) + " (during upload), status OK - 200 (cannot parse error response)"},
      {"400 without offset, not last", "upX", R"({"code":400,"body":{"upload_id":"upX"}})", false, -1, ""},
      {"400 without offset, last", "upX", R"({"code":400,"body":{"upload_id":"upX"}})", true, -1,
       R"(cannot parse HTTP_BAD_REQUEST during reconnectUpload {"upload_id": "<upload>"})"},
  };
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.name);
    m_standIn->log(true);
    std::string fault = c.fault;
    if (!fault.empty()) {
      // The path goes in right after the opening brace, so {"code":400,...} becomes
      // {"path":"^/1/chunked_upload","code":400,...}.
      ASSERT_TRUE(m_standIn->script("[" + fault.insert(1, R"("path":"^/1/chunked_upload",)") + "]"));
    }
    // A value that no case expects, so the hook has to set it even where nothing is sent.
    int64_t held = 99;
    bool finished = false;
    m_fs->reconnectUpload(nullptr, {.path = path, .session = c.session, .last = c.last}, held, finished, made, m_status);
    // In the last case the message shows "<upload>" in place of upX: the session's id is masked in
    // the text.
    EXPECT_EQ(c.message, str(m_status.m_message));
    EXPECT_EQ(c.held, held);
    EXPECT_FALSE(finished);
    // Without a session there is nothing to ask about, so no request may go out.
    EXPECT_EQ(c.fault.empty() ? 0u : 1u, m_standIn->log().size());
    if (!c.fault.empty()) {
      EXPECT_EQ("/1/chunked_upload?offset=0&upload_id=upX", m_standIn->log()[0].target);
    }
  }
}

TEST_F(Dropbox, FolderOperationsAsTheServiceAnswersThem) {
  // Made by another client after the listing: 403 means it is there, and its content is listed.
  EXPECT_EQ(std::vector<std::string>{}, list(""));
  // Changes the service behind the storage's back. The listing just cached does not know "made",
  // so createFolder has to send its request and learn from the answer.
  ASSERT_TRUE(m_standIn->setState(R"({"tokens": ["tok1"], "items": {"/Backups": {"is_dir": true},
      "/Backups/made": {"is_dir": true}, "/Backups/made/inside": {"content": "i"}}})"));
  bool existed = false;
  m_fs->createFolder(at("made"), existed, m_status);
  ASSERT_TRUE(m_status.isSuccess()) << str(m_status.m_message);
  EXPECT_TRUE(existed);
  // The folder was not made by this call, so it must not be cached as empty.
  EXPECT_EQ(std::vector<std::string>{"inside"}, list("made"));

  // Too many entries to delete or move at once: one by one.
  ASSERT_TRUE(m_standIn->setState(R"({"tokens": ["tok1"], "ops_limit": 2, "items": {"/Backups": {"is_dir": true},
      "/Backups/big": {"is_dir": true}, "/Backups/big/1": {"content": "1"}, "/Backups/big/2": {"content": "2"},
      "/Backups/big/3": {"content": "3"}}})"));
  m_fs->clearCache();
  m_standIn->log(true);
  m_fs->renameNode(at("big"), at("moved"), m_status);
  ASSERT_TRUE(m_status.isSuccess()) << str(m_status.m_message);
  const auto moves = requests("POST", "/1/fileops/move");
  // One refused move of the whole folder, then one for each of the three children. The loop starts
  // at 1 to leave out the refused one.
  ASSERT_EQ(4u, moves.size());
  std::vector<std::string> children;
  for (size_t i = 1; i < moves.size(); ++i) children.push_back(moves[i].body);
  std::sort(children.begin(), children.end());
  EXPECT_EQ("root=auto&from_path=%2FBackups%2Fbig%2F1&to_path=%2FBackups%2Fmoved%2F1", children[0]);
  EXPECT_EQ(1u, requests("POST", "/1/fileops/create_folder").size());
  // The old folder is deleted last. Before its children have been moved, deleting it would destroy
  // them.
  EXPECT_EQ("root=auto&path=%2FBackups%2Fbig", requests("POST", "/1/fileops/delete").back().body);
  m_fs->clearCache();
  EXPECT_EQ((std::vector<std::string>{"1", "2", "3"}), list("moved"));
  EXPECT_EQ(std::vector<std::string>{"moved"}, list(""));

  m_standIn->log(true);
  m_fs->deleteNode(at("moved"), true, m_status);
  ASSERT_TRUE(m_status.isSuccess()) << str(m_status.m_message);
  // Five requests: the refused one for the folder, three for its children, and the folder again
  // once it is empty. Only the three in the middle may come in any order, so only they are sorted.
  std::vector<std::string> deleted;
  for (const auto& request : requests("POST", "/1/fileops/delete")) deleted.push_back(request.body);
  // The children in any order, between the refused and the final request for the folder.
  if (deleted.size() == 5) std::sort(deleted.begin() + 1, deleted.begin() + 4);
  EXPECT_EQ((std::vector<std::string>{"root=auto&path=%2FBackups%2Fmoved", "root=auto&path=%2FBackups%2Fmoved%2F1",
                                      "root=auto&path=%2FBackups%2Fmoved%2F2", "root=auto&path=%2FBackups%2Fmoved%2F3",
                                      "root=auto&path=%2FBackups%2Fmoved"}),
            deleted);
  m_fs->clearCache();
  EXPECT_EQ(std::vector<std::string>{}, list(""));

  // Missing items, as the hooks see them.
  bool finished = false;
  map<TString, SCBItem> scratch;
  // At this level a missing item is a failure, with a message of its own for the delete.
  m_fs->deleteItem(apiDialog(), at("gone"), TString(), true, finished, scratch, m_status);
  EXPECT_EQ("cannot delete node " + m_root + "/gone, file does not exist", str(m_status.m_message));
  // Cleared again, so that the ten waits found below belong to the move alone.
  m_sleeps.clear();
  m_fs->moveItem(apiDialog(), at("gone"), at("there"), TString(), TString(), TString(), m_status);
  EXPECT_EQ("cannot find node " + m_root + "/gone, status 404 (message: path not found)", str(m_status.m_message));
  // A move that meets a 404 goes through the waits of the answer check and comes back marked for a
  // retry.
  EXPECT_TRUE(m_status.m_bRelogin && m_status.m_bServerError);
  EXPECT_EQ(std::vector<int>(10, 1), m_sleeps.sleeps());
}

TEST_F(Dropbox, ARefusedNameNamesItsItemAfterTheWaitsAndTheRestGoesOn) {
  ASSERT_TRUE(m_standIn->setState(R"({"tokens": ["tok1"], "refuse": ["^bad"], "items": {"/Backups": {"is_dir": true}}})"));
  m_fs->clearCache();
  write("a", "a");
  ASSERT_TRUE(m_status.isSuccess()) << str(m_status.m_message);
  write("bad name", "b");
  EXPECT_TRUE(m_status.isFailure());
  EXPECT_TRUE(has(m_status, "cannot upload file " + m_root + "/bad name, status Bad request - 400 (message: path is "
                            "invalid), Dropbox internal error (HTTP_BAD_REQUEST)"))
      << str(m_status.m_message);
  const std::vector<int> sleeps = m_sleeps.sleeps();
  // At least ten and not exactly ten, because layers above the answer check may repeat the request
  // or add waits.
  EXPECT_GE(std::count(sleeps.begin(), sleeps.end(), 1), 10) << "the answer check's ten rounds";
  m_status.clear();
  write("c", "c");
  ASSERT_TRUE(m_status.isSuccess()) << str(m_status.m_message);
  m_fs->clearCache();
  EXPECT_EQ((std::vector<std::string>{"a", "c"}), list(""));
}

// In a suite of its own: a crash matrix is a slow test.
class DropboxCrash : public Dropbox {};

TEST_F(DropboxCrash, AKilledUploadLeavesNoFileOrTheWholeOne) {
  const std::string base = m_root;
  // Gives every root of the harness a folder of its own on the service, named after its last
  // component: a root ending in "/r1" becomes "/kill-r1" below the storage's root.
  auto where = [base](const std::string& root) { return base + "/kill-" + root.substr(root.rfind('/') + 1); };
  // Past the 10 MiB from which chunks go: five chunks of 2 MiB, the last one and the commit. (The size
  // keeps the matrix inside the time a slow test is given.)
  const std::string content = testsupport::patternBytes(12 * kMiB + 4096, 17);
  // Used for the upload that gets killed and for the one that follows it, so both send the same
  // bytes to the same name.
  auto upload = [where, content](CBaseFileSystem* storage, const std::string& root, EErrorCode& status) {
    int32_t handle = 0;
    storage->openFile((where(root) + "/big").c_str(), false, true, false, false, -1, handle, status);
    // Six pieces of 2 MiB and one of 4096 bytes.
    for (size_t at = 0; at < content.size() && status.isSuccess(); at += 2 * kMiB)
      storage->writeFile(handle,
                         TString::fromBytes(content.data() + at,
                                            static_cast<int32_t>(std::min(2 * kMiB, content.size() - at))),
                         status);
    // Returns before closeFile, so the status of the first failure is kept and an incomplete
    // upload is not finished.
    if (status.isFailure()) return;
    storage->closeFile(handle, true, status);
  };
  testsupport::SKillScenario scenario;
  // The root is not needed here, because every storage works on the same account. The folder is
  // chosen by where().
  scenario.makeStorage = [base](const std::string&) {
    auto fs = std::make_unique<CDropboxFileSystem>();
    fs->setup(CStorageLocation(base.c_str()), "user@example.org", "tok1");
    return std::unique_ptr<CBaseFileSystem>(std::move(fs));
  };
  scenario.treeOf = where;
  scenario.prepare = [where](CBaseFileSystem* storage, const std::string& root) {
    EErrorCode status;
    bool existed = false;
    storage->createFolder(where(root).c_str(), existed, status);
    return status.isSuccess();
  };
  scenario.work = [upload](CBaseFileSystem* storage, const std::string& root) {
    EErrorCode status;
    upload(storage, root, status);
    return status.isSuccess();
  };
  // Nothing has to be repaired after a kill: chunks that were never committed do not show up as a
  // file.
  scenario.recover = [](CBaseFileSystem*, const std::string&, std::string&) { return true; };
  // The next upload completes whatever the killed one left (the snapshots compared its bytes already).
  scenario.afterwards = [upload, where, content](CBaseFileSystem* storage, const std::string& root,
                                                 std::string& error) {
    EErrorCode status;
    upload(storage, root, status);
    // If the kill came after the commit, the file is already there, and this second upload has to
    // replace it without an error.
    SNode node;
    bool exists = false;
    if (status.isSuccess()) storage->statNode((where(root) + "/big").c_str(), node, exists, status);
    if (status.isFailure()) {
      error = str(status.m_message);
      return false;
    }
    // The whole file has 12587008 bytes.
    if (!exists || node.size != static_cast<int64_t>(content.size()))
      error = "the next upload left " + std::to_string(node.size) + " bytes";
    // Relies on the error text being empty when the function is called.
    return error.empty();
  };
  int calls = 0;
  const std::vector<testsupport::SKillOutcome> outcomes = testsupport::runKillMatrix(scenario, calls);
  // Without outcomes the loop below would check nothing and the test would pass.
  ASSERT_FALSE(outcomes.empty());
  EXPECT_GT(calls, 5);
  // Killed before or after each call, the folder must equal its state from before the upload or
  // the finished one. Anything in between, such as a shortened file, fails.
  for (const auto& outcome : outcomes)
    EXPECT_TRUE(outcome.problem.empty() && (outcome.equalsBefore || outcome.equalsAfter))
        << "call " << outcome.call << (outcome.after ? " after" : " before") << ": " << outcome.problem;
}

}  // namespace
