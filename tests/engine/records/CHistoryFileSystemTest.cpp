/*
 * Builds a small storage with three generations on disk and checks that a read-only view opened at
 * one generation shows exactly what existed then. The fixture writes node files and bodies into a
 * temporary folder through a Unix file system, and init then points the view at them. By default
 * the view reads through a recorder wrapped around that file system, so a test can also tell which
 * storage calls a query caused. Further tests cover listing in batches, refusals with their exact
 * messages, the life of handles, missing or damaged node files, and a clone that outlives a reset
 * of its source.
 */
#include "engine/records/CHistoryFileSystem.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "engine/records/CFolderNode.h"
#include "filesystem/CUnixFileSystem.h"
#include "tests/engine/tree/NodeTreeFixture.h"
#include "tests/support/CRecordingFileSystem.h"
#include "tests/support/TStringText.h"
#include "tests/support/TempFolder.h"

using testsupport::addVersion;
using testsupport::makeNode;
using testsupport::text;

namespace {

// Goes through c_str, so anything after an embedded zero byte would be lost; the paths and names
// used here contain none.
TString ts(const std::string& s) { return TString(s.c_str()); }

// What the view shows of one item: type, size, time, device and, for plain files and links, the
// bytes or the link target.
struct SSeen {
  // The order of these fields matters, because walk and the expected tables fill them by position:
  // {node_file, 3, 1000, 1, "one"} means size 3, time 1000, device 1.
  int type = 0;
  long long size = 0;
  long long mtime = 0;
  long long device = 0;
  std::string content;
  // EXPECT_EQ on two TSeen maps needs this. A difference in a single field is enough to make the
  // snapshots unequal.
  bool operator==(const SSeen& o) const {
    return std::tie(type, size, mtime, device, content) == std::tie(o.type, o.size, o.mtime, o.device, o.content);
  }
};
using TSeen = std::map<std::string, SSeen>;

// Gives one line per item for failure messages, in path order because the map is sorted. The end
// of a line reads like "s3 m1000 d1 'one'".
std::string describe(const TSeen& seen) {
  std::string out;
  for (const auto& [path, s] : seen)
    out += path + " t" + std::to_string(s.type) + " s" + std::to_string(s.size) + " m" + std::to_string(s.mtime) +
           " d" + std::to_string(s.device) + " '" + s.content + "'\n";
  return out;
}

// A storage of three generations, written the way a backup leaves it (node files in ".savednodes",
// bodies under their storage names, older versions in the history folder):
//   generation 1: a.txt "one", docs/b.txt, link -> a.txt
//   generation 2: a.txt "two!", docs/c.txt added, link deleted
//   generation 3: a.txt deleted, small/ (a small folder stored in a zip pack) with x.txt and inner/y.txt
class HistoryFileSystemTest : public ::testing::Test {
 public:
  // The Unix file system has to be set up before build, since build serializes the node files
  // through it.
  void SetUp() override {
    unix.setup(CStorageLocation(folder.path().c_str()), "", "");
    build();
  }
  // The view goes first because it forwards to the file system below it. The outcome is ignored,
  // as some tests leave the view uninitialised or have already destroyed it.
  void TearDown() override {
    EErrorCode ignored;
    view.destroy(ignored);
    unix.destroy(ignored);
  }

  std::string sub(const std::string& name) const { return folder.sub(name); }
  // A fatal assertion returns only from the helper it stands in. A failure here marks the test as
  // failed, but build still carries on with its next step.
  void makeFolder(const std::string& name) { ASSERT_EQ(mkdir(sub(name).c_str(), 0755), 0) << name; }
  void write(const std::string& name, const std::string& bytes) {
    ASSERT_TRUE(testsupport::writeFileBytes(sub(name), bytes)) << name;
  }

