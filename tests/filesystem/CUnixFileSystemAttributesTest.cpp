/*
 * Checks how a Unix file system reads a node's attributes into a record of text values and applies
 * such a record to a node. The tests make real files, folders and links, go through getAttr,
 * getRights, statNodeRights or setAttr, and compare the outcome with what the system's own calls
 * and tools report. What a test can check depends on the machine: access control lists, file flags
 * and acting as another user need support or root, and several tests skip or leave out a part
 * without it.
 */
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>

#include <algorithm>
#include <atomic>
#include <vector>
#include <string>
#include <thread>

#include "tests/filesystem/UnixFixture.h"
#include "tests/support/NobodyThread.h"
#include "tests/support/SystemTools.h"

using platform::UF_COMPRESSED;
using platform::UF_IMMUTABLE;

namespace {

// Takes the bytes by length, so values with a NUL inside, such as link targets and binary
// attributes, are compared whole; a plain C string would end at the first NUL.
std::string text(const TString& value) { return std::string(value.data(), static_cast<size_t>(value.length())); }

// A missing key gives a marker text, so a failed comparison prints it instead of the test reading
// through a null pointer.
std::string value(const SAttributes& a, const char* key) {
  const TString* v = a.attributes.lookup(key);
  return v ? text(*v) : "<absent>";
}

// The ACL of an item as the system's own tool prints it, numeric ids, without comments.
std::string getfacl(const std::string& path) {
  std::string out;
  if (!testsupport::runToolOutput({"getfacl", "-n", "-c", "-p", path}, out)) return "<getfacl failed>";
  return out;
}

// False also when the file system keeps no lists, which a test can use to skip itself.
bool setfacl(const std::vector<std::string>& arguments) {
  std::vector<std::string> all = {"setfacl"};
  all.insert(all.end(), arguments.begin(), arguments.end());
  std::string ignored;
  return testsupport::runToolOutput(all, ignored);
}

// The device text every device number of the layer has: the low 32 bits, signed.
std::string deviceText(dev_t device) { return std::to_string(static_cast<int32_t>(static_cast<uint32_t>(device))); }

}  // namespace

class UnixAttributes : public UnixFileSystemTest {
 protected:
  // Reads into an empty record and expects success, so tests of failing paths or of records filled
  // beforehand call getAttr themselves.
  SAttributes get(const std::string& name) {
    SAttributes a;
    EErrorCode status;
    fs.getAttr(p(name), a, status);
    EXPECT_EQ(status.m_level, 0) << status.m_message.c_str();
    return a;
  }
  // Hands the status back unchecked, since callers use it for refusals as well as for successes.
  EErrorCode set(const std::string& name, const SAttributes& a) {
    EErrorCode status;
    fs.setAttr(p(name), a, status);
    return status;
  }
  // Uses lstat, so for a link it describes the link and not its target.
  struct stat lst(const std::string& name) {
    struct stat st = {};
    EXPECT_EQ(lstat(s(name).c_str(), &st), 0) << name;
    return st;
  }
};

