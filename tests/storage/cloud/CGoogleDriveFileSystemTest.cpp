// The cloud base's cache, handles, item operations and retry discipline, through the test back-end
// over real loopback connections.
#include "storage/cloud/CGoogleDriveFileSystem.h"

#include <chrono>
#include <functional>
#include <future>
#include <thread>

#include "platform/threadid.h"
#include "tests/storage/cloud/CloudFixture.h"
#include "tests/support/TStringPrinter.h"
#include "tests/support/TestCertificateAuthority.h"

using cloudtest::SFault;

namespace {

// Drains a folder through one handle and returns the names sorted, so that tests can compare them
// whatever order the listing had. If the open fails, the result is empty and `status` says why.
// `batch` has to be above 0: a count of 0 on a folder that still has names answers no names and
// not finished, and the loop would go round forever.
std::vector<std::string> listAll(CBaseFileSystem& fs, const TString& path, int32_t batch, EErrorCode& status) {
  std::vector<std::string> names;
  int32_t handle = -1;
  fs.openFolder(path, handle, status);
  if (status.isFailure()) return names;
  // A failed batch ends the loop too; the names gathered until then are still returned, so a
  // caller has to look at `status` before it trusts the list.
  for (bool finished = false; !finished && status.isSuccess();) {
    list<TString> part;
    fs.listFolder(handle, batch, part, finished, status);
    for (const TString& name : part) names.emplace_back(name.c_str(), static_cast<size_t>(name.length()));
  }
  // The close reports into its own status, so that it cannot overwrite a failure of the listing
  // that the caller has yet to see.
  EErrorCode closing;
  fs.closeFolder(handle, closing);
  std::sort(names.begin(), names.end());
  return names;
}

// A one-shot gate a hook waits at until the test opens it.
struct SGate {
  // Set by the thread that arrives at the gate. A test waits for it first, and so knows that the
  // hooked call is under way before it goes on.
  std::promise<void> reached;
  std::promise<void> open;
  // Taken from `open` while the gate is constructed, so it has to stay declared after `open`:
  // members are initialised in the order of their declaration.
  std::shared_future<void> opened{open.get_future().share()};
  std::atomic<bool> used{false};
  // The exchange lets one caller through to `set_value`; a second `set_value` on the same promise
  // would throw. Later callers return at once and do not wait, even while the gate is still
  // closed, so one listing is held up and the pages after it run freely.
  void passOnce() {
    if (used.exchange(true)) return;
    reached.set_value();
    opened.wait();
  }
};

}  // namespace

// ---- the cache ---------------------------------------------------------------------------------------

TEST_F(CloudFixture, TheRootIsAFolderWithoutAListing) {
  for (const char* root : {"", "/"}) {
    SNode node;
    bool exists = false;
    EErrorCode status;
    fs().statNode(at(root), node, exists, status);
    ASSERT_OK(status);
    EXPECT_TRUE(exists);
    EXPECT_EQ(node.type, node_folder);
    EXPECT_EQ(node.size, 0);
    EXPECT_EQ(node.device, 0);
    EXPECT_GT(node.mtime, 1600000000);
  }
  // The root's answer comes without a listing and without a connection, so it says nothing about
  // whether the service can be reached.
  EXPECT_EQ(listings(), 0);
  EXPECT_EQ(m_peer->connections(), 0);
}

TEST_F(CloudFixture, APathIsListedFolderByFolderOnce) {
  storeFolder("/a");
  storeFolder("/a/b");
  storeFile("/a/b/c", "hello");
  SNode node;
  bool exists = false;
  EErrorCode status;
  fs().statNode(at("/a/b/c"), node, exists, status);
  ASSERT_OK(status);
  EXPECT_TRUE(exists);
  EXPECT_EQ(node.type, node_file);
  EXPECT_EQ(node.size, 5);
  EXPECT_EQ(listings(), 3);  // "/", "/a", "/a/b"

  // Three of these were met on the way to "/a/b/c". "/a/b/missing" was not, but the cached listing
  // of "/a/b" is enough to tell that it does not exist, so that answer costs no request either.
  for (const char* again : {"/a/b/c", "/a/b", "/a", "/a/b/missing"}) {
    fs().statNode(at(again), node, exists, status);
    EXPECT_OK(status);
  }
  EXPECT_EQ(listings(), 3);

  // An item under a missing folder does not exist, and no failure is made of it.
  node.type = node_file;
  // `node.type` was set to a file just before, so the `node_node` expected below has to be written
  // by this call and cannot be left over from an earlier one.
  fs().statNode(at("/nothing/here/at/all"), node, exists, status);
  EXPECT_OK(status);
  EXPECT_FALSE(exists);
  EXPECT_EQ(node.type, node_node);
}

TEST_F(CloudFixture, NamesThatDifferInCaseAreTwoItems) {
  storeFile("/Report", "upper");
  storeFile("/report", "lower");
  SNode node;
  bool exists = false;
  EErrorCode status;
  fs().statNode(at("/Report"), node, exists, status);
  EXPECT_EQ(node.size, 5);
  fs().statNode(at("/report"), node, exists, status);
  EXPECT_EQ(node.size, 5);
  fs().statNode(at("/REPORT"), node, exists, status);
  EXPECT_OK(status);
  EXPECT_FALSE(exists);
  // The names are sorted by byte value, which puts "Report" before "report".
  EXPECT_EQ(listAll(fs(), at("/"), 10, status), (std::vector<std::string>{"Report", "report"}));
}

TEST_F(CloudFixture, NamesAFolderCannotHoldStayOutOfTheCache) {
  storeFile("/good");
  // The last name is built with its length of 5. Without it the string would end at the NUL and
  // become "nul", which is a name like any other.
  for (const std::string& bad : {std::string("a/b"), std::string("."), std::string(".."), std::string("nul\0x", 5)})
    fs().addListedName("/", bad);
  EErrorCode status;
  EXPECT_EQ(listAll(fs(), at("/"), 10, status), std::vector<std::string>{"good"});
  EXPECT_OK(status);
  EXPECT_EQ(told("that a folder cannot hold, it is left out"), 4);
}

