// The SFTP storage's folders, nodes, attributes and volume on a real OpenSSH, and on the scripted server
// for listings, volume answers and link lengths OpenSSH never gives.
#include <fcntl.h>
#include <pwd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "filesystem/CUnixFileSystem.h"
#include "filesystem/nodecopy.h"
#include "tests/storage/servers/SftpFixture.h"
#include "tests/support/SshStandIn.h"
#include "tests/support/TreeSnapshot.h"

namespace {

// Flattens the list in its own order, so EXPECT_EQ can compare a whole listing at once and a wrong
// order fails as much as a wrong name.
std::vector<std::string> names(const list<TString>& items) {
  std::vector<std::string> out;
  for (const TString& item : items) out.push_back(item.c_str());
  return out;
}

using CSshNodesTest = SftpTest;

// Runs one table of expectations against items made directly on disk. A pipe and a missing name
// both count as success with exists false; only the type and the device left in the node tell them
// apart.
TEST_F(CSshNodesTest, StatDescribesNodesWithoutFollowingLinks) {
  CSshFileSystem fs;
  setUpFileSystem(fs);
  ASSERT_TRUE(putFile("file", "12345"));
  ASSERT_TRUE(testsupport::makeAccountFolder(local("folder")));
  ASSERT_EQ(::symlink("file", local("link").c_str()), 0);
  ASSERT_EQ(::mkfifo(local("pipe").c_str(), 0644), 0);
  struct stat info;
  // The path on disk and the URL name the same file, so this local time is what the server has to
  // report.
  ASSERT_EQ(::stat(local("file").c_str(), &info), 0);
  const struct {
    const char* name;
    ENodeType type;
    int64_t size;
    // A negative value means the time is not compared, as for the folder and the link.
    int64_t mtime;
    // The loop puts 99 in before each call. Found items must still hold it afterwards, while the
    // pipe row expects -1 and the missing one 0, so statNode has to overwrite the node when it
    // finds nothing usable.
    int64_t device;
    bool exists;
  } cases[] = {
      {"file", node_file, 5, info.st_mtime, 99, true},
      {"folder", node_folder, 0, -1, 99, true},
      {"link", node_link, 0, -1, 99, true},
      {"pipe", node_notanode, 0, 0, -1, false},
      {"missing", node_node, 0, 0, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SNode node;
    node.device = 99;  // found nodes leave the device alone
    // Starts as the opposite of the expected answer, so a statNode that never sets it fails the
    // check.
    bool exists = !c.exists;
    EErrorCode status;
    fs.statNode(url(c.name), node, exists, status);
    EXPECT_TRUE(status.isSuccess()) << text(status);
    EXPECT_EQ(exists, c.exists);
    EXPECT_EQ(node.type, c.type);
    EXPECT_EQ(node.size, c.size);
    if (c.mtime >= 0) {
      EXPECT_EQ(node.mtime, c.mtime);
    }
    EXPECT_EQ(node.device, c.device);
  }
  EErrorCode status;
  fs.destroy(status);
}

// A listing counts "." and ".." but leaves them out, skips pipes without counting them, and hands no
// name on that could leave the folder.
TEST_F(CSshNodesTest, ListingsCountAndFilterEntries) {
  testsupport::CSshStandIn server;
  CSshFileSystem fs;
  if (!startStandIn(server, fs)) GTEST_SKIP() << m_why;
  const std::string root = "sftp://" + server.address();
  EErrorCode status;
  int32_t handle = -1;
  list<TString> found;
  bool finished = true;
  fs.openFolder(TString((root + "/listing").c_str()), handle, status);
  ASSERT_TRUE(status.isSuccess()) << text(status);
  // The limit applies to entries taken from the server, not to names returned: with "." and ".."
  // counted, a limit of 3 leaves room for just "first", and the listing is not finished.
  fs.listFolder(handle, 3, found, finished, status);
  EXPECT_TRUE(status.isSuccess()) << text(status);
  EXPECT_EQ(names(found), std::vector<std::string>{"first"});
  EXPECT_FALSE(finished);
  // The handle keeps its position between calls, and the list is replaced rather than extended:
  // only "second" may be in it now.
  fs.listFolder(handle, 3, found, finished, status);
  EXPECT_EQ(names(found), std::vector<std::string>{"second"});
  EXPECT_TRUE(finished);
  fs.closeFolder(handle, status);

  list<SNameNode> items;
  fs.openFolder(TString((root + "/listing").c_str()), handle, status);
  // The limit of 100 is more than the folder holds, so one call has to finish it. This variant
  // brings each item's attributes along with its name and must filter in the same way.
  fs.listFolderStat(handle, TString(), 100, items, finished, status);
  EXPECT_TRUE(status.isSuccess() && finished) << text(status);
  // Has to be an ASSERT, because the lines below dereference begin(), which an empty list does not
  // allow.
  ASSERT_EQ(items.count(), 2u);
  EXPECT_EQ(items.begin()->name, "first");
  EXPECT_EQ(items.begin()->node.type, node_file);
  EXPECT_EQ(items.begin()->node.size, 1);
  EXPECT_EQ(items.begin()->node.mtime, 1000);
  fs.closeFolder(handle, status);

  fs.openFolder(TString((root + "/hostile").c_str()), handle, status);
  // Unwanted names are dropped silently: the listing still succeeds and hands on the one
  // acceptable name.
  fs.listFolder(handle, 100, found, finished, status);
  EXPECT_TRUE(status.isSuccess()) << text(status);
  EXPECT_EQ(names(found), std::vector<std::string>{"ok"});
  fs.closeFolder(handle, status);

  fs.openFolder(TString((root + "/noperm").c_str()), handle, status);
  // Unlike a bad name, an entry that comes without permissions makes the whole call fail. The
  // handle stays open after that and still has to be closed.
  fs.listFolder(handle, 100, found, finished, status);
  EXPECT_EQ(text(status), "cannot read dir, attr permission is not set");
  fs.closeFolder(handle, status);
  fs.destroy(status);
}

// A tree with files, folders and links goes to the server and comes back unchanged.
TEST_F(CSshNodesTest, TreeWithLinksRoundTrips) {
  testsupport::CTempFolder work;
  const std::string source = work.sub("source");
  ASSERT_EQ(::mkdir(source.c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((source + "/sub").c_str(), 0750), 0);
  ASSERT_TRUE(testsupport::writeFileBytes(source + "/a.txt", "alpha"));
  // 300000 bytes are more than the 262144 that OpenSSH accepts in one SFTP message, so this file
  // has to travel in several pieces each way.
  ASSERT_TRUE(testsupport::writeFileBytes(source + "/sub/big.bin", std::string(300000, 'z')));
  ASSERT_TRUE(testsupport::writeFileBytes(source + "/sub/empty", ""));
  // Seen from sub, this link leads to a.txt, while the next one leads nowhere. A copy that
  // followed links would turn the first into a file and fail on the second.
  ASSERT_EQ(::symlink("../a.txt", (source + "/sub/up").c_str()), 0);
  ASSERT_EQ(::symlink("nowhere/at/all", (source + "/dangling").c_str()), 0);
  // The account's own files: the copy gives the server their owner and group.
  const passwd* account = getpwnam(testsupport::sftpAccount().name().c_str());
  ASSERT_NE(account, nullptr);
  // The empty string stands for the source folder itself. lchown changes a link rather than its
  // target; plain chown would fail on the dangling one.
  for (const char* item : {"", "/sub", "/a.txt", "/sub/big.bin", "/sub/empty", "/sub/up", "/dangling"}) {
    ASSERT_EQ(::lchown((source + item).c_str(), account->pw_uid, account->pw_gid), 0) << item;
  }
  ASSERT_EQ(::utimensat(AT_FDCWD, (source + "/a.txt").c_str(), nullptr, 0), 0);
  struct stat aBefore;
  ASSERT_EQ(::stat((source + "/a.txt").c_str(), &aBefore), 0);
  CUnixFileSystem unix;
  unix.setup(CStorageLocation(work.path().c_str()), "", "");
  CSshFileSystem fs;
  setUpFileSystem(fs);
  EErrorCode status;
  // The same helper runs in both directions with the two file systems swapped. Each result is
  // asserted, since the second copy reads what the first one stored.
  copyFolderBetween(&unix, TString(source.c_str()), &fs, url("tree"), nullptr, status);
  ASSERT_TRUE(status.isSuccess()) << text(status);
  copyFolderBetween(&fs, url("tree"), &unix, TString(work.sub("back").c_str()), nullptr, status);
  ASSERT_TRUE(status.isSuccess()) << text(status);
  testsupport::TTreeSnapshot before, after;
  std::string error;
  ASSERT_TRUE(testsupport::snapshotTree(&unix, source, before, error)) << error;
  ASSERT_TRUE(testsupport::snapshotTree(&unix, work.sub("back"), after, error)) << error;
  EXPECT_EQ(testsupport::snapshotDifference(before, after), "");
  // The six items are sub, a.txt, big.bin, empty, up and dangling, without the root. The count
  // keeps two empty snapshots from passing as equal.
  EXPECT_EQ(before.size(), 6u);
  // The link "sub/up" got no attributes through it: a.txt on the server kept the time it was given.
  struct stat aStored;
  ASSERT_EQ(::stat(local("tree/a.txt").c_str(), &aStored), 0);
  // st_mtime holds whole seconds, which is also as fine as the times in SFTP version 3 get.
  EXPECT_EQ(aStored.st_mtime, aBefore.st_mtime);
  fs.destroy(status);
}

// Reads the attributes first, then changes them through setAttr and checks the result with a local
// stat, so reading and writing are not tested merely against each other.
TEST_F(CSshNodesTest, AttributesCarryModeOwnerGroupAndTime) {
  CSshFileSystem fs;
  setUpFileSystem(fs);
  ASSERT_TRUE(putFile("setuid", "x"));
  ASSERT_EQ(::chmod(local("setuid").c_str(), 04644), 0);
  const passwd* account = getpwnam(testsupport::sftpAccount().name().c_str());
  ASSERT_NE(account, nullptr);
  EErrorCode status;
  SAttributes attributes;
  // getAttr adds to the map it is given, so an entry it knows nothing about has to survive.
  attributes.attributes[TString("attr_other")] = "kept";
  fs.getAttr(url("setuid"), attributes, status);
  ASSERT_TRUE(status.isSuccess()) << text(status);
  auto value = [&](const char* key) { return std::string(attributes.attributes[TString(key)].c_str()); };
  // 33188 is octal 0100644: 32768 for a regular file plus 420 for 0644. The setuid bit set above
  // would add 2048 and give 35236, so getAttr has to leave it out.
  EXPECT_EQ(value("attr_mode"), "33188");
  EXPECT_EQ(value("attr_owner"), std::to_string(account->pw_uid));
  EXPECT_EQ(value("attr_group"), std::to_string(account->pw_gid));
  EXPECT_EQ(value("attr_size"), "1");
  EXPECT_EQ(value("attr_other"), "kept");

  // Mode and time apply; an owner without a group changes nothing (root would be refused).
  SAttributes change;
  // 33261 is octal 0100755, that is 32768 plus 493. The type bits are part of the value, yet only
  // the 0755 may reach the file; setting it also clears the setuid bit.
  change.attributes[TString("attr_mode")] = "33261";
  change.attributes[TString("attr_mtime")] = "1234567890";
  change.attributes[TString("attr_owner")] = "0";
  fs.setAttr(url("setuid"), change, status);
  ASSERT_TRUE(status.isSuccess()) << text(status);
  struct stat info;
  ASSERT_EQ(::stat(local("setuid").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0755u);
  EXPECT_EQ(info.st_mtime, 1234567890);
  EXPECT_EQ(info.st_uid, account->pw_uid);
  // Owner and group together go to the server (the account's own are accepted).
  change.attributes.removeAll();
  change.attributes[TString("attr_owner")] = TString("%u", account->pw_uid);
  change.attributes[TString("attr_group")] = TString("%u", account->pw_gid);
  fs.setAttr(url("setuid"), change, status);
  EXPECT_TRUE(status.isSuccess()) << text(status);
  // The group is still in the map from the step before, so this time the owner is really sent, and
  // the server refuses to give the file to root.
  change.attributes[TString("attr_owner")] = "0";
  fs.setAttr(url("setuid"), change, status);
  // rfind from position 0 can match only at the very start, so this is a prefix test that leaves
  // the rest of the message open.
  EXPECT_EQ(text(status).rfind("cannot set attributes " + std::string(url("setuid").c_str()), 0), 0u) << text(status);

  fs.truncateFile(url("setuid"), 0, status);
  EXPECT_TRUE(status.isSuccess()) << text(status);
  ASSERT_EQ(::stat(local("setuid").c_str(), &info), 0);
  EXPECT_EQ(info.st_size, 0);
  fs.destroy(status);
}

TEST_F(CSshNodesTest, VolumeSpace) {
  CSshFileSystem fs;
  setUpFileSystem(fs);
  map<TString, TString> space;
  EErrorCode status;
  fs.statMountPoint(url(), space, status);
  ASSERT_TRUE(status.isSuccess()) << text(status);
  struct statvfs volume;
  ASSERT_EQ(::statvfs(m_folder.c_str(), &volume), 0);
  // The total is the fragment size times the number of blocks and stays the same between the two
  // calls, so it can be compared exactly.
  EXPECT_EQ(std::string(space[TString("attr_totalspace")].c_str()),
            std::to_string(static_cast<long long>(volume.f_frsize) * static_cast<long long>(volume.f_blocks)));
  // Free and available space may change at any moment while other programs write, so it is enough
  // that they are filled in.
  EXPECT_FALSE(space[TString("attr_freespace")].isEmpty());
  EXPECT_FALSE(space[TString("attr_availspace")].isEmpty());
  fs.destroy(status);

  // Without the extension, or without an answer in time: success and nothing known; sizes past what a
  // signed 64-bit number holds are refused.
  testsupport::CSshStandIn server;
  CSshFileSystem scripted;
  if (!startStandIn(server, scripted)) GTEST_SKIP() << m_why;
  const std::string root = "sftp://" + server.address();
  for (const char* name : {"plain", "slow"}) {
    // Planted so that a count of zero proves the call empties the map, even when it learns nothing
    // from the server. getAttr, by contrast, keeps what it finds there.
    space[TString("stale")] = "x";
    scripted.statMountPoint(TString((root + "/" + name).c_str()), space, status);
    EXPECT_TRUE(status.isSuccess()) << name << ": " << text(status);
    EXPECT_EQ(space.count(), 0u) << name;
  }
  scripted.statMountPoint(TString((root + "/huge").c_str()), space, status);
  EXPECT_EQ(text(status), "cannot mount point " + root + "/huge, size out of range");
  scripted.destroy(status);
}

// Renames replace a file through the server's refusal and a deletion; onto a folder they fail; two
// servers are refused without a word to either.
TEST_F(CSshNodesTest, RenamesReplaceFilesButNotFolders) {
  CSshFileSystem fs;
  setUpFileSystem(fs);
  ASSERT_TRUE(putFile("new", "new content"));
  ASSERT_TRUE(putFile("old", "old content"));
  ASSERT_TRUE(testsupport::makeAccountFolder(local("folder")));
  ASSERT_TRUE(putFile("other", "other"));
  EErrorCode status;
  fs.renameNode(url("new"), url("old"), status);
  EXPECT_TRUE(status.isSuccess()) << text(status);
  std::string bytes;
  EXPECT_TRUE(testsupport::readFileBytes(local("old"), bytes));
  EXPECT_EQ(bytes, "new content");
  EXPECT_NE(::access(local("new").c_str(), F_OK), 0);

  fs.renameNode(url("other"), url("folder"), status);
  EXPECT_EQ(text(status).rfind("cannot rename mode " + std::string(url("other").c_str()) + " to " +
                                   std::string(url("folder").c_str()) + " (operation failure",
                               0),
            0u)
      << text(status);
  // A refused rename must not cost the source file.
  EXPECT_EQ(::access(local("other").c_str(), F_OK), 0);

  // A new object, so that a connection opened for the refused rename would show up in the server's
  // log. The count is taken just before the call, as the log already holds earlier connections.
  CSshFileSystem fresh;
  setUpFileSystem(fresh);
  const int connections = m_server.countInLog("Connection from");
  fresh.renameNode(url("other"), TString("sftp://127.0.0.1:1/x"), status);
  EXPECT_EQ(text(status), "cannot rename file between server " + std::string(url("other").c_str()) +
                              " sftp://127.0.0.1:1/x");
  EXPECT_EQ(m_server.countInLog("Connection from"), connections);
  fs.destroy(status);

  // A server that replaces on its own needs no deletion.
  testsupport::CSshStandIn server;
  CSshFileSystem scripted;
  if (!startStandIn(server, scripted)) GTEST_SKIP() << m_why;
  const std::string root = "sftp://" + server.address();
  ASSERT_TRUE(testsupport::writeFileBytes(server.root() + "/a", "a"));
  ASSERT_TRUE(testsupport::writeFileBytes(server.root() + "/b", "b"));
  scripted.renameNode(TString((root + "/a").c_str()), TString((root + "/b").c_str()), status);
  EXPECT_TRUE(status.isSuccess()) << text(status);
  // The file's content alone would not show who removed the old one; this log line shows that the
  // server replaced it by itself.
  EXPECT_TRUE(server.waitForLog("rename replaced", 1, 5));
  EXPECT_TRUE(testsupport::readFileBytes(server.root() + "/b", bytes));
  EXPECT_EQ(bytes, "a");
  scripted.destroy(status);
}

// A tree is removed depth first: the file, then its folder, then the folder above.
TEST_F(CSshNodesTest, DeletingATreeGoesDepthFirst) {
  CSshFileSystem fs;
  setUpFileSystem(fs);
  ASSERT_TRUE(putFile("a/b/c.txt", "c"));
  // Without IN_NONBLOCK the read loop below would wait forever once the queue is empty; with it,
  // read returns -1 and the loop ends.
  const int watcher = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  ASSERT_GE(watcher, 0);
  // A watch reports only deletions directly inside its folder, so each level needs its own: the
  // root sees "a" go, "a" sees "b", and "a/b" sees "c.txt". All three share one queue, which keeps
  // the events in order, and they must be in place before the deletion starts.
  for (const char* folder : {"", "a", "a/b"}) {
    ASSERT_GE(inotify_add_watch(watcher, (m_folder + "/" + folder).c_str(), IN_DELETE), 0);
  }
  EErrorCode status;
  fs.deleteNode(url("a"), true, status);
  EXPECT_TRUE(status.isSuccess()) << text(status);
  std::vector<std::string> order;
  // The buffer is read as inotify_event records, so it needs their alignment.
  alignas(inotify_event) char buffer[4096];
  for (ssize_t n; (n = ::read(watcher, buffer, sizeof buffer)) > 0;) {
    for (char* at = buffer; at < buffer + n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(at);
      // Removing a watched folder also queues an IN_IGNORED event, which has no name; without this
      // test it would add empty strings to the order.
      if (event->len > 0) order.push_back(event->name);
      // Records vary in size: len counts the name with its padding, so the next header starts
      // right after it.
      at += sizeof(inotify_event) + event->len;
    }
  }
  ::close(watcher);
  EXPECT_EQ(order, (std::vector<std::string>{"c.txt", "b", "a"}));

  // Missing items: fine unless they must exist.
  fs.deleteNode(url("a"), false, status);
  EXPECT_TRUE(status.isSuccess()) << text(status);
  fs.deleteNode(url("a"), true, status);
  EXPECT_EQ(text(status), "cannot delete node " + std::string(url("a").c_str()) + " because it does not exist");
  fs.deleteFile(url("gone"), false, status);
  EXPECT_TRUE(status.isSuccess()) << text(status);
  // deleteFile passes on the server's own answer, whereas deleteNode above words the missing item
  // itself.
  fs.deleteFile(url("gone"), true, status);
  EXPECT_EQ(text(status), "cannot delete file " + std::string(url("gone").c_str()) + " (no such file (error -31))");
  fs.destroy(status);
}

TEST_F(CSshNodesTest, FoldersAndLinks) {
  CSshFileSystem fs;
  setUpFileSystem(fs);
  ASSERT_TRUE(putFile("file", "x"));
  EErrorCode status;
  // Starts as true, so the first call has to set it to false itself. The second call on the same
  // folder must succeed and report true.
  bool existed = true;
  fs.createFolder(url("made"), existed, status);
  EXPECT_TRUE(status.isSuccess() && !existed) << text(status);
  struct stat info;
  ASSERT_EQ(::stat(local("made").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0755u);
  fs.createFolder(url("made"), existed, status);
  EXPECT_TRUE(status.isSuccess() && existed) << text(status);
  // A file of that name must not pass for a folder that already exists.
  fs.createFolder(url("file"), existed, status);
  EXPECT_EQ(text(status).rfind("cannot create folder " + std::string(url("file").c_str()) + " (", 0), 0u)
      << text(status);

  // The target is stored as written and counts from the link's own folder. OpenSSH takes the two
  // paths of a symlink request in the opposite order from the SFTP draft, so reading the target
  // back also shows that they were not swapped.
  fs.createLink(url("made/link"), "../file", 0, status);
  EXPECT_TRUE(status.isSuccess()) << text(status);
  TString target;
  int32_t options = 0;
  fs.statLinkTarget(url("made/link"), target, options, status);
  EXPECT_TRUE(status.isSuccess()) << text(status);
  EXPECT_EQ(target, "../file");
  // An existing link is not replaced; the error names both the link and the target asked for.
  fs.createLink(url("made/link"), "elsewhere", 0, status);
  EXPECT_EQ(text(status).rfind("cannot create link " + std::string(url("made/link").c_str()) + " with target elsewhere (",
                               0),
            0u)
      << text(status);
  fs.destroy(status);

  // A target longer than the first buffer is read whole.
  testsupport::CSshStandIn server;
  CSshFileSystem scripted;
  if (!startStandIn(server, scripted)) GTEST_SKIP() << m_why;
  const std::string root = "sftp://" + server.address();
  scripted.statLinkTarget(TString((root + "/longlink").c_str()), target, options, status);
  EXPECT_TRUE(status.isSuccess()) << text(status);
  EXPECT_EQ(target.length(), 70000);
  scripted.destroy(status);
}

// A storage's SFTP object makes its folders 0700 and its files 0600 on the server (OpenSSH's own mask
// is 022), its clones too; one not told so keeps 0755 and 0644.
TEST_F(CSshNodesTest, NewItemsOfAStorageAreTheAccountsAlone) {
  struct SCase {
    const char* name;
    // Whether keepNewItemsPrivate is called on the original object. In the "clone" row the items
    // are made through a copy that was never told directly, so the setting has to pass through
    // clone().
    bool asked;
    bool cloned;
    unsigned folderMode, fileMode;
  };
  const SCase cases[] = {{"plain", false, false, 0755, 0644},
                         {"asked", true, false, 0700, 0600},
                         {"clone", true, true, 0700, 0600}};
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.name);
    CSshFileSystem made;
    setUpFileSystem(made);
    if (c.asked) made.keepNewItemsPrivate();
    // Cloned only after the setting was made, since the clone is expected to take it over.
    CBaseFileSystem* fs = c.cloned ? made.clone() : &made;
    EErrorCode status;
    bool existed = false;
    fs->createFolder(url(c.name), existed, status);
    ASSERT_TRUE(status.isSuccess()) << text(status);
    int32_t handle = -1;
    fs->openFile(url(std::string(c.name) + "/f"), false, true, false, false, -1, handle, status);
    ASSERT_TRUE(status.isSuccess()) << text(status);
    fs->closeFile(handle, false, status);
    ASSERT_TRUE(status.isSuccess()) << text(status);
    struct stat folder {}, file {};
    ASSERT_EQ(0, ::lstat(local(c.name).c_str(), &folder));
    ASSERT_EQ(0, ::lstat(local(std::string(c.name) + "/f").c_str(), &file));
    // The mask drops the file type bits, which st_mode holds together with the permissions.
    EXPECT_EQ(c.folderMode, folder.st_mode & 07777);
    EXPECT_EQ(c.fileMode, file.st_mode & 07777);
    // The clone belongs to this test and needs both destroy and delete. Otherwise fs points at the
    // local object, which must not be deleted and is shut down below.
    if (c.cloned) {
      fs->destroy(status);
      delete fs;
    }
    made.destroy(status);
  }
}

}  // namespace