TEST_F(UnixAttributes, NodeKeysOfFilesFoldersAndLinks) {
  write("file", "12345");
  chmod(s("file").c_str(), 0644);
  makeFolder("folder");
  chmod(s("folder").c_str(), 0755);
  link("abc", "link");

  struct {
    const char* name;
    // The whole mode in decimal, type bits included: a file with 0644 is 32768 + 420 = 33188, a
    // folder with 0755 is 16384 + 493 = 16877, and a link with 0777 is 40960 + 511 = 41471.
    const char* mode;
    // Only a file has a size here. The link gets 0 although lstat gives the length of its target,
    // 3 for "abc".
    const char* size;
  } cases[] = {{"file", "33188", "5"}, {"folder", "16877", "0"}, {"link", "41471", "0"}};
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    SAttributes a = get(c.name);
    const struct stat st = lst(c.name);
    EXPECT_EQ(value(a, "attr_mode"), c.mode);
    EXPECT_EQ(value(a, "attr_size"), c.size);
    EXPECT_EQ(value(a, "attr_owner"), std::to_string(st.st_uid));
    EXPECT_EQ(value(a, "attr_group"), std::to_string(st.st_gid));
    EXPECT_EQ(value(a, "attr_mtime"), std::to_string(st.st_mtim.tv_sec));
    EXPECT_EQ(value(a, "attr_stflags"), "0");
    EXPECT_EQ(value(a, "attr_stdev"), deviceText(st.st_dev));
    EXPECT_FALSE(a.attributes.contains("attr_acl"));

    // A birth time where the file system keeps one.
    struct statx x;
    // struct stat has no birth time on Linux, so statx is asked, and its mask tells whether the
    // file system supplied one. If not, the key has to be absent rather than zero.
    ASSERT_EQ(statx(AT_FDCWD, s(c.name).c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME, &x), 0);
    if (x.stx_mask & STATX_BTIME)
      EXPECT_EQ(value(a, "attr_btime"), std::to_string(x.stx_btime.tv_sec));
    else
      EXPECT_FALSE(a.attributes.contains("attr_btime"));
  }

  // The link's target counts a closing NUL; only links have one.
  SAttributes a = get("link");
  const TString* target = a.attributes.lookup("attr_linktarget");
  ASSERT_NE(target, nullptr);
  EXPECT_EQ(target->length(), 4);
  // The explicit length keeps the closing NUL in the expected text: 3 characters and the NUL make
  // 4.
  EXPECT_EQ(text(*target), std::string("abc\0", 4));
  EXPECT_FALSE(get("file").attributes.contains("attr_linktarget"));

  // The device agrees with statNode's.
  SNode node;
  bool exists = false;
  EErrorCode status;
  fs.statNode(p("file"), node, exists, status);
  EXPECT_EQ(value(get("file"), "attr_stdev"), std::to_string(node.device));
}

// The rights alone are getAttr's rights keys, with nothing else read: no extended attribute, no size.
TEST_F(UnixAttributes, RightsAreTheRecordsRightsKeysAlone) {
  write("file", "12345");
  chmod(s("file").c_str(), 0600);
  // Gives the file an extended attribute that getRights must leave out. A file system without user
  // attributes is accepted too, because the check below then holds anyway.
  ASSERT_EQ(lsetxattr(s("file").c_str(), "user.note", "v", 1, 0) == 0 || errno == ENOTSUP, true);
  makeFolder("folder");
  link("file", "link");
  for (const char* name : {"file", "folder", "link"}) {
    SCOPED_TRACE(name);
    const SAttributes whole = get(name);
    SAttributes rights;
    EErrorCode status;
    fs.getRights(p(name), rights, status);
    ASSERT_EQ(status.m_level, 0) << status.m_message.c_str();
    EXPECT_TRUE(rights.extendedAttributes.isEmpty());
    std::vector<std::string> keys;
    for (const auto& entry : rights.attributes) {
      keys.push_back(entry.m_key.c_str());
      // Each value must equal the one getAttr gave for the same node, so the two ways of reading
      // cannot drift apart.
      EXPECT_EQ(text(entry.m_value), text(*whole.attributes.lookup(entry.m_key))) << entry.m_key.c_str();
    }
    std::sort(keys.begin(), keys.end());
    std::vector<std::string> expected = {"attr_group", "attr_mode", "attr_owner"};
    // The keys are sorted, and attr_linktarget comes between attr_group and attr_mode, hence the
    // second position.
    if (std::string(name) == "link") expected.insert(expected.begin() + 1, "attr_linktarget");
    EXPECT_EQ(keys, expected);
  }
  SAttributes none;
  EErrorCode status;
  fs.getRights(p("missing"), none, status);
  // The message names getAttr although getRights was called; both report a failed lstat with the
  // same words.
  EXPECT_EQ(status.m_message, sys("cannot getAttr(lstat) file " + s("missing"), ENOENT).c_str());
  EXPECT_EQ(none.attributes.count(), 0u);
}