  // Writes the node file of the stored folder `dest` (relative) holding `nodes`.
  void writeRecord(const std::string& dest, const TNodeMap& nodes) {
    // The results of both mkdir calls are ignored on purpose: "store" already exists when its
    // record is written, while folders such as "batch5" are first made here. A real failure shows
    // up when serialize cannot write.
    mkdir(sub(dest).c_str(), 0755);
    mkdir(sub(dest + "/.savednodes").c_str(), 0755);
    CFolderNode record;
    record.m_nodes = nodes;
    record.m_version = 1;
    bool compressed = false;
    SEncryptionParams params;
    // Has to run before serialize, which takes both compressed and params from here.
    nodeRecordFrame(0, TString(), compressed, params);
    SSha256 sha;
    EErrorCode status;
    record.serialize(compressed, ts(sub(dest + "/.savednodes/nodes.nds")), params, sha, &unix, nullptr, nullptr,
                     status, false, false);
    ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  }

  static CFileSystemNode file(const char* name, ENodeState state, int64_t generation, const char* body,
                              int64_t size, int64_t mtime) {
    CFileSystemNode node = makeNode(TString(name), node_file, state, generation, TString(body));
    node.m_node.size = size;
    node.m_node.mtime = mtime;
    // Differs deliberately from the 1 that the tests expect, so a view that passed the recorded
    // device number through would fail the snapshot comparison.
    node.m_node.device = 77;
    return node;
  }

  // Nodes carry their newest state, and addVersion attaches the older ones. To show generation g,
  // the view has to pick the newest state not later than g. For a.txt that is "one" at 1, "two!"
  // at 2 and nothing at 3.
  void build() {
    makeFolder("store");
    TNodeMap root;
    // a.txt: "one" at 1, "two!" at 2, deleted at 3.
    CFileSystemNode& a = root[TString("a.txt")];
    // This assignment replaces the whole node, versions included, so it must come before the
    // addVersion calls.
    a = file("a.txt", node_deleted, 3, "a.txt", 0, 0);
    // Generation 2 took over the storage name a.txt, so the older body is found under its own name
    // in the history folder. The size of 3 matches the bytes "one" written below.
    CFileSystemNode& a1 = addVersion(a, node_current, 1, TString(".savednodes/1-a.txt"));
    a1.m_node.size = 3;
    a1.m_node.mtime = 1000;
    CFileSystemNode& a2 = addVersion(a, node_current, 2, TString("a.txt"));
    a2.m_node.size = 4;
    a2.m_node.mtime = 2000;
    write("store/a.txt", "two!");
    // docs: a folder stored in "docs_body".
    CFileSystemNode& docs = root[TString("docs")];
    // The stored name differs from the visible one, so a view that used "docs" as the storage path
    // would find nothing. The folder has a single state from generation 1, which is why its time
    // stays 1500 even after c.txt joins it at generation 2.
    docs = makeNode(TString("docs"), node_folder, node_current, 1, TString("docs_body"));
    docs.m_node.mtime = 1500;
    // link: a link at 1, deleted at 2.
    CFileSystemNode& link = root[TString("link")];
    // Deleted at 2, so only a view of generation 1 shows it.
    link = makeNode(TString("link"), node_link, node_deleted, 2, TString("link"));
    CFileSystemNode& l1 = addVersion(link, node_current, 1, TString("link"));
    l1.m_node.mtime = 1100;
    // The target travels as an attribute in the node file; no body is written for the link.
    l1.m_attributes.attributes[TString("attr_linktarget")] = TString("a.txt");
    // small: a small folder packed whole at 3.
    CFileSystemNode& small = root[TString("small")];
    // The children of a packed folder sit in m_children inside the parent's node file. No node
    // file of its own is written for small or inner, and the view must not look for one.
    small = makeNode(TString("small"), node_folder, node_current, 3, TString("1_small_folder.zip"));
    small.m_file.flags = kFilePackedFolder;
    small.m_node.mtime = 3000;
    CFileSystemNode& x = small.m_children[TString("x.txt")];
    // A packed file names the zip as its storage name, and kFileInPack marks that its bytes are
    // not a plain body. Its size and time can still be shown from the node alone.
    x = file("x.txt", node_current, 3, "1_small_folder.zip", 5, 3100);
    x.m_file.flags = kFileInPack;
    CFileSystemNode& inner = small.m_children[TString("inner")];
    // The nested folder names the same zip as its parent, so one pack covers the whole subtree.
    inner = makeNode(TString("inner"), node_folder, node_current, 3, TString("1_small_folder.zip"));
    inner.m_file.flags = kFilePackedFolder;
    inner.m_node.mtime = 3200;
    CFileSystemNode& y = inner.m_children[TString("y.txt")];
    y = file("y.txt", node_current, 3, "1_small_folder.zip", 6, 3300);
    y.m_file.flags = kFileInPack;
    // These bytes do not form a valid archive. That is enough, because the tests expect packed
    // items to be listed from their nodes and refused on opening.
    write("store/1_small_folder.zip", "PK not read here");
    writeRecord("store", root);
    // Must follow writeRecord, which creates the .savednodes folder this body is written into.
    write("store/.savednodes/1-a.txt", "one");

    TNodeMap docsNodes;
    docsNodes[TString("b.txt")] = file("b.txt", node_current, 1, "b.txt", 3, 1200);
    docsNodes[TString("c.txt")] = file("c.txt", node_current, 2, "c.txt", 3, 2100);
    // Creates store/docs_body as well as its node file, so the two bodies below can only be
    // written afterwards.
    writeRecord("store/docs_body", docsNodes);
    write("store/docs_body/b.txt", "bee");
    write("store/docs_body/c.txt", "sea");
  }

