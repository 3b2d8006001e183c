// The Swift sign-in and the Swift answers' readers against exact scripted answers
// (tests/support/ScriptedServer.h): the order of the identity v2.0 modes, the user field's split, the
// identity path, the v1 fall-back, regions, the catalogue's and the listings' bad forms, and the
// classification of status codes.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "filesystem/createFileSystem.h"
#include "foundation/CStorageLocation.h"
#include "net/CHttpDialog.h"
#include "storage/cloud/CCloudTokenStore.h"
#include "storage/cloud/openstack/COpenStackFileSystem.h"
#include "tests/support/RecordedSleeps.h"
#include "tests/support/ScriptedServer.h"

namespace {

// Runs the Swift file system against a scripted loopback peer that hands out prepared HTTP answers
// and records each request it gets. The fixture empties the process-wide token store, points a
// file system at its peer, and the tests then call the pool or the listing hooks directly and
// compare the status, the pool's fields and the recorded requests. Answers must be queued and
// setup() called before the first request goes out. The listing fixture skips the sign-in by
// writing the token and both paths into the pool itself, while the factory test needs no peer at
// all.
std::string reply(int code, const std::string& body, const std::string& headers = "") {
  // The reason text is part of what is tested: the refused sign-in below expects "status
  // Unauthorized - 401". Codes outside the table, such as 400 and 405, go out as "Other".
  const char* reason = code == 200   ? "OK"
                       : code == 204 ? "No Content"
                       : code == 401 ? "Unauthorized"
                       : code == 404 ? "Not Found"
                       : code == 500 ? "Internal Server Error"
                                     : "Other";
  // The length is counted from the body, so the reader knows where one answer ends and the next
  // can follow on the same connection. Extra headers are pasted in as they are, so each of them
  // must bring its own "\r\n".
  return "HTTP/1.1 " + std::to_string(code) + " " + reason + "\r\n" + headers +
         "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// The compute entry stands first, so the reader has to pass over it to reach the object store. One
// publicURL ends in "/" and the other does not, which lets the tests see that both forms give a
// path without a trailing slash.
std::string catalogue(const std::string& storage) {
  return R"({"access":{"token":{"id":"TOK"},"serviceCatalog":[{"type":"compute","endpoints":[]},)"
         R"({"type":"object-store","endpoints":[{"region":"RegionOne","publicURL":")" +
         storage + R"(/v1/AUTH_one/"},{"region":"RegionTwo","publicURL":")" + storage + R"(/v1/AUTH_two"}]}]}})";
}

// Returns what follows the first blank line; the 4 skips the "\r\n\r\n" itself. A request without
// a blank line gives an empty string, so a comparison fails instead of throwing.
std::string bodyOf(const std::string& request) {
  const size_t at = request.find("\r\n\r\n");
  return at == std::string::npos ? std::string() : request.substr(at + 4);
}

class SwiftSignInTest : public ::testing::Test {
 protected:
  // Each case as a new process: no sign-in shared yet (a later peer may get an earlier one's port).
  SwiftSignInTest() { CCloudTokenStore::process().forgetAll(); }
  TString server() const { return TString("127.0.0.1:%d", m_peer.port()); }
  // The text in rest follows the port directly, so it can start with a path ("/c/d") or with a
  // region ("'RegionTwo/c/d").
  void setup(const std::string& rest, const char* user = "tenant:user", const char* key = "secret") {
    m_fs.setup(CStorageLocation(TString("swt://%s%s", server().c_str(), rest.c_str())), user, key);
  }

  // Members are destroyed in reverse order, so the file system goes first, while the peer it may
  // still be connected to exists. Keep m_fs last.
  testsupport::CRecordedSleeps m_sleeps;
  testsupport::ScriptedServer m_peer;
  COpenStackFileSystem m_fs;
};

