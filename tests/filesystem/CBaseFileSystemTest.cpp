/*
 * Tests what the storage base class does for back-ends that leave operations out. A scripted
 * storage feeds the generic detailed listing and records which paths it asks for, which shows how
 * that listing is built from the object's own listing, stat and attribute calls. A back-end that
 * overrides little more than its folder creation shows the refusals of the other operations, their
 * wordings and how they are recognised again. The end covers the fallback for capabilities and the
 * forced stat, and the retry history that a setup empties.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "filesystem/CNullFileSystem.h"
#include "tests/support/RecordingFeedback.h"
#include "tests/support/TStringPrinter.h"

namespace {

// A storage whose listing, node records and attributes are scripted, to watch what the generic
// detailed listing asks of the object's own operations.
class CScriptedStorage : public CNullFileSystem {
 public:
  struct SEntry {
    std::string name;
    ENodeType type;
    bool exists;
    const char* stflags;  // null: getAttr has no such key; "fail": getAttr fails
  };
  std::vector<SEntry> entries;
  uint32_t caps = 0;
  bool failListing = false;
  // The full path whose stat fails, not the bare entry name; empty means that no stat fails.
  std::string failStatOf;
  // The paths asked for, in the order of the calls. They are noted before the scripted failure is
  // looked up, so failing calls are included.
  std::vector<std::string> statted, attributed;

  uint32_t capabilities() override { return caps; }
  // Hands out all names in one batch and reports the end at once, whatever number was asked for.
  // It appends to the list without emptying it, and a scripted failure leaves the list and the
  // finished flag as they were.
  void listFolder(const int32_t&, int32_t, list<TString>& names, bool& finished, EErrorCode& status) override {
    if (failListing) {
      status.setFailure("cannot list");
      return;
    }
    for (auto& e : entries) names.addTail(e.name.c_str());
    finished = true;
    status.clear();
  }
  // Finds an entry below "/dir" or directly below the root. An unknown path still succeeds, with
  // the node and the exists flag untouched, so a caller sees the values it passed in.
  void statNode(const TString& path, SNode& node, bool& exists, EErrorCode& status) override {
    statted.push_back(path.c_str());
    if (failStatOf == path.c_str()) {
      status.setFailure("cannot stat");
      return;
    }
    for (auto& e : entries)
      if (("/dir/" + e.name == path.c_str()) || ("/" + e.name == path.c_str())) {
        node.type = e.type;
        node.size = 3;
        exists = e.exists;
      }
    status.clear();
  }
  // Knows only paths below "/dir". Without scripted flags the call succeeds and simply adds no
  // key, which is a different case from a failing call.
  void getAttr(const TString& path, SAttributes& attributes, EErrorCode& status) override {
    attributed.push_back(path.c_str());
    for (auto& e : entries)
      if ("/dir/" + e.name == path.c_str() && e.stflags) {
        if (std::string(e.stflags) == "fail") {
          status.setFailure("cannot get attr");
          return;
        }
        attributes.attributes["attr_stflags"] = e.stflags;
      }
    status.clear();
  }
};

// Puts an item into one comparable string: the name, the type as a number and an "h" if it is
// hidden. A hidden folder named "flagged" becomes "flagged:2h", with 1 standing for a file, 2 for
// a folder and 0 for a plain node.
std::vector<std::string> itemSummary(const list<SNameNode>& items) {
  std::vector<std::string> out;
  for (const SNameNode& item : items)
    out.push_back(std::string(item.name.c_str()) + ":" + std::to_string(item.node.type) + (item.hidden ? "h" : ""));
  return out;
}

}  // namespace

TEST(GenericDetailedListing, HiddenByNameOrFlagAndNonNodesLeftOut) {
  CScriptedStorage fs;
  // The flags are decimal text holding single bits: 32768 is 0x8000, the hidden bit, while 2 is
  // another bit and leaves "other" visible.
  fs.entries = {
      {".x", node_file, true, "0"},            // hidden by its name, no getAttr
      {"plain", node_file, true, "0"},         // visible
      {"flagged", node_folder, true, "32768"}, // UF_HIDDEN
      {"other", node_file, true, "2"},         // other flags only
      {"nokey", node_file, true, nullptr},     // getAttr without the key
      {"broken", node_file, true, "fail"},     // a failing getAttr is dropped
      {"pipe", node_notanode, false, nullptr}, // left out
      {"gone", node_node, false, nullptr},     // vanished in between: stays, type 0
      {".", node_folder, true, nullptr},       // the name rule wants a second character
  };
  list<SNameNode> items;
  items.addTail();  // emptied first
  bool finished = false;
  EErrorCode status;
  fs.listFolderStat(0, "/dir", 100, items, finished, status);
  // The attribute call for "broken" failed on the way; its failure must not show in the result of
  // the listing.
  EXPECT_EQ(status.m_level, 0);
  EXPECT_TRUE(finished);
  EXPECT_EQ(itemSummary(items), (std::vector<std::string>{".x:1h", "plain:1", "flagged:2h", "other:1", "nokey:1",
                                                          "broken:1", "gone:0", ".:2"}));
  for (auto& p : fs.attributed) EXPECT_NE(p, "/dir/.x");
  EXPECT_EQ(fs.attributed.size(), 7u);  // every entry but ".x" and the non-node
}

// With fs_noflags the attribute calls are saved altogether. "flagged" therefore stays visible in
// spite of its scripted flag, while ".dot" is still hidden, since the name rule needs no
// attributes.
TEST(GenericDetailedListing, NoFlagsStorageNeverReadsAttributes) {
  CScriptedStorage fs;
  fs.caps = fs_noflags;
  fs.entries = {{"flagged", node_file, true, "32768"}, {".dot", node_file, true, nullptr}};
  list<SNameNode> items;
  bool finished = false;
  EErrorCode status;
  fs.listFolderStat(0, "/dir", 100, items, finished, status);
  EXPECT_TRUE(fs.attributed.empty());
  EXPECT_EQ(itemSummary(items), (std::vector<std::string>{"flagged:1", ".dot:1h"}));
}

TEST(GenericDetailedListing, RootFolderJoinsWithoutDoubleSlash) {
  CScriptedStorage fs;
  fs.caps = fs_noflags;
  fs.entries = {{"a", node_file, true, nullptr}, {"b", node_folder, true, nullptr}};
  list<SNameNode> items;
  bool finished = false;
  EErrorCode status;
  // The root already ends in a slash, so the names are joined to it as "/a" and not "//a".
  fs.listFolderStat(0, "/", 100, items, finished, status);
  EXPECT_EQ(fs.statted, (std::vector<std::string>{"/a", "/b"}));
}

TEST(GenericDetailedListing, FailuresOfListingAndStatStopTheCall) {
  CScriptedStorage fs;
  fs.caps = fs_noflags;
  fs.entries = {{"a", node_file, true, nullptr}, {"b", node_file, true, nullptr}, {"c", node_file, true, nullptr}};
  list<SNameNode> items;
  bool finished = false;
  EErrorCode status;
  // The second of three entries fails, which separates what was done before the failure from what
  // would come after it: "a" is in the list and "c" is never added.
  fs.failStatOf = "/dir/b";
  fs.listFolderStat(0, "/dir", 100, items, finished, status);
  EXPECT_EQ(status.m_message, "cannot stat");
  EXPECT_EQ(itemSummary(items), (std::vector<std::string>{"a:1"}));  // appended so far stay

  // The list still holds "a" from the call before. It has to be empty afterwards, which shows that
  // the listing empties it even when the first step fails.
  fs.failListing = true;
  fs.listFolderStat(0, "/dir", 100, items, finished, status);
  EXPECT_EQ(status.m_message, "cannot list");
  EXPECT_TRUE(items.isEmpty());
}

TEST(StorageInterfaceDefaults, RefusalsClearEveryFlag) {
  CScriptedStorage fs;
  TString text;
  list<TString> strings;
  map<TString, TString> attributes;
  list<SUsnRecord> records;
  int64_t a = 0, b = 0;
  SFileId id;
  // Pairs each expected message with a call that needs its own arguments. The lambdas hold
  // references to the locals above, so they are usable only inside this test.
  struct {
    const char* message;
    std::function<void(EErrorCode&)> call;
  } cases[] = {
      {"copy file is not supported", [&](EErrorCode& s) { fs.copyNode("/a", "/b", s); }},
      {"cannot make volume bootable, operation is not supported", [&](EErrorCode& s) { fs.makeBootable("/v", "/", s); }},
      {"cannot make volume respect ownership, operation is not supported",
       [&](EErrorCode& s) { fs.respectOwnership("/v", s); }},
      {"cannot list regions, operation is not supported", [&](EErrorCode& s) { fs.listRegions(strings, s); }},
      {"oauth2, operation is not supported", [&](EErrorCode& s) { fs.oauth2(text, text, s); }},
      {"oauth2Request, operation is not supported", [&](EErrorCode& s) { fs.oauth2Request(text, s); }},
      {"impersonate, operation is not supported", [&](EErrorCode& s) { fs.impersonate("/", "b", "c", "d", 1, s); }},
      {"activePerson, operation is not supported", [&](EErrorCode& s) { fs.activePerson("p", s); }},
      {"getSimpleAttr, operation is not supported", [&](EErrorCode& s) { fs.getSimpleAttr("/", attributes, s); }},
      {"listStreams, operation is not supported", [&](EErrorCode& s) { fs.listStreams("/", strings, s); }},
      {"getAcl, operation is not supported", [&](EErrorCode& s) { fs.getAcl("/", text, text, text, s); }},
      {"next usn, operation is not supported", [&](EErrorCode& s) { fs.nextUsn("/", a, b, s); }},
      {"query usn, operation is not supported",
       [&](EErrorCode& s) { fs.queryUsn("/", true, 1, 2, records, a, s); }},
      {"file id, operation is not supported", [&](EErrorCode& s) { fs.fileId("/", id, s); }},
  };
  for (auto& c : cases) {
    EErrorCode status;
    // Flags left over from an earlier failure would make a caller treat the refusal as a network
    // or access problem, so all three are set here and have to be gone afterwards.
    status.m_bAccessDenied = status.m_bNetwork = status.m_bNoRetry = true;
    c.call(status);
    EXPECT_EQ(status.m_level, 2) << c.message;
    EXPECT_EQ(status.m_message, c.message);
    EXPECT_FALSE(status.m_bAccessDenied || status.m_bNetwork || status.m_bNoRetry) << c.message;
  }
  // The one operation here that does not refuse: it succeeds and clears the old failure.
  EErrorCode status;
  status.setFailure("old");
  fs.reservedOperation("/", 1, status);
  EXPECT_EQ(status.m_level, 0);
}

// A back-end that writes only what it supports: its description and one operation.
class CSketchFileSystem : public CBaseFileSystem {
 public:
  // The wording and the text are parameters so that one class can show the different forms of
  // refusal.
  explicit CSketchFileSystem(ERefusalWording wording = ERefusalWording::named, const char* refusal = nullptr)
      : CBaseFileSystem(SFileSystemClass{"CSketchFileSystem", fstype_webdav, 0x1405F8, wording, refusal}) {}
  CBaseFileSystem* clone() override { return new CSketchFileSystem; }
  // Answers true, the opposite of the flag's starting value in the test, so the answer is known to
  // come from this override.
  void createFolder(const TString&, bool& alreadyExisted, EErrorCode& status) override {
    alreadyExisted = true;
    status.clear();
  }
};

TEST(StorageInterfaceDefaults, LeftOutOperationsAnswerTheClassRefusal) {
  testsupport::CRecordingFeedback feedback;
  CSketchFileSystem fs;
  fs.setFeedback(&feedback);
  EXPECT_EQ(fs.type(), fstype_webdav);
  EXPECT_EQ(fs.capabilities(), 0x1405F8u);

  // The out arguments start at the opposite of what a refusal has to leave in them, for example
  // handle 7 against -1 and ready true against false. An operation that forgot to set its argument
  // would be noticed.
  int32_t handle = 7;
  bool flag = false, finished = false, endOfFile = false, exists = true, ready = true;
  TString text;
  list<TString> names;
  list<int32_t> devices;
  SNode node;
  node.type = node_file;
  SAttributes attributes;
  map<TString, TString> volume;
  int32_t options = 0;
  struct {
    const char* operation;
    std::function<void(EErrorCode&)> call;
  } cases[] = {
      {"openFile", [&](EErrorCode& s) { fs.openFile("/f", true, false, false, false, -1, handle, s); }},
      {"closeFile", [&](EErrorCode& s) { fs.closeFile(0, false, s); }},
      {"seekFile", [&](EErrorCode& s) { fs.seekFile(0, 3, s); }},
      {"readFile", [&](EErrorCode& s) { fs.readFile(0, 3, text, endOfFile, s); }},
      {"writeFile", [&](EErrorCode& s) { fs.writeFile(0, "x", s); }},
      {"copyFile", [&](EErrorCode& s) { fs.copyFile(0, 1, 3, finished, s); }},
      {"setStatNode", [&](EErrorCode& s) { fs.setStatNode(0, node, s); }},
      {"openFolder", [&](EErrorCode& s) { fs.openFolder("/", handle, s); }},
      {"listFolder", [&](EErrorCode& s) { fs.listFolder(0, 3, names, finished, s); }},
      {"closeFolder", [&](EErrorCode& s) { fs.closeFolder(0, s); }},
      {"closeHandles", [&](EErrorCode& s) { fs.closeHandles(-1, s); }},
      {"statNode", [&](EErrorCode& s) { fs.statNode("/f", node, exists, s); }},
      {"createLink", [&](EErrorCode& s) { fs.createLink("/l", "t", 0, s); }},
      {"statLinkTarget", [&](EErrorCode& s) { fs.statLinkTarget("/l", text, options, s); }},
      {"deleteFile", [&](EErrorCode& s) { fs.deleteFile("/f", true, s); }},
      {"deleteNode", [&](EErrorCode& s) { fs.deleteNode("/f", true, s); }},
      {"renameNode", [&](EErrorCode& s) { fs.renameNode("/a", "/b", s); }},
      {"getAttr", [&](EErrorCode& s) { fs.getAttr("/f", attributes, s); }},
      {"setAttr", [&](EErrorCode& s) { fs.setAttr("/f", attributes, s); }},
      {"getMountPoints", [&](EErrorCode& s) { fs.getMountPoints("/", names, devices, s); }},
      {"statMountPoint", [&](EErrorCode& s) { fs.statMountPoint("/", volume, s); }},
      {"truncateFile", [&](EErrorCode& s) { fs.truncateFile("/f", 0, s); }},
      {"tmpFolder", [&](EErrorCode& s) { fs.tmpFolder("/tmp/xXXXXX", text, s); }},
      {"ready", [&](EErrorCode& s) { fs.ready("/", ready, s); }},
  };
  // The arguments are shared by the calls, and finished is passed to both copyFile and listFolder.
  // They are therefore checked once after the loop, while the status is new for each call.
  for (auto& c : cases) {
    EErrorCode status;
    status.m_bAccessDenied = status.m_bNetwork = status.m_bRelogin = true;
    c.call(status);
    EXPECT_EQ(status.m_level, 2) << c.operation;
    // The text is put together from the class name in the description and the operation, as in
    // "CSketchFileSystem::seekFile operation not supported".
    EXPECT_EQ(std::string(status.m_message.c_str()),
              std::string("CSketchFileSystem::") + c.operation + " operation not supported");
    EXPECT_FALSE(status.m_bAccessDenied || status.m_bNetwork || status.m_bRelogin) << c.operation;
    // Callers can tell a refusal from a real failure by this check alone, so it has to hold for
    // every operation in the table.
    EXPECT_TRUE(CBaseFileSystem::isRefusal(status)) << c.operation;
  }
  // The out arguments that callers loop on end the loop; nothing was told to the feedback.
  EXPECT_EQ(handle, -1);
  EXPECT_TRUE(finished && endOfFile);
  EXPECT_FALSE(exists || ready);
  EXPECT_EQ(node.type, node_node);
  EXPECT_TRUE(feedback.messages().empty());

  // What the class writes itself answers, and the house-keeping defaults succeed.
  EErrorCode status;
  fs.createFolder("/d", flag, status);
  EXPECT_TRUE(status.isSuccess() && flag);
  fs.setTested();
  fs.destroyThread(status);
  EXPECT_TRUE(status.isSuccess());
  fs.destroy(status);
  EXPECT_TRUE(status.isSuccess());
}

TEST(StorageInterfaceDefaults, RefusalWordingsAndTheirRecognition) {
  EErrorCode status;
  CSketchFileSystem plain(ERefusalWording::plain);
  plain.seekFile(0, 1, status);
  EXPECT_EQ(status.m_message, "operation is not supported");
  EXPECT_TRUE(CBaseFileSystem::isRefusal(status));

  // A class that cannot reach its storage at all fails with its own text, which is no refusal.
  CSketchFileSystem unreachable(ERefusalWording::text, "cannot send command: no daemon");
  unreachable.seekFile(0, 1, status);
  EXPECT_EQ(status.m_message, "cannot send command: no daemon");
  EXPECT_FALSE(CBaseFileSystem::isRefusal(status));

  // The root's own texts of the last section count as refusals; other failures and successes do not.
  TString owner, group, access;
  plain.getAcl("/", owner, group, access, status);
  EXPECT_TRUE(CBaseFileSystem::isRefusal(status));
  // Contains the words "operation not supported" in the middle of a server's failure. Recognition
  // must not go by a mere search for them, or a real error would pass as a missing feature.
  status.setFailure("cannot open file, operation not supported by the server (503)");
  EXPECT_FALSE(CBaseFileSystem::isRefusal(status));
  status.clear();
  EXPECT_FALSE(CBaseFileSystem::isRefusal(status));
}

TEST(StorageInterfaceDefaults, CapabilitiesForcedStatAndSetup) {
  // A class that does not override capabilities answers its description's word.
  struct CPlain : CNullFileSystem {
    // The qualified call goes straight to the base class and bypasses any override in between.
    uint32_t capabilities() override { return CBaseFileSystem::capabilities(); }
  } plain;
  EXPECT_EQ(plain.capabilities(), kCapabilitiesNullStorage);

  CScriptedStorage fs;
  fs.entries = {{"a", node_file, true, nullptr}};
  SNode node;
  bool exists = false;
  EErrorCode status;
  // Without an override of its own the forced stat ends in one ordinary statNode call for the same
  // path, and the node and the exists flag come back through it.
  fs.statNodeForced("/a", node, exists, true, status);
  EXPECT_EQ(fs.statted, (std::vector<std::string>{"/a"}));
  EXPECT_TRUE(exists);
  EXPECT_EQ(node.type, node_file);

  // Each setup starts with an empty retry history: with one first-try and one second-try success
  // recorded, the limit would grow to 22 at attempt 4; after setup it is 4 again.
  fs.reconnect().recordAttempts(reconnect_command, 0);
  fs.reconnect().recordAttempts(reconnect_command, 1);
  fs.setup(CStorageLocation("/x"), "", "");
  fs.setup(CStorageLocation("/x"), "", "");
  EXPECT_EQ(fs.reconnect().maxReconnectAttempts(4, reconnect_command, nullptr), 4);
  fs.reconnect().recordAttempts(reconnect_command, 0);
  fs.reconnect().recordAttempts(reconnect_command, 1);
  // The same two records with no setup after them raise the limit. This proves that the 4 above
  // came from the emptied history and not from records too few to count.
  EXPECT_EQ(fs.reconnect().maxReconnectAttempts(4, reconnect_command, nullptr), 22);
}
