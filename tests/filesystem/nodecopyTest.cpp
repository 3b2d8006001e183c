/*
 * Tests copying single nodes and whole folder trees between two file systems. Most tests run from
 * `from` to `to`, which record their calls as event texts and can be made to fail through a hook,
 * so both the result on disk and the order of calls can be checked. The copy helper passes the
 * options to copyNodeBetween and keeps the byte count in `done`; the tree tests call
 * copyFolderBetween directly. Event lists keep growing until cleared, so a test clears them before
 * a copy whose calls it counts.
 */
#include "filesystem/nodecopy.h"

#include "filesystem/filecopy.h"

#include <dirent.h>
#include <fcntl.h>

#include <algorithm>
#include <map>

#include "platform/fileflags.h"
#include "tests/filesystem/CopyFixture.h"

namespace {

// Every item below `root` (relative path → "file:<bytes>", "folder" or "link:<target>").
void describeTree(const std::string& root, const std::string& relative, std::map<std::string, std::string>& out) {
  DIR* folder = opendir((root + relative).c_str());
  // The ASSERT macros return from the function they stand in, which must therefore be void. That
  // is why the result goes out through a map reference.
  ASSERT_NE(folder, nullptr) << root + relative;
  while (dirent* entry = readdir(folder)) {
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    std::string path = relative + "/" + name;
    struct stat st;
    // lstat describes the link itself. With stat, a dangling link would fail here and a link to a
    // folder would be walked as if it were one.
    ASSERT_EQ(lstat((root + path).c_str(), &st), 0);
    if (S_ISDIR(st.st_mode)) {
      out[path] = "folder";
      describeTree(root, path, out);
    } else if (S_ISLNK(st.st_mode)) {
      char target[256] = {};
      // readlink adds no terminating zero, so the text is built from the returned length; a
      // failure (-1) gives an empty target.
      ssize_t n = readlink((root + path).c_str(), target, sizeof(target) - 1);
      out[path] = "link:" + std::string(target, n > 0 ? static_cast<size_t>(n) : 0);
    } else {
      std::string bytes;
      testsupport::readFileBytes(root + path, bytes);
      out[path] = "file:" + bytes;
    }
  }
  closedir(folder);
}

}  // namespace

// Fixture for copying one node by relative names. Optional records are passed as pointers, and
// null means that the caller hands none in.
class NodeCopy : public CopyTest {
 protected:
  void SetUp() override {
    CopyTest::SetUp();
    // Node attributes are kept in memory: the tests here are about which records go where.
    from.keepAttributesInMemory();
    to.keepAttributesInMemory();
  }
  void copy(const std::string& source, const std::string& destination, int32_t flags, EErrorCode& status,
            const SNode* node = nullptr, SAttributes* out = nullptr, const SAttributes* in = nullptr,
            const SEncryptionParams* encryption = nullptr) {
    // A new progress amount for each call keeps one copy's remainder out of the next one.
    int64_t amount = kCopyProgressBytes;
    // Preset to a value no copy reports, so a test that reads `done` sees what this copy wrote and
    // not the count of an earlier one.
    done = -1;
    copyNodeBetween(&from, &to, p(source), p(destination),
                    {.m_node = node,
                     .m_progressAmount = &amount,
                     .m_attributesOut = out,
                     .m_attributesIn = in,
                     .m_bytesDone = &done,
                     .m_encryption = encryption,
                     .m_flags = flags,
                     .m_calculator = &calculator,
                     .m_feedback = &feedback},
                    status);
  }
  int64_t done = 0;
};

TEST_F(NodeCopy, LinkTargetFromAttributes) {
  map<TString, TString> attributes;
  // Without an "attr_linktarget" entry the answer is an empty text, not a failure.
  EXPECT_EQ(linkTargetWithAttributes(attributes), "");
  attributes["attr_linktarget"] = "../there";
  EXPECT_EQ(linkTargetWithAttributes(attributes), "../there");
}

