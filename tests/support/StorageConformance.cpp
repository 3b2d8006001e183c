/*
 * Runs one set of behaviour checks against each storage given as a test parameter. SetUp starts
 * the parameter's server if it has one, makes the storage and creates a random folder; the tests
 * work inside that folder through at() and fs(), and TearDown checks for open handles and purges
 * it. Started servers are shared between tests and stopped in TearDownTestSuite. Many tests write,
 * call REOPEN and then check. The st_ flags and the fs_ capabilities select which outcome is
 * demanded, so a storage has to behave as it declares.
 */
#include "tests/support/StorageConformance.h"

#include <ctype.h>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <future>
#include <map>
#include <thread>
#include <vector>

#include "foundation/crypto.h"
#include "tests/support/StorageCopy.h"
#include "tests/support/TStringPrinter.h"

using namespace testsupport;

namespace testsupport {

// GoogleTest builds the test's name from this, so each name must be unique and made of letters,
// digits and underscores.
std::string storageCaseName(const ::testing::TestParamInfo<SStorageCase>& info) { return info.param.name; }

// GoogleTest finds this by argument-dependent lookup and prints the name in its messages instead
// of the parameter's raw bytes.
void PrintTo(const SStorageCase& storageCase, std::ostream* out) { *out << storageCase.name; }

// Decides whether SetUp fails or skips when a server does not start. CI must be exactly "true"; a
// value such as "1" still leads to a skip.
bool serverFailureIsFatal(const IStorageServer& server) {
  const char* ci = getenv("CI");
  return ci && strcmp(ci, "true") == 0 && server.expectedHere();
}

}  // namespace testsupport

namespace {

// Bytes of every value, zero bytes included, that differ from block to block.
TString patternBytes(int32_t size) {
  std::string bytes(static_cast<size_t>(size), '\0');
  // An xorshift generator whose start depends on the size. The same size gives the same bytes each
  // time, so a test can recompute the expected content instead of keeping it, and the workers'
  // sizes 200000 to 200003 start from different states.
  uint32_t state = 2463534242u + static_cast<uint32_t>(size);
  for (char& b : bytes) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    b = static_cast<char>(state);
  }
  return TString::fromBytes(bytes.data(), size);
}

}  // namespace

namespace {

// The servers started in this process: started once, stopped at the suite's end.
struct SServerState {
  bool started = false;
  std::string reason;
};
// Keyed by the server's address, so parameters whose server() returns the same pointer share one
// running server and one recorded result.
std::map<IStorageServer*, SServerState>& startedServers() {
  static std::map<IStorageServer*, SServerState> servers;
  return servers;
}

}  // namespace

void StorageConformance::TearDownTestSuite() {
  for (auto& [server, state] : startedServers())
    if (state.started) server->stop();
  // Forgetting the entries lets a later suite in the same process start its servers again.
  startedServers().clear();
}