  // Can be called repeatedly on the same view, and several tests do so to switch generations.
  // Passing a storage bypasses the recorder, whose event list then stays unaffected.
  void init(int64_t generation, CBaseFileSystem* storage = nullptr) {
    view.init(storage ? storage : &recorder, ts(sub("store")), 0, TString("nodes.nds"), generation, TString());
  }

  // Everything the view shows below `path`, walked through its own operations.
  void walk(CBaseFileSystem& fs, const std::string& path, TSeen& seen) {
    // Reads all names of a folder and closes its handle before looking at the children, so the
    // recursion holds no more than one folder handle open at a time.
    EErrorCode status;
    int32_t handle = -1;
    fs.openFolder(ts(path), handle, status);
    ASSERT_TRUE(status.isSuccess()) << path << ": " << status.m_message.c_str();
    std::vector<std::string> names;
    bool finished = false;
    while (!finished) {
      list<TString> batch;
      // A batch of 3 is smaller than the root listing at generation 3 would need if more items
      // were added, so the loop relies on finished and not on a short batch.
      fs.listFolder(handle, 3, batch, finished, status);
      ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
      for (const TString& name : batch) names.push_back(text(name));
    }
    fs.closeFolder(handle, status);
    ASSERT_TRUE(status.isSuccess());
    for (const std::string& name : names) {
      // The root is special-cased because "/" + "/" + "a.txt" would give "//a.txt", which matches
      // no key in the expected tables.
      const std::string child = (path == "/" ? "" : path) + "/" + name;
      SNode node;
      bool exists = false;
      fs.statNode(ts(child), node, exists, status);
      ASSERT_TRUE(status.isSuccess() && exists) << child;
      // References into a std::map stay valid on insertion, so s remains usable although the
      // recursion below adds entries to the same map.
      SSeen& s = seen[child];
      s = SSeen{node.type, node.size, node.mtime, node.device, ""};
      if (node.type == node_folder) {
        walk(fs, child, seen);
      } else if (node.type == node_link) {
        TString target;
        int32_t options = 0;
        fs.statLinkTarget(ts(child), target, options, status);
        ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
        s.content = text(target);
      } else {
        int32_t file = -1;
        fs.openFile(ts(child), true, false, false, false, -1, file, status);
        // A refused open is recorded as content, with a leading "!", instead of failing the test.
        // That lets the expected tables state the message for packed files.
        if (status.isFailure()) {
          s.content = std::string("!") + status.m_message.c_str();
          continue;
        }
        bool end = false;
        while (!end) {
          TString data;
          // Two bytes at a time means that even the body "one" needs more than one read, so the
          // position kept by the handle is exercised too.
          fs.readFile(file, 2, data, end, status);
          ASSERT_TRUE(status.isSuccess());
          s.content += text(data);
        }
        fs.closeFile(file, false, status);
      }
    }
  }