TEST_F(NodeCopy, LinksAreCopiedSkippedOrTakenFromTheRecord) {
  // The target does not exist, so a copy that followed the link instead of reading it would fail.
  ASSERT_EQ(symlink("target/of/link", s("link").c_str()), 0);
  EErrorCode status;

  // Flag 0x1: nothing created, 0x80 counted, no attributes written.
  SAttributes out;
  copy("link", "skipped", kCopyNodeSkipLinks, status, nullptr, &out);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  EXPECT_FALSE(exists("skipped"));
  EXPECT_EQ(done, 0x80);
  EXPECT_EQ(feedback.amounts(), std::vector<int64_t>{0x80});
  EXPECT_TRUE(to.events("setAttr").empty());
  EXPECT_TRUE(to.events("createLink").empty());

  // Read from the source.
  copy("link", "copied", 0, status, nullptr, &out);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  // The zero-filled buffer ends the 14 characters that readlink stores without a terminator, which
  // EXPECT_STREQ relies on.
  char target[64] = {};
  ASSERT_GT(readlink(s("copied").c_str(), target, sizeof(target)), 0);
  EXPECT_STREQ(target, "target/of/link");
  EXPECT_EQ(done, 0x80);

  // From the record handed in, without asking the source; no "attr_linkoptions" gives options 0.
  from.clearEvents();
  SAttributes in;
  in.attributes["attr_linktarget"] = "from/record";
  copy("link", "recorded", 0, status, nullptr, nullptr, &in);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  EXPECT_TRUE(from.events("statLinkTarget").empty());
  EXPECT_EQ(to.events("createLink " + s("recorded")),
            std::vector<std::string>{"createLink " + s("recorded") + " -> from/record options=0"});
  EXPECT_EQ(to.events("setAttr"), std::vector<std::string>{"setAttr " + s("recorded")});
}

TEST_F(NodeCopy, ExistingFoldersFollowTheFlags) {
  ASSERT_EQ(mkdir(s("source").c_str(), 0755), 0);
  struct {
    const char* name;
    int32_t flags;
    bool success;
    bool movedAside;
  } cases[] = {
      {"flags 0", 0, false, false},
      {"accept an existing folder", kCopyNodeAcceptFolder, true, false},
      {"clear the item in the way", kCopyNodeClearInTheWay, true, true},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The flag value in the name gives each case a target of its own, so no case meets the folder
    // another one left behind.
    std::string target = std::string("target") + std::to_string(c.flags);
    ASSERT_EQ(mkdir(s(target).c_str(), 0755), 0);
    // This file shows what became of the old folder: it stays in place when the folder is
    // accepted, and turns up under "_files" when the folder was moved aside.
    testsupport::writeFileBytes(s(target) + "/inside", "x");
    EErrorCode status;
    copy("source", target, c.flags, status);
    if (!c.success) {
      EXPECT_EQ(status.m_level, 2);
      EXPECT_EQ(str(status.m_message), "cannot create folder " + s(target) + ", folder already exists");
      continue;
    }
    ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
    EXPECT_EQ(done, 0x80);
    EXPECT_EQ(exists(target + "/inside"), !c.movedAside);
    EXPECT_EQ(exists("_files/" + target + "/inside"), c.movedAside);
  }
}