TEST_F(SwiftSignInTest, ModesMoveOnOverOneConnectionAndTheWinnerIsKept) {
  const std::string storage = "http://127.0.0.1:9";
  // Three answers on one connection: 401 and 400 each make the sign-in try its next mode, and the
  // 200 ends the search. The second connection is for the sign-in that follows the dropped token.
  m_peer.addHttpConnection({reply(401, ""), reply(400, ""), reply(200, catalogue(storage))});
  m_peer.addHttpConnection({reply(200, catalogue(storage))});
  // Two colons and a quote on purpose: the tenant must be "a" with user "b:c", and the quote must
  // arrive escaped in the JSON bodies.
  setup("/c/d", "a:b:c", "k\"ey");
  EErrorCode status;
  m_fs.m_pool.updateServerPath(status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  EXPECT_EQ(m_fs.m_pool.m_nAuthMode, COpenStackNetworkConnections::auth_accessKey);
  EXPECT_EQ(m_fs.m_pool.m_urlPath, (storage + "/v1/AUTH_one").c_str());  // one trailing "/" removed
  EXPECT_EQ(m_fs.m_pool.m_cutPath, TString("swt://%s", server().c_str()));
  EXPECT_EQ(m_fs.m_pool.m_accessToken, "TOK");
  EXPECT_EQ(m_fs.m_pool.firstStorageComponent(), "v1");
  EXPECT_EQ(m_fs.m_pool.secondStorageComponent(), "AUTH_one");

  // A dropped token: the next sign-in posts the kept mode alone, on a connection of its own.
  m_fs.m_pool.checkResponse(401, status);
  // A 401 empties the token and asks for a new sign-in but keeps the storage path, so only the
  // token has to be fetched again.
  EXPECT_TRUE(status.m_bRelogin);
  EXPECT_EQ(std::string(status.m_message.c_str()), "open stack forced relogin");
  EXPECT_TRUE(m_fs.m_pool.m_accessToken.isEmpty());
  EXPECT_FALSE(m_fs.m_pool.m_urlPath.isEmpty());
  // With the token empty this call has to sign in; it is the fourth recorded request.
  m_fs.m_pool.accessToken(status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();

  const std::vector<std::string> sent = m_peer.recorded();
  ASSERT_EQ(sent.size(), 4u);
  // rfind with position 0 can match only at the start of the string, so this is a "starts with"
  // check. The other tests use the same form for request lines and messages.
  for (const std::string& request : sent) EXPECT_EQ(request.rfind("POST /v2.0/tokens HTTP/1.1\r\n", 0), 0u);
  // The bodies are compared byte for byte, spaces included. Their order is the order of the modes:
  // tenant name, tenant id, then access key.
  EXPECT_EQ(bodyOf(sent[0]),
            R"({"auth": {"tenantName": "a","passwordCredentials": { "username": "b:c","password": "k\"ey"}}})");
  EXPECT_EQ(bodyOf(sent[1]),
            R"({"auth":{"passwordCredentials":{"username":"b:c","password":"k\"ey"},"tenantId":"a"}})");
  EXPECT_EQ(bodyOf(sent[2]), R"({"auth":{"apiAccessKeyCredentials":{"accessKey":"b:c","secretKey":"k\"ey"}}})");
  EXPECT_EQ(bodyOf(sent[3]), bodyOf(sent[2]));
  EXPECT_EQ(m_peer.acceptedCount(), 2);
}

TEST_F(SwiftSignInTest, TheUserFieldIsSplitAtItsFirstColon) {
  struct {
    const char* field;
    const char* tenant;
    // Only the first colon divides the field: "a:b:c" gives "a" and "b:c". Without a colon the
    // whole text is the user and the tenant is empty; either side of the colon may be empty too.
    const char* user;
  } cases[] = {{"alone", "", "alone"}, {"a:b:c", "a", "b:c"}, {":u", "", "u"}, {"t:", "t", ""}};
  for (const auto& c : cases) {
    TString tenant, user;
    splitOpenStackUser(c.field, tenant, user);
    EXPECT_EQ(tenant, c.tenant) << c.field;
    EXPECT_EQ(user, c.user) << c.field;
  }
  TString body;
  ASSERT_TRUE(keystoneBody(COpenStackNetworkConnections::auth_apiKey, "u", "k", body));
  EXPECT_EQ(body, R"({"auth":{"RAX-KSKEY:apiKeyCredentials":{"username": "u","apiKey": "k"}}})");
  // A lone 0xFF byte is not valid UTF-8, so no JSON text can carry it; the builder reports false
  // for such a key.
  EXPECT_FALSE(keystoneBody(COpenStackNetworkConnections::auth_tenantName, "u", "\xff", body));
}