  // Filters the recorded openFile events by the node file name, which separates loading node lists
  // from opening bodies.
  std::vector<std::string> nodeFileReads() {
    std::vector<std::string> out;
    for (const std::string& e : recorder.events("openFile"))
      if (e.find("nodes.nds") != std::string::npos) out.push_back(e);
    return out;
  }

  testsupport::CTempFolder folder;
  CUnixFileSystem unix;
  // Declared after unix, whose address it keeps, and before view. Members are destroyed in reverse
  // order, so the view goes first and the file system last.
  testsupport::CRecordingFileSystem recorder{&unix};
  CHistoryFileSystem view;
};

TEST_F(HistoryFileSystemTest, WalkOfEveryGenerationShowsItsSnapshot) {
  // The "!" comes from walk; the rest is the start of the view's own message.
  const std::string packed = "!cannot open file, item ";
  const std::map<int64_t, TSeen> expected = {
      {1,
       {{"/a.txt", {node_file, 3, 1000, 1, "one"}},
        {"/docs", {node_folder, 0, 1500, 1, ""}},
        {"/docs/b.txt", {node_file, 3, 1200, 1, "bee"}},
        {"/link", {node_link, 0, 1100, 1, "a.txt"}}}},
      {2,
       {{"/a.txt", {node_file, 4, 2000, 1, "two!"}},
        {"/docs", {node_folder, 0, 1500, 1, ""}},
        {"/docs/b.txt", {node_file, 3, 1200, 1, "bee"}},
        {"/docs/c.txt", {node_file, 3, 2100, 1, "sea"}}}},
      {3,
       {{"/docs", {node_folder, 0, 1500, 1, ""}},
        {"/docs/b.txt", {node_file, 3, 1200, 1, "bee"}},
        {"/docs/c.txt", {node_file, 3, 2100, 1, "sea"}},
        {"/small", {node_folder, 0, 3000, 1, ""}},
        {"/small/inner", {node_folder, 0, 3200, 1, ""}},
        {"/small/inner/y.txt", {node_file, 6, 3300, 1, packed + "/small/inner/y.txt is stored in a zip pack"}},
        {"/small/x.txt", {node_file, 5, 3100, 1, packed + "/small/x.txt is stored in a zip pack"}}}},
  };
  for (const auto& [generation, want] : expected) {
    SCOPED_TRACE(generation);
    // The same view is initialised again for each generation, so items left over from the previous
    // one would show up as a difference in the next comparison.
    init(generation);
    TSeen seen;
    walk(view, "/", seen);
    EXPECT_EQ(seen, want) << describe(seen);
  }
}

TEST_F(HistoryFileSystemTest, RootAndAbsentItems) {
  // Generation 2 puts items right on the boundaries: link is deleted at 2 and must be absent,
  // c.txt is added at 2 and must be present, and small arrives at 3 and must not be seen yet.
  init(2);
  struct SCase {
    const char* path;
    bool exists;
  };
  // "/" is a folder of size 0 and time 0 on device 1; items deleted at or before the generation, and
  // items first backed up after it, are absent without failure.
  const SCase cases[] = {{"/", true}, {"", true}, {"/link", false}, {"/small", false}, {"/small/x.txt", false},
                         {"/nope/deeper", false}, {"/docs/c.txt", true}};
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.path);
    SNode node;
    // Starts as the opposite of the expected answer, so a call that left the flag unwritten would
    // fail the check.
    bool exists = !c.exists;
    EErrorCode status;
    view.statNode(TString(c.path), node, exists, status);
    EXPECT_TRUE(status.isSuccess()) << status.m_message.c_str();
    EXPECT_EQ(exists, c.exists);
  }
  SNode root;
  bool exists = false;
  EErrorCode status;
  // The root has no entry among the nodes that build writes, so the view has to supply these
  // values itself.
  view.statNode(TString("/"), root, exists, status);
  EXPECT_EQ(root.type, node_folder);
  EXPECT_EQ(root.size, 0);
  EXPECT_EQ(root.mtime, 0);
  EXPECT_EQ(root.device, 1);
}

