/*
 * Feeds hand-written WebDAV multistatus documents to CPropfindParser and checks the node, the
 * names and the flags it leaves behind. response and multistatus build the XML, then stat or
 * listing runs a fresh parser over it. Without an entry list the parser describes the requested
 * path itself; with one it collects that folder's children. The last test drives a parser
 * directly, since it needs failing input and bare element callbacks.
 */
#include "storage/servers/webdav/CPropfindParser.h"

#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "tests/support/TStringPrinter.h"

namespace {

// One response: href, then propstats of (status code, properties XML).
std::string response(const std::string& href, const std::vector<std::pair<int, std::string>>& propstats,
                     const std::string& prefix = "D") {
  // The href goes in unescaped, so a caller must write XML entities itself, as the row with
  // "&amp;" does.
  std::string out = "<" + prefix + ":response><" + prefix + ":href>" + href + "</" + prefix + ":href>";
  for (auto& [code, props] : propstats) {
    // Any code but 200 gets the text "Not Found", so 200 and 404 are the codes that give a true
    // status line.
    out += "<" + prefix + ":propstat><" + prefix + ":prop>" + props + "</" + prefix + ":prop><" + prefix +
           ":status>HTTP/1.1 " + std::to_string(code) + (code == 200 ? " OK" : " Not Found") + "</" + prefix +
           ":status></" + prefix + ":propstat>";
  }
  return out + "</" + prefix + ":response>";
}

// The property strings below spell out "D:", so they fit only the default prefix; a document with
// other names is written out in full by its test.
std::string multistatus(const std::string& responses, const std::string& prefix = "D") {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?><" + prefix + ":multistatus xmlns:" + prefix + "=\"DAV:\">" +
         responses + "</" + prefix + ":multistatus>";
}

const std::string kFolderProps =
    "<D:resourcetype><D:collection/></D:resourcetype><D:getlastmodified>Mon, 14 Dec 2026 11:17:31 GMT"
    "</D:getlastmodified>";
std::string fileProps(const std::string& length) {
  return "<D:resourcetype/><D:getcontentlength>" + length +
         "</D:getcontentlength><D:getlastmodified>Tue, 15 Nov 1994 08:12:31 GMT</D:getlastmodified>";
}

struct SStat {
  SNode node;
  bool noContentLength = false;
  bool notFound = false;
};

// The null list selects the description of `requested`. The results are copied out because the
// parser ends with this call, and the check is an EXPECT because a gtest ASSERT cannot be used in
// a function that returns a value.
SStat stat(const std::string& body, const char* requested, bool raw = false) {
  CPropfindParser parser;
  EErrorCode status;
  parser.parse(TString(body.c_str()), nullptr, requested, status, raw);
  EXPECT_TRUE(status.isSuccess()) << status.m_message.c_str();
  return {parser.m_node, parser.m_bNoContentLength, parser.m_bNotFound};
}

// Only the names are returned; a caller that also needs the nodes passes its own `entries`.
// `notFound` is written on every call that passes it, so a value left from an earlier call does
// not survive.
std::vector<std::string> listing(const std::string& body, const char* requested, bool raw = false,
                                 bool* notFound = nullptr, list<SNameNode>* entries = nullptr) {
  list<SNameNode> own;
  list<SNameNode>& out = entries ? *entries : own;
  CPropfindParser parser;
  EErrorCode status;
  parser.parse(TString(body.c_str()), &out, requested, status, raw);
  EXPECT_TRUE(status.isSuccess()) << status.m_message.c_str();
  if (notFound) *notFound = parser.m_bNotFound;
  std::vector<std::string> names;
  for (const SNameNode& entry : out) names.push_back(entry.name.c_str());
  return names;
}

TEST(CPropfindParser, DescribesTheRequestedFolderAndFile) {
  // The href ends in "/" and the request does not; the file below has it the other way round. Both
  // must match.
  SStat folder = stat(multistatus(response("/dav/a/", {{200, kFolderProps}})), "/dav/a");
  EXPECT_EQ(folder.node.type, node_folder);
  EXPECT_EQ(folder.node.size, 0);
  EXPECT_EQ(folder.node.device, 0);
  // 11:17:31 is 40651 seconds into day 20801 after 1 January 1970: 20801 * 86400 + 40651 =
  // 1797247051.
  EXPECT_EQ(folder.node.mtime, 1797247051);

  // The length does not fit in 32 bits, so a size cut down on the way would show up here.
  SStat file = stat(multistatus(response("/dav/f", {{200, fileProps("1234567890123")}})), "/dav/f/");
  EXPECT_EQ(file.node.type, node_file);
  EXPECT_EQ(file.node.size, 1234567890123);
  EXPECT_EQ(file.node.mtime, 784887151);

  // An answer about something else leaves the requested path undescribed.
  EXPECT_EQ(stat(multistatus(response("/dav/other", {{200, kFolderProps}})), "/dav/a").node.type, node_notanode);
}

TEST(CPropfindParser, HrefsAreMatchedAsPaths) {
  // With `raw` set, the href is compared without percent-decoding: "/dav/a%20b" then matches a
  // request that holds "%20" itself and no longer one with a blank.
  struct {
    const char* href;
    const char* requested;
    bool raw;
    bool found;
  } cases[] = {
      {"/dav/a", "/dav/a", false, true},
      {"http://127.0.0.1:8080/dav/a", "/dav/a", false, true},
      {"https://Host.example/dav/a/", "/dav/a", false, true},
      {"/dav/a%20b", "/dav/a b", false, true},
      {"/dav/a%20b", "/dav/a b", true, false},
      {"/dav/a%20b", "/dav/a%20b", true, true},
      {"/dav/a+b", "/dav/a+b", false, true},  // a plus is no blank in a path
      {"/dav/a+b", "/dav/a b", false, false},
      {"/dav/%CF%83", "/dav/\xCF\x83", false, true},
      {"/dav/\xCF\x83", "/dav/\xCF\x83", true, true},
      {"/dav/a%2", "/dav/a%2", false, false},  // does not decode: skipped
      {"/dav/a&amp;b", "/dav/a&b", false, true},
  };
  for (auto& c : cases) {
    SStat result = stat(multistatus(response(c.href, {{200, kFolderProps}})), c.requested, c.raw);
    // An href that does not match leaves the type at node_notanode, so the folder type alone tells
    // whether the answer was taken.
    EXPECT_EQ(result.node.type == node_folder, c.found) << c.href << " for " << c.requested << " raw " << c.raw;
  }
}

TEST(CPropfindParser, TheOkPropstatWinsInEitherOrder) {
  const std::string missing = "<D:creationdate/><D:getcontentlength/>";
  // The 404 block carries an empty getcontentlength. Read last, it must not wipe out the 42; read
  // first, it must not keep the 200 block from counting.
  for (bool okFirst : {true, false}) {
    std::vector<std::pair<int, std::string>> propstats = {{200, fileProps("42")}, {404, missing}};
    if (!okFirst) std::swap(propstats[0], propstats[1]);
    SStat result = stat(multistatus(response("/dav/f", propstats)), "/dav/f");
    EXPECT_EQ(result.node.type, node_file) << okFirst;
    EXPECT_EQ(result.node.size, 42) << okFirst;
  }
  // Only a 404: nothing there.
  EXPECT_EQ(stat(multistatus(response("/dav/f", {{404, missing}})), "/dav/f").node.type, node_notanode);
}

TEST(CPropfindParser, AFileWithoutAUsableLengthIsNoFile) {
  // Absent, not a number and negative: each leaves the node without a type and raises the flag
  // that tells this case from a path with no answer.
  for (const char* props : {"<D:resourcetype/>", "<D:resourcetype/><D:getcontentlength>x</D:getcontentlength>",
                            "<D:resourcetype/><D:getcontentlength>-5</D:getcontentlength>"}) {
    SStat result = stat(multistatus(response("/dav/f", {{200, props}})), "/dav/f");
    EXPECT_EQ(result.node.type, node_notanode) << props;
    EXPECT_TRUE(result.noContentLength) << props;
  }
  list<SNameNode> entries;
  listing(multistatus(response("/dav/", {{200, kFolderProps}}) + response("/dav/f", {{200, "<D:resourcetype/>"}})),
          "/dav", false, nullptr, &entries);
  // In a listing such a file keeps its entry, only without a type. The count is asserted first
  // because head() is dereferenced next.
  ASSERT_EQ(entries.count(), 1u);
  EXPECT_EQ(entries.head()->m_element.node.type, node_notanode);
}

TEST(CPropfindParser, AMissingModificationTimeIsNow) {
  const time_t before = time(nullptr);
  SStat result = stat(multistatus(response("/dav/f", {{200, "<D:getcontentlength>1</D:getcontentlength>"}})), "/dav/f");
  // The clock is read on both sides of the parse, so the test holds however long the parse takes;
  // the upper bound allows one second more.
  EXPECT_GE(result.node.mtime, before);
  EXPECT_LE(result.node.mtime, time(nullptr) + 1);
}

TEST(CPropfindParser, NamesAreKnownByTheirLocalNameInAnyCase) {
  // Another prefix, another case, and properties of a foreign namespace beside them.
  const std::string body =
      "<?xml version=\"1.0\"?><x:MultiStatus xmlns:x=\"DAV:\" xmlns:y=\"urn:other\"><x:RESPONSE>"
      "<x:HREF>/dav/f</x:HREF><x:PropStat><x:prop><y:owner>me</y:owner><x:GetContentLength>7</x:GetContentLength>"
      "</x:prop><x:STATUS>HTTP/1.1 200 OK</x:STATUS></x:PropStat></x:RESPONSE></x:MultiStatus>";
  SStat result = stat(body, "/dav/f");
  EXPECT_EQ(result.node.type, node_file);
  EXPECT_EQ(result.node.size, 7);
  // Elements without a namespace too.
  const std::string plain =
      "<multistatus><response><href>/dav/d/</href><propstat><prop><resourcetype><collection/></resourcetype></prop>"
      "<status>HTTP/1.1 200 OK</status></propstat></response></multistatus>";
  EXPECT_EQ(stat(plain, "/dav/d").node.type, node_folder);
}

TEST(CPropfindParser, ListsTheChildrenOnlyInServerOrder) {
  const std::string body = multistatus(
      response("/dav/dir/", {{200, kFolderProps}}) + response("/dav/dir/z", {{200, fileProps("1")}}) +
      response("/dav/dir/sub/", {{200, kFolderProps}}) + response("/dav/dir/sub/deeper", {{200, fileProps("1")}}) +
      response("/dav/other", {{200, fileProps("1")}}) + response("/dav/dir/.", {{200, kFolderProps}}) +
      response("/dav/dir/..", {{200, kFolderProps}}) + response("/dav/dir/nul%00x", {{200, fileProps("1")}}) +
      response("/", {{200, kFolderProps}}) + response("/dav/dir/a%20b+c", {{200, fileProps("3")}}) +
      response("/dav/dir/gone", {{404, fileProps("3")}}));
  // Left out are the folder itself, the grandchild "sub/deeper", paths outside the folder, "." and
  // "..", a name that decodes to a NUL byte, and the child with only a 404. "a%20b+c" decodes to
  // "a b+c", its plus kept.
  const std::vector<std::string> expected = {"z", "sub", "a b+c"};
  EXPECT_EQ(listing(body, "/dav/dir"), expected);
  // A requested path with its trailing "/" lists the same children.
  EXPECT_EQ(listing(body, "/dav/dir/"), expected);
  // The root folder's children.
  EXPECT_EQ(listing(multistatus(response("/", {{200, kFolderProps}}) + response("/top", {{200, kFolderProps}})), ""),
            std::vector<std::string>{"top"});
}

TEST(CPropfindParser, AFolderReportedMissingIsNotFound) {
  bool notFound = false;
  listing(multistatus(response("/dav/dir", {{404, kFolderProps}})), "/dav/dir/", false, &notFound);
  EXPECT_TRUE(notFound);
  // A missing child says nothing about the folder. The flag is still true from the first call, so
  // false here must come from this parse.
  listing(multistatus(response("/dav/dir/child", {{404, kFolderProps}})), "/dav/dir", false, &notFound);
  EXPECT_FALSE(notFound);
}

TEST(CPropfindParser, BrokenDocumentsFail) {
  CPropfindParser parser;
  EErrorCode status;
  // D:response is still open when the end tag of D:multistatus arrives. The message is expat's own
  // text.
  parser.parse("<D:multistatus xmlns:D=\"DAV:\"><D:response></D:multistatus>", nullptr, "/x", status, false);
  EXPECT_EQ(status.m_level, 2);
  EXPECT_EQ(status.m_message, "mismatched tag");

  CPropfindParser empty;
  empty.parse("", nullptr, "/x", status, false);
  EXPECT_EQ(status.m_message, "no element found");

  // An end with no element open (expat never reports one; the parser still guards against it).
  CPropfindParser guarded;
  guarded.endElement("DAV:!href");
  EXPECT_TRUE(guarded.m_bError);
  // The error sticks: a valid start element afterwards does not clear it.
  guarded.startElement("DAV:!href");
  EXPECT_TRUE(guarded.m_bError);
}

}  // namespace