TEST_F(CloudFixture, InvalidationAndRemovalOfCachedFolders) {
  storeFolder("/a");
  storeFolder("/a/b");
  storeFile("/a/b/c");
  SNode node;
  bool exists = false;
  EErrorCode status;
  fs().statNode(at("/a/b/c"), node, exists, status);
  // The starting point for the counts below: "/", "/a" and "/a/b" have been listed once each.
  // Every later expectation adds the folders that had to be fetched again.
  ASSERT_EQ(listings(), 3);
  CCBCache& cache = fs().cache();

  // Emptied and listed again on next use; its cached sub-folders stay.
  cache.invalidateFolder(at("/a"), false);
  fs().statNode(at("/a/b/c"), node, exists, status);
  // Just "/a" is fetched again, 3 + 1 = 4. A fifth listing would mean that the entry of "/a/b" had
  // been dropped with its parent.
  EXPECT_EQ(listings(), 4);

  // With the sub-tree: "/a/b" is listed again too, and "/a" keeps its entry in the root's listing.
  cache.invalidateFolder(at("/a"), true);
  fs().statNode(at("/a/b/c"), node, exists, status);
  EXPECT_TRUE(exists);
  // "/a" and "/a/b" are fetched again, 4 + 2 = 6. It would be 7 if the root's listing had been
  // lost as well.
  EXPECT_EQ(listings(), 6);

  // Removing the root, in either spelling and with either flag, has no effect: the stat that
  // follows is answered from the cache and the count stays at 6.
  cache.removeNode("/", false);
  cache.removeNode("", true);
  fs().statNode(at("/a/b/c"), node, exists, status);
  EXPECT_EQ(listings(), 6);

  // After destroy every folder on the way is listed again.
  fs().destroy(status);
  EXPECT_OK(status);
  fs().statNode(at("/a/b/c"), node, exists, status);
  EXPECT_TRUE(exists);
  // All three folders are fetched again, 6 + 3 = 9. The storage can be used after `destroy`
  // without another setup; it merely starts with an empty cache.
  EXPECT_EQ(listings(), 9);
}

// ---- folder listings ---------------------------------------------------------------------------------

TEST_F(CloudFixture, ListingsComeInBatchesOfTheAskedSize) {
  storeFolder("/five");
  for (const char* name : {"/five/1", "/five/2", "/five/3", "/five/4", "/five/5"}) storeFile(name);
  storeFolder("/empty");
  EErrorCode status;
  int32_t handle = -1;
  fs().openFolder(at("/five"), handle, status);
  ASSERT_OK(status);
  struct {
    int32_t count;
    size_t names;
    bool finished;
  } batches[] = {{0, 0, false}, {3, 3, false}, {3, 2, true}, {0, 0, true}};
  // The rows run in order on one handle over five names. A count of 0 gives nothing and is not the
  // end; 3 gives three names; the next 3 gives the remaining two and reports the end in the same
  // call; a further 0 gives nothing but still says finished.
  for (auto& batch : batches) {
    list<TString> names;
    // Starts as the opposite of what is expected, so the check fails if the call leaves the flag
    // alone.
    bool finished = !batch.finished;
    fs().listFolder(handle, batch.count, names, finished, status);
    EXPECT_OK(status);
    EXPECT_EQ(names.count(), batch.names) << "count " << batch.count;
    EXPECT_EQ(finished, batch.finished) << "count " << batch.count;
  }
  fs().closeFolder(handle, status);
  EXPECT_OK(status);

  fs().openFolder(at("/empty"), handle, status);
  ASSERT_OK(status);
  list<SNameNode> items;
  bool finished = false;
  fs().listFolderStat(handle, at("/empty"), 10, items, finished, status);
  EXPECT_OK(status);
  EXPECT_TRUE(finished);
  EXPECT_TRUE(items.isEmpty());
  fs().closeFolder(handle, status);

  // The detailed listing marks names that begin with a dot as hidden.
  storeFolder("/dots");
  storeFile("/dots/.profile");
  storeFolder("/dots/plain");
  // The root was listed before "/dots" was put straight into the store, so the cached listing does
  // not know the folder. Without clearing the cache the open would answer that it does not exist.
  fs().clearCache();
  fs().openFolder(at("/dots"), handle, status);
  ASSERT_OK(status);
  fs().listFolderStat(handle, at("/dots"), 10, items, finished, status);
  EXPECT_OK(status);
  ASSERT_EQ(items.count(), 2u);
  for (const SNameNode& item : items) {
    EXPECT_EQ(item.hidden, item.name == ".profile");
    EXPECT_EQ(item.node.type, item.name == ".profile" ? node_file : node_folder);
  }
  fs().closeFolder(handle, status);

  fs().openFolder(at("/missing"), handle, status);
  EXPECT_EQ(status.m_message, TString("cannot open folder, %s does not exist", at("/missing").c_str()));
}