TEST_F(HistoryFileSystemTest, PackedFolderIsListedWithoutReadingANodeFile) {
  init(3);
  EErrorCode status;
  SNode node;
  bool exists = false;
  view.statNode(TString("/docs"), node, exists, status);  // reads the root's node file
  ASSERT_TRUE(exists);
  // Forgets the read of the root's node file caused by the query above. Any openFile event
  // recorded from here on comes from the packed folder queries.
  recorder.clearEvents();
  int32_t handle = -1;
  view.openFolder(TString("/small/inner"), handle, status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  list<TString> names;
  bool finished = false;
  view.listFolder(handle, 10, names, finished, status);
  // Has to be fatal, because the next line dereferences the head of the list.
  ASSERT_EQ(names.count(), 1u);
  EXPECT_EQ(text(names.head()->m_element), "y.txt");
  EXPECT_TRUE(finished);
  view.closeFolder(handle, status);
  view.statNode(TString("/small/x.txt"), node, exists, status);
  EXPECT_TRUE(exists);
  EXPECT_TRUE(nodeFileReads().empty());
  // Stronger than the check before it: the zip pack is not opened either, neither for the listing
  // nor for the stat.
  EXPECT_TRUE(recorder.events("openFile").empty());
}

TEST_F(HistoryFileSystemTest, ListingInBatchesEndsWithTheLastEntry) {
  // With batches of 2, five entries end in a short batch, while four end exactly on a full one. In
  // the second case the end must be reported together with the last entries, not by an extra empty
  // batch.
  for (int count : {5, 4}) {
    SCOPED_TRACE(count);
    TNodeMap nodes;
    for (int i = 0; i < count; ++i) {
      const std::string name = "f" + std::to_string(i);
      nodes[ts(name)] = file(name.c_str(), node_current, 1, name.c_str(), 0, 0);
    }
    const std::string dest = "batch" + std::to_string(count);
    writeRecord(dest, nodes);
    view.init(&unix, ts(sub(dest)), 0, TString("nodes.nds"), 1, TString());
    EErrorCode status;
    int32_t handle = -1;
    view.openFolder(TString("/"), handle, status);
    ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
    std::vector<size_t> sizes;
    std::vector<bool> ends;
    std::set<std::string> all;
    // The limit of four calls makes a listing that does not finish fail on the comparisons below
    // instead of looping forever.
    for (int call = 0; call < 4 && (ends.empty() || !ends.back()); ++call) {
      list<TString> names;
      bool finished = true;  // a caller's leftover value never ends a listing early
      view.listFolder(handle, 2, names, finished, status);
      ASSERT_TRUE(status.isSuccess());
      sizes.push_back(names.count());
      ends.push_back(finished);
      // Collected in a set, so an entry returned twice in place of another leaves the total below
      // count, even though the batch sizes look right.
      for (const TString& n : names) all.insert(text(n));
    }
    if (count == 5) {
      EXPECT_EQ(sizes, (std::vector<size_t>{2, 2, 1}));
      EXPECT_EQ(ends, (std::vector<bool>{false, false, true}));
    } else {
      EXPECT_EQ(sizes, (std::vector<size_t>{2, 2}));
      EXPECT_EQ(ends, (std::vector<bool>{false, true}));
    }
    EXPECT_EQ(all.size(), static_cast<size_t>(count));
    view.closeFolder(handle, status);
  }
}

TEST_F(HistoryFileSystemTest, OpenFileRefusalsNeverReachTheStorage) {
  init(2);
  struct SCase {
    const char* path;
    bool read, overwrite, resume;
    const char* message;
  };
  // The first three rows ask for something other than plain reading; overwrite or resume is
  // refused even when read is set. The last three name items that generation 2 does not have: an
  // unknown file, the link deleted at 2, and a file below an unknown folder.
  const SCase cases[] = {
      {"/a.txt", false, false, false, "cannot open file in open file for write"},
      {"/a.txt", true, true, false, "cannot open file in open file for write"},
      {"/a.txt", true, false, true, "cannot open file in open file for write"},
      {"/nope.txt", true, false, false, "cannot open file, node /nope.txt does not exist"},
      {"/link", true, false, false, "cannot open file, node /link does not exist"},
      {"/gone/x", true, false, false, "cannot open file, node /gone/x does not exist"},
  };
  EErrorCode status;
  SNode node;
  bool exists = false;
  // Makes the view load the root's node file now, so the cleared event list stays empty unless a
  // refused open reaches the storage.
  view.statNode(TString("/a.txt"), node, exists, status);
  recorder.clearEvents();
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.message);
    // Starts at 0, which could pass for a real handle, to show that a refused open overwrites it
    // with -1.
    int32_t handle = 0;
    view.openFile(TString(c.path), c.read, c.overwrite, c.resume, false, -1, handle, status);
    ASSERT_TRUE(status.isFailure());
    EXPECT_STREQ(status.m_message.c_str(), c.message);
    EXPECT_EQ(handle, -1);
  }
  EXPECT_TRUE(recorder.events("openFile").empty());
}