// Flag 0x4 clears a folder in the way of a file once; a second failure is reported with the prefix and
// nothing more is moved.
TEST_F(NodeCopy, FileClearsAnItemInTheWayOnlyOnce) {
  write("file", "contents");
  ASSERT_EQ(mkdir(s("in-the-way").c_str(), 0755), 0);
  EErrorCode status;
  copy("file", "in-the-way", kCopyNodeClearInTheWay, status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  EXPECT_EQ(read("in-the-way"), "contents");
  // A file counts its bytes, 8 for "contents", where links and folders count a fixed 0x80.
  EXPECT_EQ(done, 8);
  EXPECT_TRUE(exists("_files/in-the-way"));

  ASSERT_EQ(mkdir(s("blocked").c_str(), 0755), 0);
  int opens = 0;
  to.setFaultHook([&](const std::string& operation, const std::string& path, EErrorCode& failure) {
    // Only openFile calls on "blocked" reach the counter. The first makes opens 1, so the hook
    // stays out and the real open runs into the folder; the second, after the folder was moved
    // away, makes it 2 and is refused.
    if (operation != "openFile" || path != s("blocked") || ++opens < 2) return false;
    failure.setFailure("refused again");
    return true;
  });
  // The first copy has already renamed a folder, so its events go before the single rename is
  // counted.
  to.clearEvents();
  copy("file", "blocked", kCopyNodeClearInTheWay, status);
  EXPECT_EQ(status.m_level, 2);
  EXPECT_EQ(str(status.m_message), "cannot copy node, no reconnect, refused again");
  EXPECT_EQ(to.events("renameNode").size(), 1u);
  EXPECT_EQ(to.events("destroyThread").size(), 1u);
}

TEST_F(NodeCopy, OnlyFilesFoldersAndLinksAreCopied) {
  for (ENodeType type : {node_node, node_notanode}) {
    SCOPED_TRACE(static_cast<int>(type));
    SNode node;
    // The type comes from the record handed in. No item called "whatever" was created, yet the
    // message is about the type, so the refusal does not depend on finding the source.
    node.type = type;
    EErrorCode status;
    copy("whatever", "target", 0, status, &node);
    EXPECT_EQ(status.m_level, 2);
    EXPECT_EQ(str(status.m_message),
              "cannot copy, because it is not a regular file system node. Only files, folders and links can be "
              "copied: " + s("whatever") + ".");
    EXPECT_FALSE(exists("target"));
  }
}

// Which record is written, and when none is.
TEST_F(NodeCopy, AttributesWrittenByTheRulesAndFlushedAfterThem) {
  write("file", "abc");
  SEncryptionParams encrypting;
  encrypting.key = "0123456789abcdef0123456789abcdef";
  encrypting.encrypt = true;
  encrypting.counterMode = 1;
  SEncryptionParams decrypting = encrypting;
  decrypting.encrypt = false;

  SAttributes in;
  in.attributes["attr_mode"] = "33152";
  // `out` and `withIn` say which records are passed, `written` whether setAttr must reach the
  // destination. fs_noattributecopy holds back a record that was only read from the source, but
  // not one handed in; an encrypting copy writes none even when one is handed in, while a
  // decrypting copy does.
  struct {
    const char* name;
    uint32_t destinationCapabilities;
    bool out, withIn;
    const SEncryptionParams* encryption;
    bool written;
  } cases[] = {
      {"read record to a plain store", 0, true, false, nullptr, true},
      {"read record to a store that takes no attributes", fs_noflags | fs_noattributecopy, true, false, nullptr, false},
      {"record handed in, same store", fs_noflags | fs_noattributecopy, true, true, nullptr, true},
      {"encrypting copy", 0, true, true, &encrypting, false},
      {"decrypting copy", 0, true, true, &decrypting, true},
      {"no record at all", 0, false, false, nullptr, false},
  };
  int i = 0;
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    to.setCapabilities(c.destinationCapabilities);
    to.clearEvents();
    std::string target = "copy" + std::to_string(i++);
    SAttributes out;
    EErrorCode status;
    copy("file", target, 0, status, nullptr, c.out ? &out : nullptr, c.withIn ? &in : nullptr, c.encryption);
    ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
    EXPECT_EQ(to.events("setAttr").size(), c.written ? 1u : 0u);
    // The record handed in has only "attr_mode", so "attr_mtime" must have been read from the
    // source. It is filled in even where nothing is written to the destination.
    EXPECT_EQ(out.attributes.contains("attr_mtime"), c.out);

    // A durable copy flushes once, last: after the attributes when they follow the bytes (a power
    // cut then keeps both), else as the bytes' handle closes.
    to.clearEvents();
    copy("file", target + "-durable", kCopyNodeDurable, status, nullptr, c.out ? &out : nullptr,
         c.withIn ? &in : nullptr, c.encryption);
    ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
    const std::vector<std::string> events = to.events();
    ASSERT_FALSE(events.empty());
    // The last event has to be the syncing close, and the next check allows no other. An attribute
    // write after it would not be covered by the flush.
    EXPECT_EQ(events.back(), "closeFile sync " + std::string(p(target + "-durable").c_str()));
    EXPECT_EQ(to.events("closeFile sync").size(), 1u);
  }
}