// One status look with the rights gives what statNode and getRights give apart; nothing there (or no
// node) leaves the rights as they were.
TEST_F(UnixAttributes, StatusLookWithRightsIsStatNodeAndGetRightsInOne) {
  write("file", "12345");
  chmod(s("file").c_str(), 0640);
  makeFolder("folder");
  link("file", "link");
  // A named pipe is neither file, folder nor link, so the status look treats it as not there,
  // though lstat would find it.
  ASSERT_EQ(mkfifo(s("fifo").c_str(), 0600), 0);
  struct SCase {
    const char* name;
    bool exists;
    bool rights;
  };
  for (const SCase& c : {SCase{"file", true, true}, SCase{"folder", true, true}, SCase{"link", true, true},
                         SCase{"fifo", false, false}, SCase{"missing", false, false}}) {
    SCOPED_TRACE(c.name);
    SNode alone;
    bool aloneExists = false;
    EErrorCode status;
    fs.statNode(p(c.name), alone, aloneExists, status);
    ASSERT_EQ(status.m_level, 0) << status.m_message.c_str();
    SNode node;
    // Starts as the opposite of the expected answer, so the check below proves that the call wrote
    // it.
    bool exists = !c.exists;
    SAttributes rights;
    fs.statNodeRights(p(c.name), node, exists, rights, status);
    ASSERT_EQ(status.m_level, 0) << status.m_message.c_str();
    EXPECT_EQ(exists, c.exists);
    EXPECT_EQ(exists, aloneExists);
    EXPECT_EQ(node.type, alone.type);
    EXPECT_EQ(node.size, alone.size);
    EXPECT_EQ(node.mtime, alone.mtime);
    EXPECT_EQ(node.device, alone.device);
    if (!c.rights) {
      EXPECT_EQ(rights.attributes.count(), 0u);
      // Nothing is left to compare, and getRights fails for a missing path, so the separate
      // reading is skipped.
      continue;
    }
    SAttributes apart;
    fs.getRights(p(c.name), apart, status);
    ASSERT_EQ(status.m_level, 0) << status.m_message.c_str();
    // Equal counts together with a successful lookup of each key below make the two records the
    // same; the lookups alone would miss an extra key.
    ASSERT_EQ(rights.attributes.count(), apart.attributes.count());
    for (const auto& entry : apart.attributes) {
      const TString* got = rights.attributes.lookup(entry.m_key);
      ASSERT_NE(got, nullptr) << entry.m_key.c_str();
      EXPECT_EQ(text(*got), text(entry.m_value)) << entry.m_key.c_str();
    }
  }
}

TEST_F(UnixAttributes, KeysAlreadyInTheRecordStayAndAMissingPathFails) {
  write("file", "x");
  SAttributes a;
  // A plain file has no link target, so this value could only vanish if getAttr cleared the record
  // first. It adds its keys and leaves the others in place.
  a.attributes["attr_linktarget"] = "kept";
  a.attributes["custom"] = "1";
  a.extendedAttributes["user.elsewhere"] = "v";
  EErrorCode status;
  fs.getAttr(p("file"), a, status);
  EXPECT_EQ(status.m_level, 0);
  EXPECT_EQ(value(a, "attr_linktarget"), "kept");
  EXPECT_EQ(value(a, "custom"), "1");
  EXPECT_TRUE(a.extendedAttributes.contains("user.elsewhere"));
  EXPECT_EQ(value(a, "attr_size"), "1");

  SAttributes untouched;
  untouched.attributes["attr_mode"] = "1";
  fs.getAttr(p("missing"), untouched, status);
  EXPECT_EQ(status.m_message, sys("cannot getAttr(lstat) file " + s("missing"), ENOENT).c_str());
  // A failed call leaves the caller's record as it was, with neither new keys nor changed values.
  EXPECT_EQ(untouched.attributes.count(), 1u);
  EXPECT_EQ(value(untouched, "attr_mode"), "1");
}