TEST_F(CloudFixture, HandleNumbersNeverIssuedAreRefused) {
  EErrorCode status;
  int32_t handles[3];
  storeFolder("/f");
  // The three handles stay open together and are numbered from 0, so 0, 1 and 2 are taken, and 7
  // below is a number that was never given out.
  for (int32_t& handle : handles) {
    fs().openFolder(at("/f"), handle, status);
    ASSERT_OK(status);
  }
  EXPECT_EQ(handles[0], 0);
  fs().closeFolder(handles[1], status);
  int32_t next = -1;
  fs().openFolder(at("/f"), next, status);
  // The number freed by the close is handed out again. A caller that kept the old 1 after closing
  // it would now be using the newer handle.
  EXPECT_EQ(next, 1);

  list<TString> names;
  bool finished = false;
  fs().listFolder(7, 10, names, finished, status);
  EXPECT_EQ(status.m_message, "cannot provide handle");
  EXPECT_EQ(status.m_level, 2);
  fs().closeFolder(7, status);
  EXPECT_EQ(status.m_message, "cannot close web dav folder, cannot remove handle");
  TString data;
  fs().readFile(7, 10, data, finished, status);
  EXPECT_EQ(status.m_message, "cannot read file: cannot provide handle");
  fs().closeFile(7, false, status);
  EXPECT_EQ(status.m_message, "cannot close file, cannot provide handle");

  // closeHandles of the thread gives every handle up, with one note each.
  fs().closeHandles(platform::currentThreadId(), status);
  // Handles 0, 2 and the reissued 1 are still open at this point. Giving them up counts as a note
  // and not as a failure, and the next call shows that handle 0 is no longer known.
  EXPECT_EQ(status.m_level, EErrorCode::levelNote);
  fs().listFolder(handles[0], 10, names, finished, status);
  EXPECT_EQ(status.m_message, "cannot provide handle");
}

TEST_F(CloudFixture, AFolderHandleOfAnotherThreadIsRefused) {
  storeFolder("/f");
  storeFile("/f/x");
  EErrorCode status;
  int32_t handle = -1;
  fs().openFolder(at("/f"), handle, status);
  ASSERT_OK(status);
  // The thread is joined in the same statement, so the handle and the fixture it refers to outlive
  // it, and the checks after it run once both refused calls are over.
  std::thread([&] {
    list<TString> names;
    bool finished = false;
    EErrorCode other;
    fs().listFolder(handle, 10, names, finished, other);
    EXPECT_EQ(other.m_message, TString("cannot list folder, handle %d was opened by another thread", handle));
    EXPECT_TRUE(names.isEmpty());
    fs().closeFolder(handle, other);
    EXPECT_EQ(other.m_level, 2);
  }).join();
  list<TString> names;
  bool finished = false;
  // The one name is still to come and the handle still works, so neither the refused listing nor
  // the refused close of the other thread changed anything for the owner.
  fs().listFolder(handle, 10, names, finished, status);
  EXPECT_OK(status);
  EXPECT_EQ(names.count(), 1u);
  fs().closeFolder(handle, status);
  EXPECT_OK(status);
}

// ---- refused operations ------------------------------------------------------------------------------

TEST_F(CloudFixture, RefusedOperationsSendNothing) {
  const int32_t handle = 0;
  TString text;
  int32_t options = 0;
  bool finished = false;
  SAttributes attributes;
  list<TString> paths;
  list<int32_t> devices;
  map<TString, TString> volume;
  // Each row pairs the exact message with a call that has to give it. The calls share the
  // variables above by reference; none of them is expected to be filled, as the operations are
  // refused before they do any work.
  const std::vector<std::pair<const char*, std::function<void(EErrorCode&)>>> refused = {
      {"CGoogleDriveFileSystem::seekFile operation not supported", [&](EErrorCode& s) { fs().seekFile(handle, 1, s); }},
      {"CGoogleDriveFileSystem::copyFile operation not supported",
       [&](EErrorCode& s) { fs().copyFile(handle, handle, 10, finished, s); }},
      {"CGoogleDriveFileSystem does not support setStatNode",
       [&](EErrorCode& s) { fs().setStatNode(handle, SNode(), s); }},
      {"CGoogleDriveFileSystem::createLink operation not supported",
       [&](EErrorCode& s) { fs().createLink(at("/l"), "t", 0, s); }},
      {"CGoogleDriveFileSystem::statLinkTarget operation not supported",
       [&](EErrorCode& s) { fs().statLinkTarget(at("/l"), text, options, s); }},
      {"CGoogleDriveFileSystem::getAttr operation not supported",
       [&](EErrorCode& s) { fs().getAttr(at("/a"), attributes, s); }},
      {"CGoogleDriveFileSystem::setAttr operation not supported",
       [&](EErrorCode& s) { fs().setAttr(at("/a"), attributes, s); }},
      {"CGoogleDriveFileSystem::getMountPoints operation not supported",
       [&](EErrorCode& s) { fs().getMountPoints("/", paths, devices, s); }},
      {"CGoogleDriveFileSystem::statMountPoint operation not supported",
       [&](EErrorCode& s) { fs().statMountPoint(at("/"), volume, s); }},
      {"CGoogleDriveFileSystem::truncateFile operation not supported",
       [&](EErrorCode& s) { fs().truncateFile(at("/a"), 0, s); }},
      {"CGoogleDriveFileSystem::tmpFolder operation not supported",
       [&](EErrorCode& s) { fs().tmpFolder(at("/tXXXX"), text, s); }},
  };
  for (auto& [message, call] : refused) {
    EErrorCode status;
    call(status);
    EXPECT_EQ(status.m_message, message);
    EXPECT_EQ(status.m_level, 2);
    // The network and relogin flags make the retry loop try again. A refusal must carry none of
    // these flags, since another attempt could not end differently.
    EXPECT_FALSE(status.m_bNetwork || status.m_bRelogin || status.m_bAccessDenied || status.m_bNoRetry) << message;
  }
  EXPECT_EQ(m_peer->connections(), 0);
  // Even the first-use test has not run, so the refusal comes before the step that readies the
  // storage.
  EXPECT_EQ(fs().m_tests.load(), 0);
}

// ---- creating, deleting, moving ------------------------------------------------------------------------