TEST_F(NodeCopy, FolderTreeIsCopiedWholeWithAttributesAfterContents) {
  ASSERT_EQ(mkdir(s("tree").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(s("tree/sub").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(s("tree/sub/deeper").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(s("tree/many").c_str(), 0755), 0);
  write("tree/top.bin", bytes(70000));
  write("tree/sub/deeper/empty", "");
  write("tree/sub/note", "note");
  ASSERT_EQ(symlink("sub/note", s("tree/relative").c_str()), 0);
  ASSERT_EQ(symlink("/nowhere/at/all", s("tree/sub/dangling").c_str()), 0);
  // 1500 entries are more than one listing page of 1000, so the walk has to continue a listing
  // without losing or repeating names.
  for (int i = 0; i < 1500; ++i) write("tree/many/f" + std::to_string(i), std::to_string(i));

  EErrorCode status;
  copyFolderBetween(&from, p("tree"), &to, p("copy"), &feedback, status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();

  std::map<std::string, std::string> original, copied;
  describeTree(s("tree"), "", original);
  describeTree(s("copy"), "", copied);
  // The 8 are the folders sub, sub/deeper and many, the files top.bin, empty and note, and the
  // links relative and dangling. The root itself is not in the map.
  EXPECT_EQ(original.size(), 1500u + 8u);
  EXPECT_TRUE(original == copied);

  // The folder of 1500 entries was listed in pages of at most 1000 names.
  EXPECT_GE(from.events("listFolder 1000").size(), 2u);
  // Every node's attributes went over; a folder's only after everything inside it.
  auto sets = to.events("setAttr");
  // One more than the map, because the root folder gets its attributes too: 1508 + 1 = 1509.
  EXPECT_EQ(sets.size(), original.size() + 1);
  // Gives the index of a path's setAttr among all of them, or sets.size() if there is none.
  auto position = [&](const std::string& path) {
    return std::find(sets.begin(), sets.end(), "setAttr " + path) - sets.begin();
  };
  EXPECT_GT(position(s("copy/many")), position(s("copy/many/f1499")));
  EXPECT_GT(position(s("copy/sub")), position(s("copy/sub/deeper/empty")));
  // The root encloses everything, so its attributes come last, at index 1508.
  EXPECT_EQ(position(s("copy")), static_cast<long>(sets.size()) - 1);
  EXPECT_EQ(to.storedAttributes(s("copy/sub/note"))["attr_size"], "4");
}

TEST_F(NodeCopy, FolderTreeStopsAtTheFirstFailure) {
  ASSERT_EQ(mkdir(s("tree").c_str(), 0755), 0);
  write("tree/a", "a");
  ASSERT_EQ(mkdir(s("copy").c_str(), 0755), 0);
  EErrorCode status;
  // The tree's root must not exist at the destination. The refusal comes before any child is
  // copied.
  copyFolderBetween(&from, p("tree"), &to, p("copy"), &feedback, status);
  EXPECT_EQ(status.m_level, 2);
  EXPECT_EQ(str(status.m_message), "cannot create folder " + s("copy") + ", folder already exists");
  EXPECT_FALSE(exists("copy/a"));

  // A failing child ends the walk; what was copied stays.
  ASSERT_EQ(mkdir(s("tree/b").c_str(), 0755), 0);
  write("tree/b/c", "c");
  to.setFaultHook([&](const std::string& operation, const std::string& path, EErrorCode& failure) {
    if (operation != "openFile" || path != s("copy2/b/c")) return false;
    failure.setFailure("disk on fire");
    return true;
  });
  copyFolderBetween(&from, p("tree"), &to, p("copy2"), &feedback, status);
  EXPECT_EQ(status.m_level, 2);
  EXPECT_EQ(str(status.m_message), "cannot copy node, no reconnect, disk on fire");
  // The folder was created before its child failed, and nothing is rolled back.
  EXPECT_TRUE(exists("copy2/b"));
}

// With the Unix file system's own attributes: a read-only folder keeps its mode and its modification time
// although entries were created in it, and an immutable folder is copied whole (its flag comes last).
TEST_F(NodeCopy, FolderTreeKeepsRealAttributes) {
  ASSERT_EQ(mkdir(s("tree").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(s("tree/locked").c_str(), 0755), 0);
  write("tree/locked/inside", "secret");
  ASSERT_EQ(chmod(s("tree/locked/inside").c_str(), 0600), 0);
  ASSERT_EQ(chmod(s("tree/locked").c_str(), 0555), 0);
  struct timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
  // The time is set last, because creating the file inside changed the folder's modification time.
  // The copy faces the same effect and must restore the time after filling its folder.
  ASSERT_EQ(utimensat(AT_FDCWD, s("tree/locked").c_str(), times, AT_SYMLINK_NOFOLLOW), 0);

  // Clearing the flags on "tree" is a probe: the immutable part runs only as root and where the
  // disk supports file flags, and is otherwise left out without failing the test.
  bool frozen = geteuid() == 0 && platform::setFileFlags(s("tree").c_str(), 0) == 0;
  if (frozen) {
    ASSERT_EQ(mkdir(s("tree/frozen").c_str(), 0755), 0);
    write("tree/frozen/kept", "k");
    // The flag goes on after the file is inside, since an immutable folder takes no new entries.
    frozen = platform::setFileFlags(s("tree/frozen").c_str(), platform::UF_IMMUTABLE) == 0;
  }

  EErrorCode status;
  // `disk` is used on both sides because `from` and `to` keep attributes in memory here, which
  // would leave modes, times and flags on the disk untested.
  copyFolderBetween(&disk, p("tree"), &disk, p("copy"), &feedback, status);
  EXPECT_TRUE(status.isSuccess()) << status.m_message.c_str();
  struct stat st;
  ASSERT_EQ(lstat(s("copy/locked").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0555u);
  EXPECT_EQ(st.st_mtime, 1000000000);
  ASSERT_EQ(lstat(s("copy/locked/inside").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(read("copy/locked/inside"), "secret");
  if (frozen) {
    uint32_t flags = 0;
    EXPECT_EQ(platform::readFileFlags(s("copy/frozen").c_str(), flags), 0);
    EXPECT_NE(flags & platform::UF_IMMUTABLE, 0u);
    EXPECT_EQ(read("copy/frozen/kept"), "k");
    // Both folders are unfrozen and the read-only ones made writable again, or their contents
    // could not be removed when the test cleans up.
    platform::setFileFlags(s("copy/frozen").c_str(), 0);
    platform::setFileFlags(s("tree/frozen").c_str(), 0);
  }
  chmod(s("copy/locked").c_str(), 0755);
  chmod(s("tree/locked").c_str(), 0755);
}