TEST_F(UnixAttributes, AccessControlListsAsNumericText) {
  write("file", "x");
  chmod(s("file").c_str(), 0644);
  // With nothing beyond owner, group and other, the list would say no more than the mode does, so
  // no key is written.
  EXPECT_FALSE(get("file").attributes.contains("attr_acl"));

  if (!setfacl({"-m", "u:65534:r", s("file")})) GTEST_SKIP() << "the temporary folder keeps no ACLs";
  SAttributes a = get("file");
  // The mask line was not asked for: setfacl adds it once a named user is present, as the union of
  // the group's and the named user's rights, here r-- and r--.
  EXPECT_EQ(value(a, "attr_acl"), "user::rw-\nuser:65534:r--\ngroup::r--\nmask::r--\nother::r--");
  // The list travels as text, not a second time as its raw attribute.
  EXPECT_EQ(a.extendedAttributes.count(), 0u);

  // A folder's default list follows, each line marked.
  makeFolder("folder");
  chmod(s("folder").c_str(), 0755);
  // Changes the default list alone. The folder's own list keeps its three entries from mode 0755,
  // so the text begins without a mask while the default part has one.
  ASSERT_TRUE(setfacl({"-d", "-m", "u:65534:rx", s("folder")}));
  SAttributes f = get("folder");
  EXPECT_EQ(value(f, "attr_acl"),
            "user::rwx\ngroup::r-x\nother::r-x\n"
            "default:user::rwx\ndefault:user:65534:r-x\ndefault:group::r-x\ndefault:mask::r-x\ndefault:other::r-x");

  // Applied to other items, both come out as the system's tool sees them on the originals.
  write("copy", "y");
  makeFolder("copyFolder");
  SAttributes onlyAcl, folderAcl;
  // A record with the list as its single key, so the match with the original cannot come from a
  // copied mode.
  onlyAcl.attributes["attr_acl"] = a.attributes["attr_acl"];
  folderAcl.attributes["attr_acl"] = f.attributes["attr_acl"];
  EXPECT_EQ(set("copy", onlyAcl).m_level, 0);
  EXPECT_EQ(set("copyFolder", folderAcl).m_level, 0);
  EXPECT_EQ(getfacl(s("copy")), getfacl(s("file")));
  EXPECT_EQ(getfacl(s("copyFolder")), getfacl(s("folder")));

  // A folder's text without default lines takes its default list away.
  SAttributes plain;
  plain.attributes["attr_acl"] = "user::rwx\ngroup::r-x\nother::r-x";
  EXPECT_EQ(set("copyFolder", plain).m_level, 0);
  // Only the three basic entries remain, which the mode expresses fully, so the key disappears
  // altogether.
  EXPECT_FALSE(get("copyFolder").attributes.contains("attr_acl"));

  // Links carry none, and a text that is no list changes nothing.
  link("file", "link");
  EXPECT_FALSE(get("link").attributes.contains("attr_acl"));
  EXPECT_EQ(set("link", onlyAcl).m_level, 0);
  SAttributes bad;
  bad.attributes["attr_acl"] = "user::rw-\nnonsense";
  EErrorCode status = set("copy", bad);
  EXPECT_EQ(status.m_message, sys("cannot set acl acl_from_text to " + s("copy") + " and mode 256", EINVAL).c_str());
  // The first line of the bad text is valid, yet nothing of it was applied: the copy still has the
  // list it got earlier.
  EXPECT_EQ(getfacl(s("copy")), getfacl(s("file")));
}