TEST_F(HistoryFileSystemTest, EncryptedBodyIsRefusedAsContent) {
  TNodeMap nodes;
  nodes[TString("secret")] = file("secret", node_current, 1, "secret", 16, 5);
  // The flag is set before the record is written, so it reaches the view through the node file.
  // The body exists with the recorded 16 bytes, which leaves the flag as the reason for the
  // refusal.
  nodes[TString("secret")].m_file.flags = kFileEncrypted;
  writeRecord("enc", nodes);
  write("enc/secret", std::string(16, 'c'));
  view.init(&unix, ts(sub("enc")), 0, TString("nodes.nds"), 1, TString());
  EErrorCode status;
  int32_t handle = 0;
  view.openFile(TString("/secret"), true, false, false, false, -1, handle, status);
  EXPECT_STREQ(status.m_message.c_str(), "cannot open file, item /secret is stored encrypted");
}

TEST_F(HistoryFileSystemTest, HandlesCloseOnceAndDieWithTheNextInit) {
  init(1);
  EErrorCode status;
  int32_t handle = -1;
  view.openFolder(TString("/docs"), handle, status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  view.closeFolder(handle, status);
  EXPECT_TRUE(status.isSuccess());
  // The handle was removed by the first close, so closing it again must be reported and not
  // silently accepted.
  view.closeFolder(handle, status);
  EXPECT_STREQ(status.m_message.c_str(), "cannot close folder, cannot remove handle");

  view.openFolder(TString("/"), handle, status);
  ASSERT_TRUE(status.isSuccess());
  // A handle opened in generation 1 must not list anything afterwards, since the nodes it stood
  // for belong to the earlier view.
  init(2);
  list<TString> names;
  bool finished = false;
  view.listFolder(handle, 5, names, finished, status);
  EXPECT_STREQ(status.m_message.c_str(), "cannot list folder folder, cannot provide handle");

  view.openFolder(TString("/link"), handle, status);
  EXPECT_STREQ(status.m_message.c_str(), "folder /link does not exist");
}

TEST_F(HistoryFileSystemTest, LinkAndAttributeQueries) {
  // Generation 1 is the only one in which the link exists.
  init(1);
  EErrorCode status;
  TString target;
  int32_t options = 0;
  view.statLinkTarget(TString("/a.txt"), target, options, status);
  EXPECT_STREQ(status.m_message.c_str(), "cannot stat link, object at /a.txt is not a link");
  view.statLinkTarget(TString("/none"), target, options, status);
  EXPECT_STREQ(status.m_message.c_str(), "cannot stat link, file /none does not exist");
  SAttributes attributes;
  view.getAttr(TString("/none"), attributes, status);
  EXPECT_STREQ(status.m_message.c_str(), "cannot get attr, file /none does not exist");
  // The status still holds the failure of the call before, so the success check also proves that
  // getAttr resets it.
  view.getAttr(TString("/link"), attributes, status);
  ASSERT_TRUE(status.isSuccess());
  EXPECT_EQ(text(attributes.attributes.valueForKey("attr_linktarget")), "a.txt");
}

TEST_F(HistoryFileSystemTest, NodeFileMissingOrDamagedIsReportedAndKept) {
  const std::string nodeFile = "store/docs_body/.savednodes/nodes.nds";
  // The message names the stored folder docs_body, not the visible path /docs, and is the same for
  // a damaged and a missing node file.
  const std::string message =
      "cannot open folder, cannot load nodes for folder " + sub("store/docs_body") + ", node list does not exit";
  struct SCase {
    const char* name;
    bool damaged;
  };
  // The order matters: the damaged pass leaves a file behind, which the second pass then needs for
  // unlink to succeed.
  for (const SCase c : {SCase{"damaged", true}, SCase{"missing", false}}) {
    SCOPED_TRACE(c.name);
    if (c.damaged) {
      write(nodeFile, std::string(64, 'x'));
    } else {
      ASSERT_EQ(unlink(sub(nodeFile).c_str()), 0);
    }
    // Starts each pass from a newly initialised view, so the result depends on the file as it is
    // now.
    init(1);
    EErrorCode status;
    int32_t handle = -1;
    view.openFolder(TString("/docs"), handle, status);
    EXPECT_EQ(std::string(status.m_message.c_str()), message);
    std::string bytes;
    // Expects a readable file only in the damaged pass. This shows that a damaged node file is
    // left in place and a missing one is not created again.
    EXPECT_EQ(testsupport::readFileBytes(sub(nodeFile), bytes), c.damaged);
    if (c.damaged) {
      EXPECT_EQ(bytes, std::string(64, 'x'));
    }
    EXPECT_TRUE(recorder.events("deleteFile").empty());
    // The folder itself is still seen in its parent.
    SNode node;
    bool exists = false;
    // The node of docs lies in the root's node file, which is intact, so the stat works although
    // the folder cannot be opened.
    view.statNode(TString("/docs"), node, exists, status);
    EXPECT_TRUE(exists);
  }
}

TEST_F(HistoryFileSystemTest, RefusedOperationsAlsoBeforeInit) {
  using TOperation = std::function<void(CBaseFileSystem&, EErrorCode&)>;
  // The operations are called through the base class, as a general user of file systems would, and
  // each has to fail with its own message.
  const std::vector<std::pair<TOperation, const char*>> cases = {
      {[](CBaseFileSystem& fs, EErrorCode& s) { fs.writeFile(0, TString("x"), s); },
       "history file system does not support writeFile"},
      {[](CBaseFileSystem& fs, EErrorCode& s) { fs.setStatNode(0, SNode(), s); },
       "CHistoryFileSys setStatNode not implemented"},
      {[](CBaseFileSystem& fs, EErrorCode& s) {
         bool existed = false;
         fs.createFolder(TString("/n"), existed, s);
       },
       "history file system does not support createFolder"},
      {[](CBaseFileSystem& fs, EErrorCode& s) { fs.createLink(TString("/l"), TString("t"), 0, s); },
       "history file system does not support createLink"},
      {[](CBaseFileSystem& fs, EErrorCode& s) { fs.deleteFile(TString("/a.txt"), true, s); },
       "history file system does not support deleteFile"},
      {[](CBaseFileSystem& fs, EErrorCode& s) { fs.deleteNode(TString("/docs"), true, s); },
       "history file system does not support deleteNode"},
      {[](CBaseFileSystem& fs, EErrorCode& s) { fs.renameNode(TString("/a.txt"), TString("/b"), s); },
       "history file system does not support renameNode"},
      {[](CBaseFileSystem& fs, EErrorCode& s) { fs.setAttr(TString("/a.txt"), SAttributes(), s); },
       "history file system does not support setAttr"},
      {[](CBaseFileSystem& fs, EErrorCode& s) {
         list<TString> points;
         list<int32_t> devices;
         fs.getMountPoints(TString("/"), points, devices, s);
       },
       "history file system does not support getMountPoints"},
      {[](CBaseFileSystem& fs, EErrorCode& s) {
         map<TString, TString> attributes;
         fs.statMountPoint(TString("/"), attributes, s);
       },
       "history file system does not support statMountPoint"},
      {[](CBaseFileSystem& fs, EErrorCode& s) { fs.truncateFile(TString("/a.txt"), 0, s); },
       "history file system does not support truncateFile"},
      {[](CBaseFileSystem& fs, EErrorCode& s) {
         TString made;
         fs.tmpFolder(TString("/tXXXXXX"), made, s);
       },
       "history file system does not support tmpFolder"},
      {[](CBaseFileSystem& fs, EErrorCode& s) {
         bool ready = false;
         fs.ready(TString("/"), ready, s);
       },
       "history file system does not support ready"},
  };
  {
    // Before init the forwarded file operations have nothing to reach.
    EErrorCode status;
    TString data;
    bool end = false;
    view.readFile(0, 10, data, end, status);
    EXPECT_STREQ(status.m_message.c_str(), "cannot read file, history file system has no storage");
  }
  // The uninitialised pass has to come first, because init(2) changes the view for the rest of the
  // test.
  for (bool initialised : {false, true}) {
    if (initialised) init(2);
    recorder.clearEvents();
    for (const auto& [operation, message] : cases) {
      SCOPED_TRACE(message);
      EErrorCode status;
      // Set beforehand to show that a refusal clears it; otherwise a leftover flag would make an
      // unsupported operation look like a permission problem.
      status.m_bAccessDenied = true;
      operation(view, status);
      EXPECT_EQ(status.m_level, EErrorCode::levelFailure);
      EXPECT_STREQ(status.m_message.c_str(), message);
      EXPECT_FALSE(status.m_bAccessDenied);
    }
    // Checks events of every kind, not just openFile, so even a harmless query sent to the storage
    // by a refused operation would be noticed.
    EXPECT_TRUE(recorder.events().empty());
  }
  std::string bytes;
  ASSERT_TRUE(testsupport::readFileBytes(sub("store/a.txt"), bytes));
  EXPECT_EQ(bytes, "two!");
}

TEST_F(HistoryFileSystemTest, CloneKeepsItsGenerationWhileTheSourceIsReset) {
  init(1, &unix);
  // The caller owns the clone, hence the unique_ptr.
  std::unique_ptr<CBaseFileSystem> copy(view.clone());
  view.init(&unix, ts(sub("store")), 0, TString("nodes.nds"), 3, TString());
  EErrorCode status;
  view.destroy(status);
  // By now the source has been moved to generation 3, destroyed and set up empty. If the clone
  // shared state with it, the walk below would fail or show other items.
  view.setup(CStorageLocation(), TString(), TString());
  TSeen seen;
  walk(*copy, "/", seen);
  EXPECT_EQ(seen.count("/link"), 1u) << describe(seen);
  // If the file were absent, operator[] would insert an entry with empty content, so the
  // comparison fails in that case as well.
  EXPECT_EQ(seen["/a.txt"].content, "one");
  EXPECT_EQ(copy->capabilities(), unix.capabilities());
  copy->destroy(status);
  EXPECT_TRUE(status.isSuccess());
}

}  // namespace