void StorageConformance::SetUp() {
  if (GetParam().server) {
    IStorageServer* server = GetParam().server();
    ASSERT_TRUE(server);
    auto found = startedServers().find(server);
    if (found == startedServers().end()) {
      // A failed start is recorded too, so later tests report the stored reason without trying to
      // start the server again.
      SServerState state;
      state.started = server->start(state.reason);
      found = startedServers().emplace(server, state).first;
    }
    if (!found->second.started) {
      if (serverFailureIsFatal(*server)) FAIL() << "the server did not start: " << found->second.reason;
      // GoogleTest still calls TearDown after a skip or a failure in SetUp, which is why TearDown
      // first checks that m_storage was made.
      GTEST_SKIP() << "the server cannot run here: " << found->second.reason;
    }
  }
  m_storage = GetParam().make();
  ASSERT_TRUE(m_storage);
  EErrorCode status;
  m_storage->start(status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();

  // A fresh folder of the test's own, under a random name, so tests never meet each other's items.
  uint8_t random[6] = {};
  randomBytes(random, sizeof random, status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  std::string name = "conformance-";
  // Each byte becomes two hex digits, high half first: 0xA7 gives "a7". Six bytes make a 12-digit
  // suffix.
  for (uint8_t byte : random) name += "0123456789abcdef"[byte >> 4], name += "0123456789abcdef"[byte & 15];
  m_folder = joinPath(m_storage->root(), name.c_str());
  // Starts as true so that a storage which never sets the flag fails the check below.
  bool existed = true;
  fs().createFolder(m_folder, existed, status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  ASSERT_FALSE(existed);
}

void StorageConformance::TearDown() {
  if (!m_storage) return;
  // Every test closes what it opens: a handle still open here is a leak of the test or the storage.
  EErrorCode closing;
  // Runs before the folder is deleted, so files a test left open are closed by then. A status at
  // note level is taken as the sign that something was still open.
  fs().closeHandles(-1, closing);
  if (closing.m_level == EErrorCode::levelNote) ADD_FAILURE() << "handles left open: " << closing.m_message.c_str();
  // A storage that allows no changes would refuse the deletion, so its folder stays. An empty
  // m_folder means SetUp ended before choosing a name.
  if (!has(st_noChanges) && !m_folder.isEmpty()) {
    EErrorCode purging;
    fs().deleteNode(m_folder, false, purging);
    EXPECT_TRUE(purging.isSuccess()) << "cannot purge the test's folder: " << purging.m_message.c_str();
  }
  EErrorCode ignored;
  fs().destroy(ignored);
}

TString StorageConformance::at(const char* name) const { return joinPath(m_folder, name); }

// The ASSERT form returns from the enclosing function on failure, so it fits only functions
// returning void; the EXPECT form records the failure and goes on. Both evaluate status twice, so
// pass a plain variable.
#define ASSERT_OK(status) ASSERT_TRUE((status).isSuccess()) << (status).m_message.c_str()
#define EXPECT_OK(status) EXPECT_TRUE((status).isSuccess()) << (status).m_message.c_str()
// Placed between the writing and the checking half of a test. It contains an ASSERT, so a failed
// reopen ends the test at once.
#define REOPEN()                 \
  do {                           \
    EErrorCode reopened;         \
    m_storage->reopen(reopened); \
    ASSERT_OK(reopened);         \
  } while (0)

TEST_P(StorageConformance, FoldersAreFoundUnderEveryFormOfTheirPath) {
  EErrorCode status;
  bool existed = true;
  fs().createFolder(at("outer"), existed, status);
  ASSERT_OK(status);
  EXPECT_FALSE(existed);
  fs().createFolder(at("outer/inner"), existed, status);
  ASSERT_OK(status);
  REOPEN();

  // The same folder is asked for with and without a trailing slash, and both forms must be
  // reported as an existing folder.
  for (const TString& path : {at("outer"), at("outer/inner"), at("outer/inner") + "/"}) {
    SNode node;
    bool exists = false;
    fs().statNode(path, node, exists, status);
    EXPECT_OK(status);
    EXPECT_TRUE(exists) << path.c_str();
    EXPECT_EQ(node.type, node_folder) << path.c_str();
  }
}

// The sizes cover empty, a single byte, both sides of the step from 65535 to 65536, an uneven
// 196625 and 458757. Everything is written before the reopen and checked after it, and the size
// from statNode must agree with the bytes read.
TEST_P(StorageConformance, FilesReadBackByteForByte) {
  // Up to more than one block of the local disk's copies (0x70000).
  const int32_t sizes[] = {0, 1, 65535, 65536, 3 * 65536 + 17, 0x70000 + 5};
  EErrorCode status;
  for (int32_t size : sizes) {
    writeWholeFile(fs(), at(("file" + std::to_string(size)).c_str()), patternBytes(size), 1600000000, status);
    ASSERT_OK(status);
  }
  REOPEN();

  for (int32_t size : sizes) {
    const TString path = at(("file" + std::to_string(size)).c_str());
    TString bytes;
    readWholeFile(fs(), path, bytes, status);
    EXPECT_OK(status);
    EXPECT_TRUE(bytes.equalBytes(patternBytes(size))) << path.c_str() << ": " << bytes.length() << " bytes";

    SNode node;
    bool exists = false;
    fs().statNode(path, node, exists, status);
    EXPECT_OK(status);
    EXPECT_TRUE(exists);
    EXPECT_EQ(node.type, node_file);
    EXPECT_EQ(node.size, size);
  }
}

// The file holds ten bytes. Asking for 4 and then 6 gets exactly all of them, and end must still
// be false; only the third read, which finds nothing, reports it. A loop that stops at end
// therefore needs one more read after an exact fit.
TEST_P(StorageConformance, ReadingReportsTheEndOnlyAfterTheLastByte) {
  EErrorCode status;
  writeWholeFile(fs(), at("ten"), "0123456789", 1600000000, status);
  ASSERT_OK(status);
  REOPEN();

  int32_t handle = -1;
  fs().openFile(at("ten"), true, false, false, false, -1, handle, status);
  ASSERT_OK(status);
  struct {
    int32_t ask;
    const char* expected;
    bool end;
  } steps[] = {{4, "0123", false}, {6, "456789", false}, {5, "", true}};
  for (auto& step : steps) {
    TString data;
    // Starts as the opposite of the expected value, so a readFile that leaves end untouched is
    // noticed.
    bool end = !step.end;
    fs().readFile(handle, step.ask, data, end, status);
    EXPECT_OK(status);
    EXPECT_EQ(data, step.expected);
    EXPECT_EQ(end, step.end) << "after asking for " << step.ask;
  }
  fs().closeFile(handle, false, status);
  EXPECT_OK(status);
}

TEST_P(StorageConformance, ListingReturnsEveryChildOnce) {
  EErrorCode status;
  bool existed = false;
  fs().createFolder(at("list"), existed, status);
  ASSERT_OK(status);
  std::vector<std::string> expected;
  for (int i = 0; i < 12; ++i) {
    const std::string name = "f" + std::to_string(i);
    writeWholeFile(fs(), at(("list/" + name).c_str()), name.c_str(), 1600000000, status);
    ASSERT_OK(status);
    expected.push_back(name);
  }
  for (int i = 0; i < 3; ++i) {
    const std::string name = "d" + std::to_string(i);
    fs().createFolder(at(("list/" + name).c_str()), existed, status);
    ASSERT_OK(status);
    expected.push_back(name);
  }
  REOPEN();

  std::vector<std::string> names;
  listAllNames(fs(), at("list"), 5, names, status);
  ASSERT_OK(status);
  // The storage may list in whatever order it likes, so both sides are sorted as text, where "f10"
  // comes before "f2". Comparing whole vectors of 15 names catches a duplicate as well as a
  // missing child.
  std::sort(names.begin(), names.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names, expected);

  // The detailed listing tells files from folders.
  int32_t handle = -1;
  fs().openFolder(at("list"), handle, status);
  ASSERT_OK(status);
  int files = 0, folders = 0;
  // Batches are fetched until the storage reports finished; a failed status also ends the loop, so
  // an error cannot keep it running. The items list is new for each batch, so nothing is counted
  // twice.
  for (bool finished = false; !finished && status.isSuccess();) {
    list<SNameNode> items;
    fs().listFolderStat(handle, at("list"), 100, items, finished, status);
    for (const SNameNode& item : items) {
      if (item.node.type == node_file) ++files;
      if (item.node.type == node_folder) ++folders;
    }
  }
  EXPECT_OK(status);
  fs().closeFolder(handle, status);
  EXPECT_OK(status);
  EXPECT_EQ(files, 12);
  EXPECT_EQ(folders, 3);
}

TEST_P(StorageConformance, MissingItemsAreNotInvented) {
  EErrorCode status;
  bool existed = false;
  fs().createFolder(at("present"), existed, status);
  ASSERT_OK(status);
  REOPEN();

  SNode node;
  // The node starts as a file and exists as true, so statNode has to reset both for a missing
  // item, the type to node_node.
  node.type = node_file;
  bool exists = true;
  fs().statNode(at("present/missing"), node, exists, status);
  EXPECT_FALSE(exists);
  EXPECT_EQ(node.type, node_node);
  // Holds in both directions: with st_missingFails the status must be a failure, without it the
  // status must not be one.
  EXPECT_EQ(status.isFailure(), has(st_missingFails)) << status.m_message.c_str();

  int32_t handle = -1;
  fs().openFile(at("present/missing"), true, false, false, false, -1, handle, status);
  EXPECT_TRUE(status.isFailure());
  fs().openFolder(at("missing"), handle, status);
  EXPECT_TRUE(status.isFailure());
}

// Three outcomes are accepted: a refusal where st_noChanges is set, a failure with nothing moved
// where fs_nofilerename is declared, and otherwise a full move. A storage that declares
// fs_nofilerename but renames successfully is still held to the full move.
TEST_P(StorageConformance, RenamingMovesAFileOrIsRefused) {
  EErrorCode status;
  writeWholeFile(fs(), at("old"), "content", 1600000000, status);
  ASSERT_OK(status);
  REOPEN();

  fs().renameNode(at("old"), at("new"), status);
  if (has(st_noChanges)) {
    EXPECT_TRUE(status.isFailure());
    EXPECT_TRUE(CBaseFileSystem::isRefusal(status)) << status.m_message.c_str();
    return;
  }
  if (status.isFailure() && (fs().capabilities() & fs_nofilerename) != 0) {
    // A storage that declares it cannot rename files may refuse in its own words; nothing moved.
    EXPECT_FALSE(status.m_bNetwork) << status.m_message.c_str();
    // After the failed rename the old name must still exist and the new one must not, which rules
    // out a half-done copy.
    SNode node;
    bool exists = false;
    fs().statNode(at("old"), node, exists, status);
    EXPECT_TRUE(exists);
    fs().statNode(at("new"), node, exists, status);
    EXPECT_FALSE(exists);
    return;
  }
  ASSERT_OK(status);
  TString bytes;
  readWholeFile(fs(), at("new"), bytes, status);
  EXPECT_OK(status);
  EXPECT_EQ(bytes, "content");
  SNode node;
  bool exists = true;
  fs().statNode(at("old"), node, exists, status);
  EXPECT_FALSE(exists);
}

TEST_P(StorageConformance, DeletingRemovesFilesAndTreesOrIsRefused) {
  EErrorCode status;
  bool existed = false;
  writeWholeFile(fs(), at("single"), "x", 1600000000, status);
  ASSERT_OK(status);
  fs().createFolder(at("tree"), existed, status);
  ASSERT_OK(status);
  fs().createFolder(at("tree/sub"), existed, status);
  ASSERT_OK(status);
  writeWholeFile(fs(), at("tree/sub/leaf"), "y", 1600000000, status);
  ASSERT_OK(status);
  REOPEN();

  fs().deleteFile(at("single"), true, status);
  // Both kinds of deletion must be refused here, each with a status that isRefusal recognises; a
  // plain failure is not enough.
  if (has(st_noChanges)) {
    EXPECT_TRUE(CBaseFileSystem::isRefusal(status)) << status.m_message.c_str();
    fs().deleteNode(at("tree"), true, status);
    EXPECT_TRUE(CBaseFileSystem::isRefusal(status)) << status.m_message.c_str();
    return;
  }
  EXPECT_OK(status);
  fs().deleteNode(at("tree"), true, status);
  EXPECT_OK(status);
  // The leaf is checked besides its tree, since a storage without real folders could drop the
  // folder and keep the file below it.
  for (const char* gone : {"single", "tree/sub/leaf", "tree"}) {
    SNode node;
    bool exists = true;
    fs().statNode(at(gone), node, exists, status);
    EXPECT_FALSE(exists) << gone;
  }
  // The file is already gone. With false as the second argument, deleting it again must count as
  // success.
  fs().deleteFile(at("single"), false, status);
  EXPECT_OK(status);
}

TEST_P(StorageConformance, AttributesCarryTheModificationTimeOrAreIgnored) {
  EErrorCode status;
  writeWholeFile(fs(), at("dated"), "x", 1600000000, status);
  ASSERT_OK(status);
  SAttributes set;
  // Differs from the 1600000000 given at the write, so reading 1500000000 back shows that setAttr
  // took effect.
  set.attributes["attr_mtime"] = "1500000000";
  fs().setAttr(at("dated"), set, status);
  if (CBaseFileSystem::isRefusal(status)) {
    // A storage that keeps no attributes may refuse them; one that declares none of that may not.
    EXPECT_TRUE(has(st_noAttributes)) << "setAttr is refused but the storage does not declare st_noAttributes: "
                                      << status.m_message.c_str();
    return;
  }
  EXPECT_OK(status);
  REOPEN();

  SAttributes read;
  // getAttr must add to the caller's attributes and not replace them. With st_noAttributes this
  // key must be the only one left, hence the count of 1.
  read.attributes["caller_key"] = "kept";
  fs().getAttr(at("dated"), read, status);
  EXPECT_OK(status);
  EXPECT_EQ(read.attributes.valueForKey("caller_key"), "kept");
  if (has(st_noAttributes)) {
    EXPECT_EQ(read.attributes.count(), 1u);
    return;
  }
  EXPECT_EQ(read.attributes.valueForKey("attr_mtime"), "1500000000");
  SNode node;
  bool exists = false;
  fs().statNode(at("dated"), node, exists, status);
  EXPECT_EQ(node.mtime, 1500000000);
}

TEST_P(StorageConformance, LinksKeepTheirTargetOrAreDeclaredMissing) {
  // What the probe finds must agree with what the storage declares: links kept unless fs_nolinks or
  // st_linksVanish says otherwise; then createLink is refused or keeps nothing.
  const bool declaredMissing = (fs().capabilities() & fs_nolinks) != 0 || has(st_linksVanish);
  EErrorCode status;
  // The target does not exist in the test's folder, so the link dangles. The storage must hand the
  // text back unchanged and not resolve it.
  fs().createLink(at("link"), "some/where", 0, status);
  if (declaredMissing && CBaseFileSystem::isRefusal(status)) return;
  ASSERT_OK(status);
  REOPEN();

  SNode node;
  bool exists = false;
  fs().statNode(at("link"), node, exists, status);
  if (declaredMissing) {
    // A storage without links may still report success, and even leave some other kind of node
    // under that name; only a node of type node_link contradicts its declaration.
    EXPECT_FALSE(exists && node.type == node_link) << "the storage declares no links but keeps them";
    return;
  }
  ASSERT_TRUE(exists) << "createLink reported success and the storage kept nothing, and it declares links";
  EXPECT_OK(status);
  EXPECT_EQ(node.type, node_link);
  TString target;
  int32_t options = 0;
  fs().statLinkTarget(at("link"), target, options, status);
  EXPECT_OK(status);
  EXPECT_EQ(target, "some/where");
}

// The second content is shorter on purpose. If the storage wrote over the old bytes without
// cutting the file, the result would read "shortger first content".
TEST_P(StorageConformance, OverwritingReplacesTheWholeContent) {
  if (has(st_writeOnce)) GTEST_SKIP() << "the storage writes each item once";
  EErrorCode status;
  writeWholeFile(fs(), at("over"), "a longer first content", 1600000000, status);
  ASSERT_OK(status);
  writeWholeFile(fs(), at("over"), "short", 1600000000, status);
  ASSERT_OK(status);
  REOPEN();
  TString bytes;
  readWholeFile(fs(), at("over"), bytes, status);
  EXPECT_OK(status);
  EXPECT_EQ(bytes, "short");
}

// A name SMB cannot store (st_smbNames).
static bool smbForbidsName(const std::string& name) {
  // The unsigned type matters: as signed characters, UTF-8 bytes from 0x80 up would be negative
  // and count as control characters. "trailing " is forbidden for its last character, while "
  // leading" and "._x" pass.
  for (unsigned char c : name)
    if (c < 0x20 || std::string("\"*:<>?|\\").find(static_cast<char>(c)) != std::string::npos) return true;
  return !name.empty() && (name.back() == ' ' || name.back() == '.');
}

// A name with "%" and two hex digits (st_noPercentCodes).
static bool hasPercentCode(const std::string& name) {
  // Comparing i + 2 with the size, rather than subtracting from it, keeps names shorter than three
  // characters from wrapping around. "percent%41" has ten characters and its "%" at index 7, so
  // the last digit, at index 9, is still in range.
  for (size_t i = 0; i + 2 < name.size(); ++i)
    if (name[i] == '%' && isxdigit(static_cast<unsigned char>(name[i + 1])) &&
        isxdigit(static_cast<unsigned char>(name[i + 2])))
      return true;
  return false;
}

// Names that trip storages which pass names through URLs, shells, XML or normalising file systems.
TEST_P(StorageConformance, HostileNamesRoundTrip) {
  const bool noSpaces = (fs().capabilities() & fs_nospacenames) != 0;
  struct SName {
    SName(std::string n, bool s, std::string c = "", std::string d = "")
        : name(std::move(n)), spaces(s), composed(std::move(c)), decomposed(std::move(d)) {}
    std::string name;
    bool spaces;
    std::string composed;    // the name in NFC where that differs
    std::string decomposed;  // the name in the system's decomposed form where that differs
  };
  // The two spellings of an accented e each carry the other as their converted form. Entries
  // without a converted form must come back byte for byte, whatever the storage does to the
  // accented ones.
  const SName names[] = {
      {" leading", true},  {"trailing ", true},       {"question?", false},   {"star*", false},
      {"quote\"", false}, {"apostrophe'", false},    {"less<", false},       {"greater>", false},
      {"amp&", false},     {"plus+", false},          {"\xE2\x89\xA0", false}, {"percent%41", false},
      {"hash#x", false},   {"\xC3\xA9", false, "", "e\xCC\x81"},       {"e\xCC\x81", false, "\xC3\xA9"},   {"\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E", false},
      {"\xF0\x9F\x98\x80", false}, {std::string(255, 'n'), false}, {"-dash", false}, {"._x", false},
      {".DS_Store", false},
  };
  EErrorCode status;
  int index = 0;
  for (const SName& n : names) {
    // Counted before the skip, so a name has the same folder number in both passes: "question?"
    // belongs to n3 even where the two names with spaces are left out.
    ++index;
    if (n.spaces && noSpaces) continue;
    // One folder per name, so names a storage folds together (NFC and NFD) never meet.
    const std::string folder = "n" + std::to_string(index);
    bool existed = false;
    fs().createFolder(at(folder.c_str()), existed, status);
    ASSERT_OK(status);
    writeWholeFile(fs(), at((folder + "/" + n.name).c_str()), TString(n.name.c_str()), 1600000000, status);
    if ((has(st_smbNames) && smbForbidsName(n.name)) || (has(st_noPercentCodes) && hasPercentCode(n.name))) {
      EXPECT_TRUE(status.isFailure()) << n.name << " was kept although the storage declares it refused";
      // The name itself is at fault, so the failure must not be marked as a network problem.
      EXPECT_FALSE(status.m_bNetwork) << n.name;
      continue;
    }
    ASSERT_OK(status) << " writing " << n.name;
  }
  REOPEN();

  index = 0;
  for (const SName& n : names) {
    ++index;
    if (n.spaces && noSpaces) continue;
    SCOPED_TRACE(n.name);
    const std::string folder = "n" + std::to_string(index);
    // The name to expect in the listing. With st_composedNames, "e" plus a combining accent comes
    // back as the single character; with st_decomposedNames it is the reverse. If both flags are
    // set and both forms are given, the composed one wins.
    const std::string stored = has(st_composedNames) && !n.composed.empty()       ? n.composed
                               : has(st_decomposedNames) && !n.decomposed.empty() ? n.decomposed
                                                                                  : n.name;
    std::vector<std::string> listed;
    listAllNames(fs(), at(folder.c_str()), 100, listed, status);
    EXPECT_OK(status);
    if ((has(st_smbNames) && smbForbidsName(n.name)) || (has(st_noPercentCodes) && hasPercentCode(n.name))) {
      EXPECT_TRUE(listed.empty());
      continue;
    }
    EXPECT_EQ(listed, std::vector<std::string>{stored});
    TString bytes;
    readWholeFile(fs(), at((folder + "/" + stored).c_str()), bytes, status);
    EXPECT_OK(status);
    // The content is the name as first written, so a match shows that the possibly converted name
    // leads to the same file.
    EXPECT_EQ(bytes, n.name.c_str());
  }
}

TEST_P(StorageConformance, ReadsAtOffsetsAndPastTheEnd) {
  if (has(st_noSeek)) GTEST_SKIP() << "the storage cannot seek";
  EErrorCode status;
  writeWholeFile(fs(), at("digits"), "0123456789", 1600000000, status);
  ASSERT_OK(status);
  REOPEN();

  int32_t handle = -1;
  // The sixth argument is the start offset, so the first 3 bytes read are "456". Other tests pass
  // -1 to read from the beginning.
  fs().openFile(at("digits"), true, false, false, false, 4, handle, status);
  ASSERT_OK(status);
  TString data;
  bool end = false;
  fs().readFile(handle, 3, data, end, status);
  EXPECT_OK(status);
  EXPECT_EQ(data, "456");
  struct {
    int64_t position;
    const char* expected;
    bool end;
  } seeks[] = {{8, "89", true}, {0, "0123456789", true}, {20, "", true}};
  // Each read asks for 100 bytes and gets fewer, so end is true along with the data. Going back to
  // 0 must work after end was reported, and seeking to 20 in a ten-byte file succeeds and then
  // reads nothing.
  for (auto& seek : seeks) {
    fs().seekFile(handle, seek.position, status);
    EXPECT_OK(status);
    fs().readFile(handle, 100, data, end, status);
    EXPECT_OK(status);
    EXPECT_EQ(data, seek.expected) << "at " << seek.position;
    EXPECT_EQ(end, seek.end) << "at " << seek.position;
  }
  fs().closeFile(handle, false, status);
  EXPECT_OK(status);
}

TEST_P(StorageConformance, ResumedWritesKeepWhatWasThere) {
  if (has(st_writeOnce) || has(st_noSeek)) GTEST_SKIP() << "the storage writes each item once";
  EErrorCode status;
  writeWholeFile(fs(), at("resumed"), "abc", 1600000000, status);
  ASSERT_OK(status);
  int32_t handle = -1;
  // Opens for writing at offset 3, the length of what is there. A storage that emptied the file or
  // wrote from the start could not produce "abcdef".
  fs().openFile(at("resumed"), false, false, true, false, 3, handle, status);
  ASSERT_OK(status);
  fs().writeFile(handle, TString("def"), status);
  EXPECT_OK(status);
  fs().closeFile(handle, false, status);
  EXPECT_OK(status);
  TString bytes;
  readWholeFile(fs(), at("resumed"), bytes, status);
  EXPECT_OK(status);
  EXPECT_EQ(bytes, "abcdef");
}

TEST_P(StorageConformance, ModificationTimesKeepTheirDeclaredPrecision) {
  const int64_t precision = m_storage->mtimePrecision();
  if (precision == 0) GTEST_SKIP() << "the storage keeps no modification times";
  EErrorCode status;
  const int64_t when = 1500000007;
  writeWholeFile(fs(), at("timed"), "x", when, status);
  ASSERT_OK(status);
  // Storages with fs_needsize are not sent a setAttr, so for them the time handed over with the
  // write is the one checked.
  if (!(fs().capabilities() & fs_needsize)) {
    SAttributes set;
    set.attributes["attr_mtime"] = TString("%lli", static_cast<long long>(when));
    fs().setAttr(at("timed"), set, status);
    ASSERT_OK(status);
  }
  REOPEN();
  SNode node;
  bool exists = false;
  fs().statNode(at("timed"), node, exists, status);
  ASSERT_OK(status);
  // Without attributes, and without the time being tied to the write, no particular time can be
  // demanded.
  if (has(st_noAttributes) && !(fs().capabilities() & fs_needsize)) return;
  // The difference must be smaller than the precision: with 1 only 1500000007 passes, with 2 a
  // stored 1500000006 passes too.
  EXPECT_LT(std::llabs(node.mtime - when), precision) << node.mtime;
}

// Several workers at once, each with handles of its own, as the engine runs them.
TEST_P(StorageConformance, SeveralThreadsWithTheirOwnHandles) {
  if (has(st_oneThread)) GTEST_SKIP() << "one thread uses the storage at a time";
  const int kThreads = 4;
  std::vector<std::thread> workers;
  // Sized before the threads start, and each worker writes only its own element, so no lock is
  // needed. The results are read after the joins.
  std::vector<std::string> failures(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    workers.emplace_back([&, t] {
      EErrorCode s;
      const TString path = at(("worker" + std::to_string(t)).c_str());
      // Each worker's content has a different length, so data mixed up between threads does not
      // pass the comparison.
      const TString content = patternBytes(200000 + t);
      writeWholeFile(fs(), path, content, 1600000000, s);
      TString bytes;
      if (s.isSuccess()) readWholeFile(fs(), path, bytes, s);
      if (s.isFailure()) failures[t] = s.m_message.c_str();
      else if (!bytes.equalBytes(content)) failures[t] = "content differs";
      EErrorCode ending;
      // Called by the worker itself, since destroyThread acts on the calling thread. Its status is
      // ignored because a storage may declare that it refuses the call.
      fs().destroyThread(ending);
    });
  }
  for (auto& worker : workers) worker.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], "") << "worker " << t;
}

// Threads that ready their use of the storage ahead (as the engine's workers do when they start) all
// succeed at once, and then work as any other thread.
TEST_P(StorageConformance, ThreadsPreparedAheadWorkAsAnyOther) {
  if (has(st_oneThread)) GTEST_SKIP() << "one thread uses the storage at a time";
  const int kThreads = 3;
  std::vector<std::thread> workers;
  std::vector<std::string> failures(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    workers.emplace_back([&, t] {
      EErrorCode s;
      fs().prepareThread(s);
      if (s.isFailure()) {
        failures[t] = std::string("prepare: ") + s.m_message.c_str();
        return;
      }
      // The status of this second call is what the following steps test, so failing when already
      // prepared fails the worker.
      fs().prepareThread(s);  // ready already: nothing more
      const TString path = at(("prepared" + std::to_string(t)).c_str());
      if (s.isSuccess()) writeWholeFile(fs(), path, "ahead", 1600000000, s);
      TString bytes;
      if (s.isSuccess()) readWholeFile(fs(), path, bytes, s);
      if (s.isFailure()) failures[t] = s.m_message.c_str();
      else if (bytes != "ahead") failures[t] = "content differs";
      EErrorCode ending;
      fs().destroyThread(ending);
    });
  }
  for (auto& worker : workers) worker.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], "") << "worker " << t;
}