TEST_F(UnixAttributes, ExtendedAttributesRoundTripByteExact) {
  write("source", "x");
  write("target", "y");
  // The length of 9 has to be given, because the text starts with a NUL and would otherwise come
  // out empty.
  const std::string binary("\0\x01\xff\0zero\0", 9);
  const std::string large(3000, '\xAA');  // one block of ext4 holds all of them
  SAttributes record;
  record.extendedAttributes["user.binary"] = TString::fromBytes(binary.data(), static_cast<int32_t>(binary.size()));
  record.extendedAttributes["user.large"] = TString::fromBytes(large.data(), static_cast<int32_t>(large.size()));
  // An attribute with an empty value is still present, so it must come back as a key and not be
  // dropped.
  record.extendedAttributes["user.empty"] = "";
  record.extendedAttributes["user.text"] = "hello";
  EErrorCode written = set("source", record);
  ASSERT_EQ(written.m_level, 0) << written.m_message.c_str();

  // The system's own tool reads what was written.
  std::string shown;
  ASSERT_TRUE(testsupport::runToolOutput({"getfattr", "--only-values", "-n", "user.binary", s("source")}, shown));
  // --only-values prints the raw bytes without a name or line break, so they can be compared
  // directly.
  EXPECT_EQ(shown, binary);

  SAttributes read = get("source");
  EXPECT_EQ(read.extendedAttributes.count(), 4u);
  for (const auto& entry : record.extendedAttributes) {
    const TString* got = read.extendedAttributes.lookup(entry.m_key.c_str());
    ASSERT_NE(got, nullptr) << entry.m_key.c_str();
    EXPECT_EQ(text(*got), text(entry.m_value)) << entry.m_key.c_str();
  }

  // Onto another node and back again; attributes absent from the record stay.
  ASSERT_EQ(lsetxattr(s("target").c_str(), "user.own", "o", 1, 0), 0);
  ASSERT_EQ(set("target", read).m_level, 0);
  SAttributes copied = get("target");
  // Four attributes from the record and the target's own user.own make five: setAttr adds and
  // replaces but does not remove.
  EXPECT_EQ(copied.extendedAttributes.count(), 5u);
  EXPECT_EQ(text(copied.extendedAttributes["user.binary"]), binary);
  EXPECT_EQ(text(copied.extendedAttributes["user.large"]), large);
  EXPECT_EQ(text(copied.extendedAttributes["user.own"]), "o");

  // A name without a namespace is refused by this system.
  SAttributes plain;
  plain.extendedAttributes["plain"] = "v";
  // Linux wants a prefix such as "user." in the name and answers EOPNOTSUPP without one; the
  // failure names the attribute and the node.
  EXPECT_EQ(set("target", plain).m_message, sys("cannot set attribute plain for " + s("target"), EOPNOTSUPP).c_str());
}

// Provokes a race: getAttr lists the names first and reads the values afterwards, while a second
// thread keeps adding and removing one of them. The lost attribute must be skipped without failing
// the call, and the warning must come once for each file system object.
TEST_F(UnixAttributes, AnAttributeThatDisappearsIsSkippedAndWarnedOncePerObject) {
  write("f", "x");
  ASSERT_EQ(lsetxattr(s("f").c_str(), "user.keep", "k", 1, 0), 0);
  std::atomic<bool> stop{false};
  std::thread toggler([&] {
    const std::string path = s("f");
    while (!stop.load()) {
      lsetxattr(path.c_str(), "user.gone", "v", 1, 0);
      lremovexattr(path.c_str(), "user.gone");
    }
  });

  const std::string warning = "list attributes " + s("f") +
                              " show user.gone attribute is present, but it is impossible to get it  (" +
                              strerror(ENODATA) + " (error " + std::to_string(ENODATA) + ")), ignore future error";
  // Calls until one meets the race; a call may also fail when the name list changes size between
  // asking for its size and reading it, which is not what this test is about.
  auto callUntilWarned = [&](CUnixFileSystem& object, testsupport::CRecordingFeedback& heard, int& calls) {
    for (calls = 1; calls <= 200000; ++calls) {
      SAttributes a;
      EErrorCode status;
      object.getAttr(p("f"), a, status);
      // Results are judged only for the call that brought the warning, because other calls may
      // fail for the reason given above.
      if (heard.messages().empty()) continue;
      EXPECT_EQ(status.m_level, 0) << status.m_message.c_str();
      EXPECT_TRUE(a.extendedAttributes.contains("user.keep"));
      EXPECT_FALSE(a.extendedAttributes.contains("user.gone"));
      return true;
    }
    return false;
  };
  int calls = 0;
  const bool warned = callUntilWarned(fs, feedback, calls);
  // A second object warns for itself; the first, called as often again, stays silent.
  CUnixFileSystem other;
  testsupport::CRecordingFeedback otherFeedback;
  other.setup(CStorageLocation(folder.path().c_str()), "", "");
  other.setFeedback(&otherFeedback);
  int otherCalls = 0;
  const bool otherWarned = warned && callUntilWarned(other, otherFeedback, otherCalls);
  // Repeats the reading on the first object as often as both searches took together, so a second
  // warning had a fair chance to appear before its absence is checked.
  for (int i = 0; i < otherCalls + calls; ++i) {
    SAttributes a;
    EErrorCode status;
    fs.getAttr(p("f"), a, status);
  }
  // The thread is stopped and joined before the first ASSERT. A failed ASSERT returns from the
  // test at once, and destroying a thread that is still joinable would end the whole process.
  stop = true;
  toggler.join();

  ASSERT_TRUE(warned) << "no call met the attribute between listing and reading it";
  ASSERT_EQ(feedback.messages().size(), 1u);
  EXPECT_EQ(feedback.messages()[0].first, 0);
  EXPECT_EQ(feedback.messages()[0].second, warning);
  EXPECT_TRUE(otherWarned);
  EXPECT_EQ(otherFeedback.messages().size(), 1u);
}