TEST_F(SwiftSignInTest, TheIdentityPathIsFoundInAnyCaseAndKeptAsWritten) {
  m_peer.addHttpConnection({reply(200, catalogue("http://127.0.0.1:9"))});
  // The location holds the identity path in mixed case, followed by the container path "/c/d". The
  // part up to and including "TOKENS" is posted to as written and becomes m_cutPath.
  setup("/id/V2.0/TOKENS/c/d");
  EErrorCode status;
  m_fs.m_pool.updateServerPath(status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  ASSERT_EQ(m_peer.recorded().size(), 1u);
  EXPECT_EQ(m_peer.recorded()[0].rfind("POST /id/V2.0/TOKENS HTTP/1.1\r\n", 0), 0u);
  EXPECT_EQ(m_fs.m_pool.m_cutPath, TString("swt://%s/id/V2.0/TOKENS", server().c_str()));
  TString request;
  // requestPath swaps the m_cutPath prefix for m_urlPath, so only the "/c/d" behind the identity
  // path is carried over to the storage URL.
  m_fs.m_pool.requestPath(TString("swt://%s/id/V2.0/TOKENS/c/d", server().c_str()), request, status);
  EXPECT_EQ(request, "http://127.0.0.1:9/v1/AUTH_one/c/d");
}

TEST_F(SwiftSignInTest, AnswersThatEndTheSignIn) {
  // Has a storage URL but no token, so the v1 sign-in must fail although its status code is a
  // success.
  const std::string noToken = reply(200, "", "X-Storage-Url: http://127.0.0.1:9/v1/AUTH_x\r\n");
  const std::string v1 = reply(204, "", "X-Storage-Url: http://127.0.0.1:9/v1/AUTH_x/\r\nX-Storage-Token: V1TOK\r\n");
  // Each row is a whole sign-in with its own answers. The mode column shows how far it came: 0
  // where the sign-in was refused or its JSON could not be read, the mode used where the answer
  // was readable but held no usable object store. The row over the bound sends a single body byte,
  // so the refusal has to come from the announced length.
  struct {
    const char* name;
    std::string location;
    std::vector<std::string> answers;
    std::string message;  // empty: success
    int mode;
  } cases[] = {
      {"v1 after 404", "/c", {reply(404, ""), v1}, "", COpenStackNetworkConnections::auth_v1},
      {"v1 without token",
       "/c",
       {reply(405, ""), noToken},
       "can not find object-store service",
       COpenStackNetworkConnections::auth_v1},
      {"mode 5 refused",
       "/c",
       {reply(401, ""), reply(401, ""), reply(401, ""), reply(401, "")},
       "can not login to swt://SERVER/v2.0/tokens, status Unauthorized - 401",
       0},
      {"unknown region",
       "'RegionNine/c",
       {reply(200, catalogue("http://127.0.0.1:9"))},
       "can not find object-store service",
       COpenStackNetworkConnections::auth_tenantName},
      {"region in any case",
       "'regiontwo/c",
       {reply(200, catalogue("http://127.0.0.1:9"))},
       "",
       COpenStackNetworkConnections::auth_tenantName},
      {"no object store",
       "/c",
       {reply(200, R"({"access":{"token":{"id":"T"},"serviceCatalog":[{"type":"Object-Store","endpoints":[]}]}})")},
       "can not find object-store service",
       COpenStackNetworkConnections::auth_tenantName},
      {"catalogue not an array",
       "/c",
       {reply(200, R"({"access":{"token":{"id":"T"},"serviceCatalog":{}}})")},
       "can not parse json, serviceCatalog is not an array",
       0},
      {"endpoints not an array",
       "/c",
       {reply(200, R"({"access":{"token":{"id":"T"},"serviceCatalog":[{"type":"object-store","endpoints":3}]}})")},
       "can not parse json, endpoints is not an array",
       0},
      {"no json", "/c", {reply(200, "<html>")}, "can not parse json", 0},
      {"catalogue over the bound",
       "/c",
       {"HTTP/1.1 200 OK\r\nContent-Length: 999999999\r\n\r\n{"},
       "can not parse json, answer too big",
       0},
  };
  for (auto& c : cases) {
    // The fixture's constructor clears the store once per test, but this loop signs in once per
    // row with the same user and key. A shared token left by an earlier row could otherwise stand
    // in for the sign-in under test.
    CCloudTokenStore::process().forgetAll();
    testsupport::ScriptedServer peer;
    peer.addHttpConnection(c.answers);
    COpenStackFileSystem fs;
    fs.setup(CStorageLocation(TString("swt://127.0.0.1:%d%s", peer.port(), c.location.c_str())), "t:u", "k");
    EErrorCode status;
    fs.m_pool.updateServerPath(status);
    std::string expected = c.message;
    // The port is known only once the peer runs, so the table writes SERVER and the six letters
    // are replaced here.
    const size_t at = expected.find("SERVER");
    if (at != std::string::npos) expected.replace(at, 6, "127.0.0.1:" + std::to_string(peer.port()));
    if (expected.empty()) {
      EXPECT_TRUE(status.isSuccess()) << c.name << ": " << status.m_message.c_str();
    } else {
      EXPECT_TRUE(status.isFailure()) << c.name;
      // Only the start is compared, so a message may go on with details the table does not list.
      EXPECT_EQ(std::string(status.m_message.c_str()).rfind(expected, 0), 0u)
          << c.name << ": " << status.m_message.c_str();
      // A failed sign-in must leave neither a token nor a storage path behind, or later requests
      // would take the pool for signed in.
      EXPECT_TRUE(fs.m_pool.m_accessToken.isEmpty()) << c.name;
      EXPECT_TRUE(fs.m_pool.m_urlPath.isEmpty()) << c.name;
    }
    EXPECT_EQ(fs.m_pool.m_nAuthMode, c.mode) << c.name;
    // As many requests as answers: every scripted answer was used and no further mode was tried
    // after the last one.
    EXPECT_EQ(peer.recorded().size(), c.answers.size()) << c.name;
  }
}

TEST_F(SwiftSignInTest, RegionsComeFromTheFirstObjectStoreEntryAndTheChosenOneIsUsed) {
  m_peer.addHttpConnection({reply(200, catalogue("http://127.0.0.1:9"))});
  setup("'RegionTwo/c/d");
  EErrorCode status;
  m_fs.m_pool.updateServerPath(status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  EXPECT_EQ(m_fs.m_pool.m_urlPath, "http://127.0.0.1:9/v1/AUTH_two");
  // The region belongs to the cut prefix, so it is not carried into the storage request path.
  EXPECT_EQ(m_fs.m_pool.m_cutPath, TString("swt://%s'RegionTwo", server().c_str()));
  // Both regions are reported although the location chose one of them.
  list<TString> regions = m_fs.m_pool.regions();
  ASSERT_EQ(regions.count(), 2u);
  EXPECT_EQ(*regions.begin(), "RegionOne");
}

TEST_F(SwiftSignInTest, ALineBreakInTheCredentialsIsRefusedBeforeAnythingIsSent) {
  for (const char* user : {"t:u\r\nX-Evil: 1", "t:u"}) {
    COpenStackFileSystem fs;
    // "t:u" has three characters, so user[3] is its terminating zero and that round gets the key
    // with a line break. In the first user user[3] is "\r", so its key is plain. Each round thus
    // has exactly one bad field.
    fs.setup(CStorageLocation(TString("swt://%s/c", server().c_str())), user, user[3] ? "k" : "k\nX: y");
    EErrorCode status;
    fs.m_pool.updateServerPath(status);
    EXPECT_EQ(std::string(status.m_message.c_str()), "invalid character in user name or key");
  }
  // No connection was even accepted, so the check comes before connecting and not just before
  // sending.
  EXPECT_EQ(m_peer.acceptedCount(), 0);
}

TEST_F(SwiftSignInTest, StatusCodesAreClassified) {
  setup("/c");
  struct {
    int code;
    bool failure;
    bool relogin;
    bool serverError;
    // 401 and 408 drop the token. 500, 502 and 504 ask for a new sign-in as well but keep the
    // token and are marked as server errors. 404 and 503 leave the status clear at this level.
    bool dropsToken;
  } cases[] = {{200, false, false, false, false}, {404, false, false, false, false}, {401, true, true, false, true},
               {408, true, true, false, true},    {500, true, true, true, false},    {502, true, true, true, false},
               {504, true, true, true, false},    {503, false, false, false, false}};
  for (const auto& c : cases) {
    // Set again for each row, because the 401 and 408 rows empty it.
    m_fs.m_pool.m_accessToken = "TOK";
    EErrorCode status;
    m_fs.m_pool.checkResponse(c.code, status);
    EXPECT_EQ(status.isFailure(), c.failure) << c.code;
    EXPECT_EQ(status.m_bRelogin, c.relogin) << c.code;
    EXPECT_EQ(status.m_bServerError, c.serverError) << c.code;
    EXPECT_FALSE(status.m_bNetwork) << c.code;
    EXPECT_EQ(m_fs.m_pool.m_accessToken.isEmpty(), c.dropsToken) << c.code;
  }
}

TEST(SwiftFactory, BothSchemesMakeTheSwiftBackEndWithTheirTransport) {
  // The factory finds the back end by its scheme, so registration has to come before
  // createFileSystem.
  registerOpenStackFileSystem();
  struct {
    const char* location;
    bool tls;
    // Without a port in the location the scheme decides: 80 for swt, 443 for swts. A given port
    // wins, also when a region follows it, as in "h:8443'R".
    int port;
  } cases[] = {{"swt://h/c", false, 80}, {"swts://h/c", true, 443}, {"swts://h:8443'R/c", true, 443}};
  for (const auto& c : cases) {
    EErrorCode status;
    std::unique_ptr<CBaseFileSystem> made(createFileSystem(CStorageLocation(c.location), status));
    ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
    auto* fs = dynamic_cast<COpenStackFileSystem*>(made.get());
    ASSERT_NE(fs, nullptr) << c.location;
    fs->setup(CStorageLocation(c.location), "u", "k");
    EXPECT_EQ(fs->type(), fstype_objectstore);
    // Pins the whole capability mask; a change to any flag has to be made here as well.
    EXPECT_EQ(fs->capabilities(), 0x109DF8u);
    EXPECT_EQ(fs->m_pool.m_btls, c.tls) << c.location;
    EXPECT_EQ(fs->m_pool.m_port, c.port) << c.location;
    // The clone is a separate object owned by this pointer, and it must already carry the location
    // without a setup call here.
    std::unique_ptr<CBaseFileSystem> copy(fs->clone());
    EXPECT_NE(dynamic_cast<COpenStackFileSystem*>(copy.get()), nullptr);
    EXPECT_EQ(copy->location(), c.location);
  }
}

// The listing hooks on a pool that is signed in already (its state set by hand).
class SwiftListingTest : public SwiftSignInTest {
 protected:
  // gtest calls this after the fixture's constructor and before each test body. The storage path
  // points back at m_peer, so the listing requests are recorded there, and with a token present no
  // sign-in request comes before them.
  void SetUp() override {
    setup("/c");
    m_fs.m_pool.m_urlPath = TString("http://%s/v1/AUTH_t", server().c_str());
    m_fs.m_pool.m_cutPath = TString("swt://%s", server().c_str());
    m_fs.m_pool.m_accessToken = "TOK";
  }
  TString path(const char* rest) const { return TString("http://%s%s", server().c_str(), rest); }
  CHttpDialog* dialog(EErrorCode& status) { return m_fs.m_pool.dialog(server(), status); }
};

TEST_F(SwiftListingTest, FixedLevelsAreListedWithoutARequest) {
  // The levels above the containers come from m_urlPath alone: below the host only "v1" exists,
  // and below that only the account "AUTH_t". A trailing slash makes no difference.
  struct {
    const char* rest;
    const char* name;
  } cases[] = {{"", "v1"}, {"/", "v1"}, {"/v1", "AUTH_t"}, {"/v1/", "AUTH_t"}};
  for (const auto& c : cases) {
    map<TString, SCBItem> items;
    bool complete = false;
    TString token;
    EErrorCode status;
    // The null dialog is deliberate: these levels must be answered without touching a connection.
    m_fs.fillCacheFolder(nullptr, path(c.rest), "", items, &complete, token, status);
    ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
    EXPECT_TRUE(complete);
    ASSERT_EQ(items.count(), 1u) << c.rest;
    EXPECT_NE(items.lookup(c.name), nullptr) << c.rest;
  }
  EXPECT_TRUE(m_fs.isBucketList(path("/v1/AUTH_t")));
  EXPECT_TRUE(m_fs.isBucket(path("/v1/AUTH_t/c")));
  // The bucket name is returned as it stands, with a bare "%", so no decoding takes place. The
  // folder prefix in the next check is encoded for a query: space becomes %20, "&" becomes %26,
  // slashes stay, and one is added at the end.
  EXPECT_EQ(m_fs.bucketName(path("/v1/AUTH_t/50% off/x")), "50% off");
  EXPECT_EQ(m_fs.folderPrefix(path("/v1/AUTH_t/c/a b/c&d")), "a%20b/c%26d/");
  EXPECT_EQ(m_peer.acceptedCount(), 0);
}

TEST_F(SwiftListingTest, AFullPageOfObjectsIsIncompleteAndTheNextCallSendsTheMarker) {
  std::string page = "[";
  for (int i = 0; i < 5000; ++i)
    page += std::string(i ? "," : "") + R"({"name":"d/f)" + std::to_string(i) + R"(","bytes":1,"content_type":"x"})";
  page += "]";
  // The last name of the page needs encoding.
  const size_t last = page.rfind("d/f4999");
  // Replaces the seven characters of "d/f4999" so the marker taken from the last name contains a
  // space.
  page.replace(last, 7, "d/f 4999");
  // The three ways a folder can show up: a "subdir" entry, a name ending in "/", and a directory
  // content type, here with a parameter behind it.
  const std::string second =
      R"([{"subdir":"d/sub/"},{"name":"d/dir/","bytes":0},{"name":"d/typed","content_type":"application/directory; charset=x"}])";
  m_peer.addHttpConnection({reply(200, page), reply(200, second), reply(204, "")});
  EErrorCode status;
  CHttpDialog* d = dialog(status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  map<TString, SCBItem> items;
  bool complete = true;
  TString token;
  m_fs.listObjects(d, {path("/v1/AUTH_t/c/d")}, items, &complete, token, status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  // Exactly 5000 entries came back for limit=5000, so more may follow and the listing must not be
  // called complete.
  EXPECT_FALSE(complete);
  // The token is the last name in encoded form, "/" as %2F and the space as %20, ready to go into
  // the next query as the marker.
  EXPECT_EQ(token, "d%2Ff%204999");
  EXPECT_EQ(items.count(), 5000u);
  m_fs.listObjects(d, {path("/v1/AUTH_t/c/d")}, items, &complete, token, status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  EXPECT_TRUE(complete);
  for (const char* folder : {"sub", "dir", "typed"}) {
    ASSERT_NE(items.lookup(folder), nullptr) << folder;
    EXPECT_EQ(items.lookup(folder)->node.type, node_folder) << folder;
  }
  m_fs.listObjects(d, {path("/v1/AUTH_t/c/d")}, items, &complete, token, status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  EXPECT_TRUE(complete);
  // The map still held the second page when this call began, so a 204 answer must leave it empty
  // and not merely add nothing.
  EXPECT_TRUE(items.isEmpty());

  const std::vector<std::string> sent = m_peer.recorded();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].rfind("GET /v1/AUTH_t/c?prefix=d/&delimiter=/&format=json&limit=5000 HTTP/1.1\r\n", 0), 0u)
      << sent[0];
  EXPECT_EQ(sent[1].rfind(
                "GET /v1/AUTH_t/c?prefix=d/&delimiter=/&format=json&limit=5000&marker=d%2Ff%204999 HTTP/1.1\r\n", 0),
            0u)
      << sent[1].substr(0, 120);
  EXPECT_NE(sent[0].find("X-Auth-Token: TOK\r\n"), std::string::npos);
  EXPECT_NE(sent[0].find("X-Newest: True\r\n"), std::string::npos);
}

TEST_F(SwiftListingTest, BadListingsFailWithTheirReadingMessageAndChangeNothing) {
  struct {
    const char* body;
    const char* message;
  } cases[] = {
      {"not json", "can not list dir, can not parse json"},
      {R"({"name":"x"})", "can not list dir, can not parse json, the listing is not an array"},
      {R"([{"name":"d/f"}])", "can not parse json, can not find bytes key"},
      {R"([3])", "can not list dir, can not parse json, can not find 0 index"},
      {nullptr, "can not list dir, answer too big"},
  };
  for (const auto& c : cases) {
    testsupport::ScriptedServer peer;
    // No body: an answer announcing more than a listing may hold.
    peer.addHttpConnection({c.body ? reply(200, c.body) : "HTTP/1.1 200 OK\r\nContent-Length: 99999999999\r\n\r\n["});
    // Each row has its own peer, so the signed-in state that SetUp gave m_fs is written again for
    // this file system.
    COpenStackFileSystem fs;
    const TString host = TString("127.0.0.1:%d", peer.port());
    fs.setup(CStorageLocation(TString("swt://%s/c", host.c_str())), "t:u", "k");
    fs.m_pool.m_urlPath = TString("http://%s/v1/AUTH_t", host.c_str());
    fs.m_pool.m_cutPath = TString("swt://%s", host.c_str());
    fs.m_pool.m_accessToken = "TOK";
    EErrorCode status;
    CHttpDialog* d = fs.m_pool.dialog(host, status);
    ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
    map<TString, SCBItem> items;
    bool complete = false;
    // Starts with a value that is no marker, so a failed listing that overwrites the token would
    // be seen.
    TString token = "kept";
    fs.listObjects(d, {TString("http://%s/v1/AUTH_t/c/d", host.c_str())}, items, &complete, token, status);
    const char* body = c.body ? c.body : "(too big)";
    EXPECT_TRUE(status.isFailure()) << body;
    EXPECT_EQ(std::string(status.m_message.c_str()).rfind(c.message, 0), 0u)
        << body << ": " << status.m_message.c_str();
    EXPECT_EQ(token, "kept");
    EXPECT_FALSE(complete);
  }
}

TEST_F(SwiftListingTest, ServerErrorsAreRetried) {
  // This connection offers a single 500. The retry and the object listing are served by the second
  // one: first the answer naming container c, then the one naming file f.
  m_peer.addHttpConnection({reply(500, "")});
  m_peer.addHttpConnection({reply(200, R"([{"name":"c"}])"), reply(200, R"([{"name":"f","bytes":3}])")});
  // Set beforehand so that no first-use test takes one of the scripted answers; the count at the
  // end allows three requests only.
  m_fs.setTested();
  std::vector<std::string> names;
  EErrorCode status;
  int32_t handle = 0;
  m_fs.openFolder(TString("swt://%s/c", server().c_str()), handle, status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  list<TString> listed;
  bool finished = false;
  m_fs.listFolder(handle, 100, listed, finished, status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  EXPECT_EQ(listed.count(), 1u);
  m_fs.closeFolder(handle, status);
  // The failed request, its retry, and the listing of the container.
  EXPECT_EQ(m_peer.recorded().size(), 3u);
}

}  // namespace