// A handle belongs to the thread that opened it: another thread's use is refused and does nothing.
TEST_P(StorageConformance, AnotherThreadsHandleIsRefused) {
  EErrorCode status;
  writeWholeFile(fs(), at("owned"), "hello", 1600000000, status);
  ASSERT_OK(status);
  REOPEN();

  int32_t handle = -1;
  EErrorCode opened;
  TString ownerRead;
  EErrorCode ownerStatus;
  // The two promises fix the order: the owner opens, this thread tries the handle, the owner
  // reads. They also make handle and opened visible here without a lock.
  std::promise<void> ready, checked;
  std::thread owner([&] {
    fs().openFile(at("owned"), true, false, false, false, -1, handle, opened);
    ready.set_value();
    checked.get_future().wait();
    bool end = false;
    if (opened.isSuccess()) {
      fs().readFile(handle, 100, ownerRead, end, ownerStatus);
      EErrorCode closing;
      fs().closeFile(handle, false, closing);
    }
  });
  // From here to the join no ASSERT may be used: returning early would destroy a thread that is
  // still joinable, which terminates the program. That is why opened is asserted only after the
  // join.
  ready.get_future().wait();
  if (opened.isSuccess()) {
    TString data;
    bool end = false;
    fs().readFile(handle, 100, data, end, status);
    EXPECT_EQ(status.m_level, 2);
    EXPECT_TRUE(status.m_message.find("was opened by another thread") >= 0) << status.m_message.c_str();
    fs().closeFile(handle, false, status);
    EXPECT_EQ(status.m_level, 2);
    EXPECT_TRUE(status.m_message.find("was opened by another thread") >= 0) << status.m_message.c_str();
  }
  // Set even when the open failed, because the owner waits for it either way and the join would
  // otherwise hang.
  checked.set_value();
  owner.join();
  ASSERT_OK(opened);
  EXPECT_OK(ownerStatus);
  // Getting the whole "hello" shows that the refused read did not move the position and the
  // refused close did not close the file.
  EXPECT_EQ(ownerRead, "hello");
}

// What the storage states about `destroyThread` holds: refused where it says so, else it closes the
// calling thread's handles.
TEST_P(StorageConformance, DestroyThreadDoesWhatTheStorageStates) {
  EErrorCode status;
  writeWholeFile(fs(), at("left"), "x", 1600000000, status);
  ASSERT_OK(status);
  REOPEN();
  int32_t handle = -1;
  fs().openFile(at("left"), true, false, false, false, -1, handle, status);
  ASSERT_OK(status);
  fs().destroyThread(status);
  if (has(st_noDestroyThread)) {
    EXPECT_EQ(status.m_level, 2);
    // After a refusal the handle must still be usable, so closing it has to succeed.
    fs().closeFile(handle, false, status);
    EXPECT_OK(status);
    return;
  }
  EXPECT_OK(status);
  TString data;
  bool end = false;
  // The handle was closed along with the thread's use of the storage, so reading from it must give
  // level 2, the level also expected for another thread's handle.
  fs().readFile(handle, 1, data, end, status);
  EXPECT_EQ(status.m_level, 2) << "the handle outlived destroyThread";
}