TEST_F(UnixAttributes, AVolumeThatRefusesAttributesHasNone) {
  // Some folders of the kernel's own file systems refuse attribute listings outright.
  const char* candidates[] = {"/sys/kernel/debug", "/sys/kernel/tracing", "/sys/fs/bpf", "/sys/fs/pstore",
                              "/sys/kernel/security"};
  const char* refusing = nullptr;
  for (const char* c : candidates) {
    // A size of 0 asks for the length of the list without reading it, so a negative answer means
    // that the listing itself is refused.
    if (llistxattr(c, nullptr, 0) < 0 && (errno == EOPNOTSUPP || errno == EPERM)) {
      refusing = c;
      break;
    }
  }
  if (!refusing) GTEST_SKIP() << "no folder on this machine refuses listing its extended attributes";
  SAttributes a;
  EErrorCode status;
  fs.getAttr(refusing, a, status);
  EXPECT_EQ(status.m_level, 0) << status.m_message.c_str();
  EXPECT_EQ(a.extendedAttributes.count(), 0u);
  // Folder modes start at 16384 in decimal; with rights of 0700, for example, the value is 16384 +
  // 448 = 16832.
  EXPECT_EQ(value(a, "attr_mode").substr(0, 2), "16");  // a folder
}

TEST_F(UnixAttributes, SetAttrAppliesTheRecordWithTheFlagsLast) {
  write("f", "x");
  chmod(s("f").c_str(), 0644);
  const struct stat before = lst("f");
  SAttributes record;
  record.attributes["attr_mode"] = "33152";  // 0600
  record.attributes["attr_owner"] = std::to_string(before.st_uid).c_str();
  record.attributes["attr_group"] = std::to_string(before.st_gid).c_str();
  record.attributes["attr_mtime"] = "1000000000";
  record.attributes["attr_btime"] = "5";
  record.attributes["attr_size"] = "999";  // never applied
  record.attributes["attr_unknown"] = "x";
  record.extendedAttributes["user.a"] = "1";
  // Tries out whether flags can be set here, which needs root and a file system that keeps them.
  // The lock is taken off again at once, so that setAttr starts from an unlocked file.
  const bool flags = geteuid() == 0 && platform::setFileFlags(s("f").c_str(), UF_IMMUTABLE) == 0;
  if (flags) {
    platform::setFileFlags(s("f").c_str(), 0);
    // Immutable and compressed: the lock comes last, so everything before it still applies, and the
    // compressed flag is never set.
    record.attributes["attr_stflags"] = std::to_string(UF_IMMUTABLE | UF_COMPRESSED).c_str();
  }
  EErrorCode status = set("f", record);
  ASSERT_EQ(status.m_level, 0) << status.m_message.c_str();
  const struct stat after = lst("f");
  EXPECT_EQ(after.st_mode & 07777, 0600u);
  EXPECT_EQ(after.st_mtim.tv_sec, 1000000000);
  // The record has no access time; setAttr gives the node its modification time for both.
  EXPECT_EQ(after.st_atim.tv_sec, 1000000000);
  EXPECT_EQ(after.st_size, 1);
  char got[4] = {};
  EXPECT_EQ(lgetxattr(s("f").c_str(), "user.a", got, sizeof got), 1);
  if (flags) {
    EXPECT_EQ(flagsOf(s("f")), UF_IMMUTABLE);
    const std::string letters = testsupport::lsattrLetters(s("f"));
    EXPECT_NE(letters.find('i'), std::string::npos) << letters;
    // The letter c would mean compressed. It must be missing even though the record asked for that
    // flag.
    EXPECT_EQ(letters.find('c'), std::string::npos) << letters;
  }

  // A birth time alone changes nothing else, and so does an empty record.
  SAttributes born;
  born.attributes["attr_btime"] = "12345";
  EXPECT_EQ(set("f", born).m_level, 0);
  EXPECT_EQ(set("f", SAttributes()).m_level, 0);
  // Had either call set the times anew, the modification time would no longer be the old one.
  EXPECT_EQ(lst("f").st_mtim.tv_sec, 1000000000);

  // The missing node.
  EXPECT_EQ(set("missing", record).m_message, sys("cannot setAttr(lstat) file " + s("missing"), ENOENT).c_str());
}