TEST_F(CloudFixture, CreateFolderMakesOneRequestAndKnowsTheNewFolderIsEmpty) {
  EErrorCode status;
  bool existed = true;
  fs().createFolder(at("/new"), existed, status);
  ASSERT_OK(status);
  EXPECT_FALSE(existed);
  EXPECT_EQ(fs().calls("createFolderItem"), 1);
  EXPECT_TRUE(m_store.exists("/new"));
  // Taken after the create, so the unchanged count below shows that the new folder needs no
  // listing of its own, neither to list it nor to stat it. Its empty listing was put into the
  // cache when the service confirmed the create.
  const int listed = listings();
  EXPECT_TRUE(listAll(fs(), at("/new"), 10, status).empty());
  SNode node;
  bool exists = false;
  fs().statNode(at("/new"), node, exists, status);
  EXPECT_TRUE(exists);
  EXPECT_EQ(node.type, node_folder);
  EXPECT_EQ(listings(), listed);

  // Again: it exists, nothing is sent.
  fs().createFolder(at("/new"), existed, status);
  EXPECT_OK(status);
  EXPECT_TRUE(existed);
  EXPECT_EQ(fs().calls("createFolderItem"), 1);
}

TEST_F(CloudFixture, CreateFolderRefusals) {
  storeFile("/file");
  EErrorCode status;
  bool existed = false;
  fs().createFolder(at("/file"), existed, status);
  EXPECT_EQ(status.m_message, TString("cannot create folder, item %s already exist", at("/file").c_str()));
  fs().createFolder(at("/missing/new"), existed, status);
  EXPECT_EQ(status.m_message, TString("cannot create folder, folder %s does not exist", at("/missing").c_str()));
  EXPECT_EQ(fs().calls("createFolderItem"), 0);
  // Failures without flags are not retried: the connection is given back and that is told.
  EXPECT_TRUE(m_sleeps.sleeps().empty());
  EXPECT_TRUE(retryTexts().empty());
  EXPECT_EQ(told("Connection closed by server, will reconnect"), 2);

  // A listing that fails on the way leaves no folder locked for other threads.
  fs().clearCache();
  // The plain failure has no network flag, so it ends the create at its first listing. That is the
  // path on which a folder lock taken earlier has to be released again.
  fs().script("fillCacheFolder", plainFault("the service refuses"));
  fs().createFolder(at("/new"), existed, status);
  EXPECT_EQ(status.m_message, "the service refuses");
  auto other = std::async(std::launch::async, [&] {
    EErrorCode s;
    SNode node;
    bool exists = false;
    fs().statNode(at("/file"), node, exists, s);
    EErrorCode ignored;
    fs().destroyThread(ignored);
    return exists;
  });
  // The wait is bounded so that a lock left behind is reported as a failed assertion here, before
  // `get` would wait for it without limit.
  ASSERT_EQ(other.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_TRUE(other.get());
}

TEST_F(CloudFixture, ACreateWhoseAnswerWasLostIsNotReportedAsExisting) {
  fs().script("createFolderItem", kindFault(cloudtest::fault_failAfter));
  EErrorCode status;
  bool existed = true;
  fs().createFolder(at("/made"), existed, status);
  ASSERT_OK(status);
  // The first attempt makes the folder and then fails. The second finds it in a fresh listing and
  // sends no create, so one call is counted. `existed` stays false because the folder came from
  // this very operation, and a caller that acts on new folders still has to do so.
  EXPECT_FALSE(existed);
  EXPECT_EQ(fs().calls("createFolderItem"), 1);
  EXPECT_EQ(retryTexts(), std::vector<std::string>{"Connection closed due to network problem connection lost after "
                                                   "the request took effect, will reconnect (retry immediately)"});
}

TEST_F(CloudFixture, EightThreadsMakeOneFolderOnce) {
  storeFolder("/parent");
  std::vector<std::thread> threads;
  std::atomic<int> created{0}, failures{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      EErrorCode status;
      // Starts as true, so a thread whose call did not set it cannot be counted as the creator.
      bool existed = true;
      fs().createFolder(at("/parent/one"), existed, status);
      if (status.isFailure()) ++failures;
      if (!existed) ++created;
      SNode node;
      bool exists = false;
      fs().statNode(at("/parent/one"), node, exists, status);
      if (!exists || node.type != node_folder) ++failures;
      fs().destroyThread(status);
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures, 0);
  // Exactly one thread is told that the folder is new. The other seven find it there and succeed,
  // and each of the eight sees it through the shared cache afterwards.
  EXPECT_EQ(created, 1);
  EXPECT_EQ(fs().calls("createFolderItem"), 1);
}

TEST_F(CloudFixture, DeleteFile) {
  storeFile("/gone");
  EErrorCode status;
  // The flag says whether a missing file is a failure. With true the file has to exist; with false
  // a file that is already gone counts as deleted, as the two calls on the same path further down
  // show.
  fs().deleteFile(at("/gone"), true, status);
  ASSERT_OK(status);
  EXPECT_FALSE(m_store.exists("/gone"));
  SNode node;
  bool exists = true;
  const int listed = listings();
  fs().statNode(at("/gone"), node, exists, status);
  EXPECT_FALSE(exists);
  // The deletion was carried over into the cached listing of the parent, so the absence is known
  // without asking the service.
  EXPECT_EQ(listings(), listed);

  fs().deleteFile(at("/gone"), false, status);
  EXPECT_OK(status);
  fs().deleteFile(at("/gone"), true, status);
  EXPECT_EQ(status.m_message, TString("cannot delete file %s, file does not exist", at("/gone").c_str()));

  // A delete that took effect but whose answer was lost finds the file gone on its retry.
  storeFile("/lost");
  storeFile("/stuck");
  fs().clearCache();
  fs().script("deleteItem", kindFault(cloudtest::fault_failAfter));
  fs().deleteFile(at("/lost"), true, status);
  EXPECT_OK(status);
  EXPECT_FALSE(m_store.exists("/lost"));
  // The first call removes the file and loses its answer, the second finds nothing to remove.
  // Unlike a repeated create, the repeated delete is sent again, and the operation succeeds
  // although the flag asked for an existing file.
  EXPECT_EQ(fs().calls("deleteItem"), 2);

  // Makes the back-end answer that a file's deletion is not complete yet. For a folder that means
  // asking again, as `deleteNode` does; for a single file it is taken as a failure.
  fs().m_bunfinishedFileDelete = true;
  fs().deleteFile(at("/stuck"), true, status);
  EXPECT_EQ(status.m_message, TString("delete object %s should be always finished", at("/stuck").c_str()));
}

TEST_F(CloudFixture, DeleteNodeAsksUntilTheServiceIsDone) {
  storeFolder("/tree");
  storeFolder("/tree/sub");
  storeFile("/tree/sub/leaf");
  storeFile("/tree/a");
  storeFile("/tree/b");
  fs().m_deleteStep = 1;
  EErrorCode status;
  SNode node;
  bool exists = false;
  // Brings the listings of "/tree" and "/tree/sub" into the cache. The checks after the delete
  // then show that the whole cached sub-tree went, and not just the entry of "/tree" in the root.
  fs().statNode(at("/tree/sub/leaf"), node, exists, status);
  ASSERT_TRUE(exists);

  fs().deleteNode(at("/tree"), true, status);
  ASSERT_OK(status);
  EXPECT_EQ(fs().calls("deleteItem"), 4);  // three children one by one, then the empty folder
  EXPECT_FALSE(m_store.exists("/tree"));
  for (const char* gone : {"/tree", "/tree/sub", "/tree/sub/leaf"}) {
    fs().statNode(at(gone), node, exists, status);
    EXPECT_OK(status);
    EXPECT_FALSE(exists) << gone;
  }
  fs().deleteNode(at("/tree"), true, status);
  EXPECT_EQ(status.m_message, TString("cannot delete node %s, file does not exist", at("/tree").c_str()));
  fs().deleteNode(at("/tree"), false, status);
  EXPECT_OK(status);
}

TEST_F(CloudFixture, RenameAndCopyUpdateBothParents) {
  storeFolder("/from");
  storeFolder("/to");
  storeFile("/from/item", "12345");
  storeFile("/to/old", "occupied");
  EErrorCode status;
  SNode node;
  bool exists = false;
  // Both parents are listed before the move, so what is seen afterwards depends on how the move
  // updates listings that are already cached.
  fs().statNode(at("/to/old"), node, exists, status);
  fs().statNode(at("/from/item"), node, exists, status);

  fs().renameNode(at("/from/item"), at("/to/old"), status);
  ASSERT_OK(status);
  EXPECT_EQ(fs().calls("moveItem"), 1);
  cloudtest::SStoredItem stored;
  ASSERT_TRUE(m_store.get("/to/old", stored));
  EXPECT_EQ(stored.content, "12345");
  fs().statNode(at("/from/item"), node, exists, status);
  EXPECT_FALSE(exists);
  fs().statNode(at("/to/old"), node, exists, status);
  EXPECT_TRUE(exists);
  // The size is that of the moved content, 5 for "12345". The replaced file held "occupied", 8
  // bytes, so an entry that was not updated would show here.
  EXPECT_EQ(node.size, 5);

  fs().copyNode(at("/to/old"), at("/from/copy"), status);
  ASSERT_OK(status);
  EXPECT_EQ(fs().calls("copyItem"), 1);
  fs().statNode(at("/from/copy"), node, exists, status);
  EXPECT_TRUE(exists);
  fs().statNode(at("/to/old"), node, exists, status);
  EXPECT_TRUE(exists);

  // In the root the parents' listings are updated in place: no listing is needed afterwards.
  storeFile("/r1", "abc");
  // "/r1" went straight into the store after the root had been cached, so the root has to be
  // listed afresh before the count is taken.
  fs().clearCache();
  fs().statNode(at("/r1"), node, exists, status);
  const int listed = listings();
  fs().renameNode(at("/r1"), at("/r2"), status);
  ASSERT_OK(status);
  fs().statNode(at("/r1"), node, exists, status);
  EXPECT_FALSE(exists);
  fs().statNode(at("/r2"), node, exists, status);
  EXPECT_TRUE(exists);
  EXPECT_EQ(node.size, 3);
  EXPECT_EQ(listings(), listed);

  // So below the root: a file published by rename between listed folders costs no listing. A moved
  // folder's cached sub-tree goes, so what it holds is listed anew under its new name.
  storeFolder("/a");
  storeFolder("/a/sub");
  storeFile("/a/sub/inner", "in");
  storeFolder("/b");
  storeFile("/a/f1", "f");
  fs().clearCache();
  fs().statNode(at("/a/sub/inner"), node, exists, status);
  fs().statNode(at("/b/none"), node, exists, status);
  // "/", "/a", "/a/sub" and "/b" are cached by now. Moving the file "f1" must leave them all
  // usable, including "/a/sub", which merely shares its parent with the moved file.
  const int below = listings();
  fs().renameNode(at("/a/f1"), at("/b/f2"), status);
  ASSERT_OK(status);
  fs().statNode(at("/a/f1"), node, exists, status);
  EXPECT_FALSE(exists);
  fs().statNode(at("/b/f2"), node, exists, status);
  EXPECT_TRUE(exists);
  fs().statNode(at("/a/sub/inner"), node, exists, status);
  EXPECT_TRUE(exists);
  EXPECT_EQ(listings(), below);
  fs().renameNode(at("/a/sub"), at("/b/sub2"), status);
  ASSERT_OK(status);
  fs().statNode(at("/b/sub2/inner"), node, exists, status);
  EXPECT_TRUE(exists);
  EXPECT_EQ(node.size, 2);
  EXPECT_GT(listings(), below);
}

TEST_F(CloudFixture, ARenameWhoseAnswerWasLostSucceedsOnItsRetry) {
  storeFile("/before");
  fs().script("moveItem", kindFault(cloudtest::fault_failAfter));
  EErrorCode status;
  fs().renameNode(at("/before"), at("/after"), status);
  EXPECT_OK(status);
  // The first attempt moves the item and then fails. The retry finds the source gone and the
  // destination present, takes that as its own success and sends no second move.
  EXPECT_EQ(fs().calls("moveItem"), 1);
  EXPECT_TRUE(m_store.exists("/after"));
  SNode node;
  bool exists = false;
  fs().statNode(at("/after"), node, exists, status);
  EXPECT_TRUE(exists);
}

TEST_F(CloudFixture, RenameAndCopyRefusals) {
  storeFolder("/d");
  storeFile("/file");
  storeFolder("/occupied");
  storeFile("/occupied/x");
  const TString file = at("/file"), missing = at("/missing"), nowhere = at("/nowhere/x");
  struct {
    bool copy;
    TString from, to;
    std::string message;
  } cases[] = {
      {false, missing, at("/x"), "cannot rename node %s to %s, src does not exist"},
      {false, file, nowhere, "cannot rename node %s to %s, dst folder does not exist"},
      {true, file, nowhere, "cannot copy node %s to %s, dst folder does not exist"},
  };
  // The expected text is itself a format that takes both paths. None of the three failures carries
  // a retry flag, so each case ends after one attempt.
  for (auto& c : cases) {
    EErrorCode status;
    if (c.copy) fs().copyNode(c.from, c.to, status);
    else fs().renameNode(c.from, c.to, status);
    EXPECT_EQ(status.m_message, TString(c.message.c_str(), c.from.c_str(), c.to.c_str()));
    EXPECT_FALSE(status.m_bNetwork || status.m_bRelogin);
  }
  EXPECT_TRUE(m_store.exists("/file"));

  // A move that failed on the wire, while another client removed the source meanwhile.
  storeFile("/vanishing");
  fs().clearCache();
  fs().setHookAction("moveItem", [this] { m_store.remove("/vanishing"); });
  fs().script("moveItem", networkFault());
  EErrorCode moved;
  // The hook removes the source and the scripted fault breaks the request, so the retry finds
  // neither path. That must not pass for a move whose answer was lost, which is told by the
  // destination being there.
  fs().renameNode(at("/vanishing"), at("/x"), moved);
  EXPECT_EQ(moved.m_message, TString("cannot rename node %s to %s, src and dst does not exist",
                                     at("/vanishing").c_str(), at("/x").c_str()));
  // The hook and the recorded messages are cleared so that the retry count of the next case starts
  // from zero.
  fs().setHookAction("moveItem", nullptr);
  m_feedback.clear();

  // A missing copy source is asked again after its listing was dropped, until the attempts run out.
  EErrorCode status;
  fs().copyNode(missing, at("/x"), status);
  EXPECT_EQ(status.m_message, TString("cannot copy node %s to %s, src does not exist", missing.c_str(),
                                      at("/x").c_str()));
  // This failure asks for a retry through `m_bRelogin`, unlike a rename from a missing source.
  // Five attempts make four announced retries, and `m_bNoRetry` then marks the failure as used up,
  // so that a loop around it does not begin again.
  EXPECT_TRUE(status.m_bRelogin);
  EXPECT_TRUE(status.m_bNoRetry);
  EXPECT_EQ(retryTexts().size(), 4u);
  EXPECT_EQ(fs().calls("copyItem"), 0);
}

TEST_F(CloudFixture, DeleteItemByIdRetriesUntilFinished) {
  storeFolder("/dup");
  storeFile("/dup/a");
  cloudtest::SStoredItem stored;
  ASSERT_TRUE(m_store.get("/dup", stored));
  fs().m_deleteStep = 1;
  fs().script("deleteItem", networkFault());
  EErrorCode status;
  fs().deleteItemById(stored.id.c_str(), false, status);
  ASSERT_OK(status);
  EXPECT_FALSE(m_store.exists("/dup"));
  // Traced: the first call hits the network fault, the second removes the one child and reports
  // that more is left, the third removes the empty folder. Both a failure and an unfinished answer
  // lead to another call.
  EXPECT_EQ(fs().calls("deleteItem"), 3);
}

// ---- the retry discipline ----------------------------------------------------------------------------

TEST_F(CloudFixture, RetriesAreAnnouncedAndTheirWaitsRecorded) {
  storeFile("/x");
  // Three faults for four attempts: the first retry comes at once, the second and third after a
  // wait, and the fourth listing succeeds.
  for (int i = 0; i < 3; ++i) fs().script("fillCacheFolder", networkFault());
  EErrorCode status;
  SNode node;
  bool exists = false;
  fs().statNode(at("/x"), node, exists, status);
  ASSERT_OK(status);
  EXPECT_TRUE(exists);
  const std::string prefix = "Connection closed due to network problem connection reset, will reconnect ";
  EXPECT_EQ(retryTexts(), (std::vector<std::string>{prefix + "(retry immediately)", prefix + "(retry in 2 sec(s))",
                                                    prefix + "(retry in 4 sec(s))"}));
  // Waits of 2 and 4 seconds, each plus 0 to 2, in one-second steps.
  const std::vector<int> sleeps = m_sleeps.sleeps();
  EXPECT_TRUE(std::all_of(sleeps.begin(), sleeps.end(), [](int s) { return s == 1; }));
  // The bounds follow from the random part: at least 2 + 4 = 6 sleeps, at most (2 + 2) + (4 + 2) =
  // 10. An exact number here would make the test depend on chance.
  EXPECT_GE(sleeps.size(), 6u);
  EXPECT_LE(sleeps.size(), 10u);
  // Every failed attempt gave its connection back: four listings, four connections.
  EXPECT_EQ(listings(), 4);
}

TEST_F(CloudFixture, AStopDuringAWaitEndsTheOperationAtOnce) {
  // The user stops once the second one-second sleep of the wait before the third attempt is over.
  struct CStopAfterSleeps : testsupport::CRecordingFeedback {
    explicit CStopAfterSleeps(testsupport::CRecordedSleeps& sleeps) : m_sleeps(sleeps) {}
    // Says no until two sleeps are recorded and then stops on every call. The level holds both the
    // stopped and the failure bit, so code that merely asks for a failure ends as well, while
    // `isStopped` can still tell the two apart.
    bool checkStop(EErrorCode& status) override {
      if (m_sleeps.sleeps().size() < 2) return false;
      status.setFailure("stopped by user");
      status.m_level = EErrorCode::levelStopped | EErrorCode::levelFailure;
      return true;
    }
    testsupport::CRecordedSleeps& m_sleeps;
  } feedback(m_sleeps);
  fs().setFeedback(&feedback);
  storeFile("/x");
  for (int i = 0; i < 5; ++i) fs().script("fillCacheFolder", networkFault());
  EErrorCode status;
  SNode node;
  bool exists = false;
  fs().statNode(at("/x"), node, exists, status);
  // A wait of exactly two seconds (its random part drew 0) ends before the stop is asked: the stop is
  // then met by the next attempt's connection, which puts its own words in front.
  const std::string message = status.m_message.c_str();
  EXPECT_TRUE(message == "stopped by user" || message == "cannot authorize operation: stopped by user") << message;
  EXPECT_TRUE(status.isStopped());
  // No further second was slept once the stop was there, and no further attempt made.
  EXPECT_EQ(m_sleeps.sleeps().size(), 2u);
  // The first attempt and its immediate retry. The faults scripted beyond these two are left over,
  // which shows that the stop ended the operation and not a lack of faults.
  EXPECT_EQ(listings(), 2);
  // `feedback` lives on this test's stack, so the storage is pointed back at the fixture's own
  // feedback before it goes out of scope.
  fs().setFeedback(&m_feedback);
}

TEST_F(CloudFixture, AFailedPageIsAskedAgainWithItsToken) {
  storeFolder("/big");
  for (int i = 0; i < 5; ++i) storeFile(("/big/" + std::to_string(i)).c_str());
  fs().m_pageSize = 2;
  EErrorCode status;
  SNode node;
  bool exists = false;
  fs().statNode(at("/big"), node, exists, status);
  // The stat had to list the root. Resetting the counters leaves just the pages of "/big" to be
  // counted below.
  fs().resetCalls();
  // Pages 1 and 2 each fail once (page 2 after it had filled the map); each retry is the first of its
  // page again, so it comes at once, and asks for the same page.
  fs().script("fillCacheFolder", networkFault());
  fs().script("fillCacheFolder", kindFault(cloudtest::fault_none));
  fs().script("fillCacheFolder", kindFault(cloudtest::fault_failAfter));
  std::vector<std::string> names = listAll(fs(), at("/big"), 100, status);
  ASSERT_OK(status);
  EXPECT_EQ(names, (std::vector<std::string>{"0", "1", "2", "3", "4"}));
  // Five names at two a page make three pages, and two of them are asked twice: page 1 fails, page
  // 1, page 2 fails after its answer, page 2, page 3. Although the names of page 2 arrive twice,
  // each appears once in the result.
  EXPECT_EQ(listings(), 3 + 2);
  for (const std::string& text : retryTexts()) EXPECT_NE(text.find("(retry immediately)"), std::string::npos);
  EXPECT_EQ(retryTexts().size(), 2u);
  EXPECT_TRUE(m_sleeps.sleeps().empty());
}

TEST_F(CloudFixture, AnAnswerThatClosesTheConnectionReleasesIt) {
  storeFile("/x");
  storeFolder("/d");
  // The root holds two items, so its listing takes two pages, one for each scripted closing
  // answer.
  fs().m_pageSize = 1;
  for (int i = 0; i < 2; ++i) fs().script("fillCacheFolder", kindFault(cloudtest::fault_closeHeader));
  EErrorCode status;
  SNode node;
  bool exists = false;
  fs().statNode(at("/x"), node, exists, status);
  ASSERT_OK(status);
  EXPECT_TRUE(exists);
  // Two pages answered "Connection: close": each ends with its connection given back.
  EXPECT_EQ(told("Connection closed by server, will reconnect"), 2);
  EXPECT_EQ(m_peer->connections(), 2);
  fs().statNode(at("/d/y"), node, exists, status);
  EXPECT_OK(status);
  // The listing of "/d" needs a third connection because the second was given back with its page.
  // Such a planned close is not a failure, so no retry is announced.
  EXPECT_EQ(m_peer->connections(), 3);
  EXPECT_TRUE(retryTexts().empty());
}

TEST_F(CloudFixture, FailuresWithoutANetworkFlagAreNotRetried) {
  fs().script("fillCacheFolder", plainFault("the service refuses"));
  EErrorCode status;
  SNode node;
  bool exists = false;
  fs().statNode(at("/x"), node, exists, status);
  EXPECT_EQ(status.m_message, "the service refuses");
  // The failure did not use up any attempts; it was simply not one to retry. The mark that stops
  // enclosing loops therefore stays off.
  EXPECT_FALSE(status.m_bNoRetry);
  EXPECT_EQ(listings(), 1);
  EXPECT_EQ(told("Connection closed by server, will reconnect"), 1);
}

TEST_F(CloudFixture, AFailureThatUsedUpItsAttemptsEndsTheEnclosingLoopToo) {
  storeFile("/x");
  // More faults than could be used even if both loops ran in full: with five attempts each, a
  // delete that restarted the listing would reach 25 listings. The count of 5 below thus shows the
  // mark at work and not a script that ran dry.
  for (int i = 0; i < 30; ++i) fs().script("fillCacheFolder", networkFault());
  EErrorCode status;
  fs().deleteFile(at("/x"), true, status);
  EXPECT_EQ(status.m_message, "connection reset");
  EXPECT_TRUE(status.m_bNoRetry);
  // The listing gave up after five attempts; the delete around it did not start it again.
  EXPECT_EQ(listings(), 5);
  EXPECT_EQ(fs().calls("deleteItem"), 0);
  EXPECT_TRUE(m_store.exists("/x"));
}

TEST_F(CloudFixture, AFailedFirstUseTestSendsNothingAndRunsAgain) {
  fs().m_bfailTest = true;
  EErrorCode status;
  SNode node;
  bool exists = false;
  fs().statNode(at("/x"), node, exists, status);
  EXPECT_EQ(status.m_message, "the test service refuses the first-use test");
  EXPECT_EQ(m_peer->connections(), 0);
  fs().m_bfailTest = false;
  fs().statNode(at("/x"), node, exists, status);
  EXPECT_OK(status);
  fs().statNode(at("/y"), node, exists, status);
  // One run for the failed test and one for the repeat that passed. The stat of "/y" adds none, so
  // a passed test is remembered and a failed one is not.
  EXPECT_EQ(fs().m_tests.load(), 2);
  EXPECT_TRUE(fs().tested());
}

// The check of a kept connection works on TLS connections, as every cloud service uses them.
class CloudOverTls : public CloudFixture {
 protected:
  void SetUp() override {
    // Without test certificates the peer cannot offer TLS. A skip in `SetUp` also keeps the test
    // body from running, so the body may rely on a started peer.
    if (!testsupport::testCertificates().ok) GTEST_SKIP() << testsupport::testCertificates().error;
    start(true);
  }
};

TEST_F(CloudOverTls, AKeptConnectionTheServerClosedIsMadeAgainOnce) {
  storeFolder("/a");
  storeFile("/a/x");
  fs().script("fillCacheFolder", kindFault(cloudtest::fault_idleClose));
  EErrorCode status;
  SNode node;
  bool exists = false;
  fs().statNode(at("/a/x"), node, exists, status);
  ASSERT_OK(status);
  EXPECT_TRUE(exists);
  // The root's listing was answered, then the server closed the kept connection; the listing of "/a"
  // found that out before it sent anything and connected again.
  EXPECT_EQ(m_peer->connections(), 2);
  // The closed connection was noticed before the request went out, so the listing of "/a" is
  // counted once and the reconnect is not a retry. Had it been found by sending, a fault and an
  // announced retry would show here.
  EXPECT_EQ(listings(), 2);
  EXPECT_TRUE(retryTexts().empty());
}

// ---- ready, destroy and threads --------------------------------------------------------------------------

TEST_F(CloudFixture, ReadyAnswersPendingUntilTheBackgroundStatEnds) {
  storeFolder("/here");
  SGate gate;
  fs().setHookAction("fillCacheFolder", [&] { gate.passOnce(); });
  EErrorCode status;
  bool ready = false;
  // Starts the stat in the background and answers pending without waiting for it. The caller is
  // expected to ask again with the same path until the level is no longer pending.
  fs().ready(at("/here"), ready, status);
  EXPECT_EQ(status.m_level, EErrorCode::levelPending);
  // Once the gate is reached, the background stat is certain to be held inside its listing, so the
  // pending answer of the next call does not depend on timing.
  gate.reached.get_future().wait();
  fs().ready(at("/here"), ready, status);
  EXPECT_EQ(status.m_level, EErrorCode::levelPending);
  gate.open.set_value();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  do {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    // The call that finds the background stat finished hands over its result and clears it, which
    // is why the call after this loop starts anew. The deadline keeps a stat that never ends from
    // hanging the loop.
    fs().ready(at("/here"), ready, status);
  } while (status.m_level == EErrorCode::levelPending && std::chrono::steady_clock::now() < deadline);
  EXPECT_EQ(status.m_level, 0);
  EXPECT_TRUE(ready);
  // The next call starts a new check.
  fs().ready(at("/gone"), ready, status);
  EXPECT_EQ(status.m_level, EErrorCode::levelPending);
  // The check of "/gone" may still be running here, and `destroy` has to succeed all the same.
  fs().destroy(status);
  EXPECT_OK(status);
}

TEST_F(CloudFixture, DestroyDuringASlowListingReturns) {
  storeFolder("/slow");
  storeFile("/other");
  fs().m_pageSize = 1;
  SGate listing;
  std::promise<void> destroying;
  fs().setHookAction("fillCacheFolder", [&] { listing.passOnce(); });
  fs().m_onDestroy = [&] { destroying.set_value(); };
  auto stat = std::async(std::launch::async, [&] {
    EErrorCode status;
    SNode node;
    bool exists = false;
    fs().statNode(at("/slow"), node, exists, status);
    EErrorCode ignored;
    fs().destroyThread(ignored);
    return status.isSuccess() && exists;
  });
  // The order is what the test is about: first the listing is held in its first page, then
  // `destroy` is under way, and only then does the gate open. Opening it earlier could let the
  // listing end before the two overlap.
  listing.reached.get_future().wait();
  auto destroyed = std::async(std::launch::async, [&] {
    EErrorCode status;
    fs().destroy(status);
    return status;
  });
  destroying.get_future().wait();
  // The listing goes on while destroy waits for it, and takes the state lock for its next page.
  listing.open.set_value();
  // If `destroy` kept the state lock while it waited, the listing could not get it for its second
  // page and neither would end. The limit turns that into a failed assertion.
  ASSERT_EQ(destroyed.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_TRUE(stat.get());
  EXPECT_OK(destroyed.get());
  // Two items at one a page: the second page was fetched after `destroy` had begun, and the stat
  // still got its answer.
  EXPECT_EQ(listings(), 2);
  // Both hooks refer to locals of this test, and `destroying` can be set just once, so they are
  // taken off before a later `destroy` could call them.
  fs().m_onDestroy = nullptr;
  fs().setHookAction("fillCacheFolder", nullptr);
}