TEST_F(UnixAttributes, SetAttrOnALinkChangesTheLinkItself) {
  write("target", "x");
  chmod(s("target").c_str(), 0644);
  link("target", "link");
  SAttributes record;
  record.attributes["attr_mode"] = "33261";  // 0755: links have no mode of their own here
  record.attributes["attr_mtime"] = "1234567890";
  // Flags of 0 on a link must be accepted quietly and not turn into an error.
  record.attributes["attr_stflags"] = "0";
  EErrorCode status = set("link", record);
  EXPECT_EQ(status.m_level, 0) << status.m_message.c_str();
  EXPECT_EQ(lst("link").st_mtim.tv_sec, 1234567890);
  EXPECT_EQ(lst("target").st_mode & 07777, 0644u);
  // Had the call followed the link, the target would now carry the link's time and the mode 0755.
  EXPECT_NE(lst("target").st_mtim.tv_sec, 1234567890);
}

TEST_F(UnixAttributes, EqualOwnerAndGroupNeedNoPrivileges) {
  write("f", "x");
  const struct stat st = lst("f");
  // The two records differ in the owner alone, so the refusal of the second can only come from the
  // change of owner.
  SAttributes same, other;
  same.attributes["attr_owner"] = std::to_string(st.st_uid).c_str();
  same.attributes["attr_group"] = std::to_string(st.st_gid).c_str();
  other.attributes["attr_owner"] = "65534";
  other.attributes["attr_group"] = std::to_string(st.st_gid).c_str();
  EErrorCode sameStatus, otherStatus;
  // As nobody, the first call can succeed only if setAttr leaves out a change of owner that would
  // change nothing; the second really needs it and gets EPERM. The statuses are checked
  // afterwards, once it is known that the switch of user worked.
  const bool ran = testsupport::runAsNobody([&] {
    fs.setAttr(p("f"), same, sameStatus);
    fs.setAttr(p("f"), other, otherStatus);
  });
  if (!ran) GTEST_SKIP() << "acting as nobody needs root";
  EXPECT_EQ(sameStatus.m_level, 0) << sameStatus.m_message.c_str();
  EXPECT_EQ(otherStatus.m_message, sys("cannot set file owner and group id for " + s("f"), EPERM).c_str());
  EXPECT_TRUE(otherStatus.m_bAccessDenied);

  // Owner alone is not applied; root applies both, and "-2" stands for 4294967294.
  SAttributes ownerOnly;
  // Owner and group are applied as a pair, so with the group missing the owner stays as it was and
  // the call still succeeds.
  ownerOnly.attributes["attr_owner"] = "65534";
  EXPECT_EQ(set("f", ownerOnly).m_level, 0);
  EXPECT_EQ(lst("f").st_uid, st.st_uid);
  SAttributes both;
  // Ids are written as signed 32-bit numbers: 4294967294 is 2^32 - 2 and so becomes "-2". It has
  // to read back in the same form, as the last check shows.
  both.attributes["attr_owner"] = "-2";
  both.attributes["attr_group"] = "65534";
  EXPECT_EQ(set("f", both).m_level, 0);
  EXPECT_EQ(lst("f").st_uid, 4294967294u);
  EXPECT_EQ(lst("f").st_gid, 65534u);
  EXPECT_EQ(value(get("f"), "attr_owner"), "-2");
}

TEST_F(UnixAttributes, AnImmutableNodeIsUnlockedForTheChangeAndLockedAgain) {
  write("f", "x");
  chmod(s("f").c_str(), 0644);
  REQUIRE_FLAG_SUPPORT(s("f"));
  struct {
    // The three rounds cover a record that says nothing about flags, one that holds the lock and
    // one that asks for no flags.
    const char* flags;  // "attr_stflags" of the record, or null
  } cases[] = {{nullptr}, {"2"}, {"0"}};
  // Alternates so that each round really changes something: 0644 to 0600, then 0640, then 0600
  // again. With a fixed mode the later rounds would pass even if setAttr did nothing.
  int mode = 0600;
  for (auto& c : cases) {
    SCOPED_TRACE(c.flags ? c.flags : "no flags");
    ASSERT_TRUE(testsupport::runTool({"chattr", "+i", s("f")}));
    // The system refuses the change as long as the lock is on.
    ASSERT_NE(chmod(s("f").c_str(), 0600), 0);
    EXPECT_EQ(errno, EPERM);

    SAttributes record;
    // Type bits and rights together, as getAttr writes them: for 0600 that is 32768 + 384 = 33152.
    record.attributes["attr_mode"] = std::to_string(S_IFREG | mode).c_str();
    record.extendedAttributes["user.x"] = "1";
    if (c.flags) record.attributes["attr_stflags"] = c.flags;
    EErrorCode status = set("f", record);
    EXPECT_EQ(status.m_level, 0) << status.m_message.c_str();
    EXPECT_EQ(lst("f").st_mode & 07777, static_cast<unsigned>(mode));
    // Back on whether the record held the lock or not: a lock lifted for the change is restored.
    EXPECT_NE(testsupport::lsattrLetters(s("f")).find('i'), std::string::npos);
    mode = mode == 0600 ? 0640 : 0600;
  }
}

// Turns off four abilities in a derived class and applies a record that uses them. The parts left
// out must not count as failures, so the call succeeds and the node stays as it was.
TEST_F(UnixAttributes, AbilitiesLeaveOutWhatTheyExclude) {
  class CRestricted : public CUnixFileSystem {
   public:
    // The abilities are a member that a derived class can reach, and they are set in the
    // constructor so that they hold before setup and the first call.
    CRestricted() {
      m_abilities.times = false;
      m_abilities.ownership = false;
      m_abilities.extendedAttributes = false;
      m_abilities.bsdFlags = false;
    }
  } restricted;
  restricted.setup(CStorageLocation(folder.path().c_str()), "", "");
  write("f", "x");
  chmod(s("f").c_str(), 0644);
  const struct stat before = lst("f");
  SAttributes record;
  record.attributes["attr_mode"] = "33152";
  record.attributes["attr_owner"] = "65534";
  record.attributes["attr_group"] = "65534";
  record.attributes["attr_mtime"] = "1000000000";
  record.attributes["attr_stflags"] = "2";
  record.extendedAttributes["user.a"] = "1";
  EErrorCode status;
  restricted.setAttr(p("f"), record, status);
  EXPECT_EQ(status.m_level, 0) << status.m_message.c_str();
  const struct stat after = lst("f");
  // The record asks for 0600, but with these abilities off the mode is not applied either and
  // stays 0644.
  EXPECT_EQ(after.st_mode, before.st_mode);
  EXPECT_EQ(after.st_uid, before.st_uid);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(flagsOf(s("f")), 0u);
  // With a size of 0 the call only asks for the value's length; a negative answer means the
  // attribute was not written.
  EXPECT_LT(lgetxattr(s("f").c_str(), "user.a", nullptr, 0), 0);
}
