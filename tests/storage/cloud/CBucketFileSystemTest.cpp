// The bucket layer over a store kept in memory: fixed levels, creation by level, and a folder's
// deletion that fails half-way and is repeated with what it left.
#include "storage/cloud/bucket/CBucketFileSystem.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "foundation/pathutil.h"
#include "foundation/storageurl.h"

namespace {

// Paths: "/" and "/fixed" are the fixed levels, "/fixed/list" lists the buckets, then bucket, object.
class CMemoryBucketStore : public CBucketFileSystem {
 public:
  CMemoryBucketStore() : CBucketFileSystem(0) {}
  std::set<std::string> objects;  // "bucket/name", folder objects end in "/"
  // The calls that reached the store, in order. An empty record after a refusal shows that the
  // layer refused by itself, without asking the store.
  std::vector<std::string> calls;
  int failAfterDeletes = -1;  // the delete that fails (counted from 0), -1: none

  static std::string rest(const TString& path) {
    std::string p = urlPath(path).c_str();
    const std::string prefix = "/fixed/list/";
    return p.rfind(prefix, 0) == 0 ? p.substr(prefix.size()) : std::string();
  }

  // These tests transfer no content, so the upload and download hooks do no more than report
  // success.
  int32_t uploadChunkSize() override { return 0x100000; }
  int32_t resumableUploadThreshold() override { return 0x100000; }
  TString apiHost() override { return TString(); }
  CHttpNetworkConnections* networkConnections() override { return nullptr; }
  CBaseFileSystem* clone() override { return nullptr; }
  void openDownload(CHttpDialog*, const TString&, const TString&, EErrorCode& status) override { status.clear(); }
  void continueDownload(CHttpDialog*, const TString&, int32_t, TString&, bool*, EErrorCode& status) override {
    status.clear();
  }
  void closeDownload(CHttpDialog*, bool, EErrorCode& status) override { status.clear(); }
  void uploadFile(CHttpDialog*, const SCBPlace&, const TString&, SCBItem&, EErrorCode& status) override {
    status.clear();
  }
  void reconnectUpload(CHttpDialog*, const SCBChunk&, int64_t&, bool&, SCBItem&, EErrorCode& status) override {
    status.clear();
  }
  void uploadChunk(CHttpDialog*, SCBChunk&, SCBItem&, EErrorCode& status) override { status.clear(); }
  void startUpload(CHttpDialog*, const TString&, const TString&, const TString&, TString&,
                   EErrorCode& status) override {
    status.clear();
  }

  TString bucketName(const TString& path) override { return firstPathComponent(rest(path).c_str()); }
  TString folderPrefix(const TString& path) override { return objectName(path) + "/"; }
  // Everything after the bucket: "b/d/a" gives "d/a". A path that ends at the bucket has no slash
  // left and gives an empty name, which is what isBucket goes by.
  TString objectName(const TString& path) override {
    const std::string r = rest(path);
    const size_t slash = r.find('/');
    return slash == std::string::npos ? TString() : TString(r.substr(slash + 1).c_str());
  }
  // This also holds for the fixed levels and the bucket list, whose object name is empty too. It
  // identifies a bucket only once those levels have been ruled out.
  bool isBucket(const TString& path) override { return objectName(path).isEmpty(); }
  // Cuts the folder's name and its slash from the front. For the folder "d" and the name "d/a"
  // that is mid(2, 1) = "a". Directly in a bucket there is nothing to cut.
  TString childName(const TString& folderPath, const TString& fullName) override {
    const TString object = objectName(folderPath);
    return object.isEmpty() ? fullName : fullName.mid(object.length() + 1, fullName.length() - object.length() - 1);
  }
  bool isBucketList(const TString& path) override { return urlPath(path) == "/fixed/list"; }
  // Each fixed level has exactly one child, whose name is returned. For other paths the answer is
  // false and the name stays as it was.
  bool fixedFolder(const TString& path, TString& name) override {
    const TString p = urlPath(path);
    if (p.isEmpty() || p == "/") name = "fixed";
    else if (p == "/fixed") name = "list";
    else return false;
    return true;
  }
  void listBuckets(CHttpDialog*, const TString&, const TString&, map<TString, SCBItem>&, bool* complete, TString&,
                   EErrorCode& status) override {
    calls.push_back("listBuckets");
    *complete = true;
    status.clear();
  }
  void listObjects(CHttpDialog*, const SListing& listing, map<TString, SCBItem>& items, bool* complete, TString&,
                   EErrorCode& status) override {
    const TString& path = listing.path;
    // The flag changes only the recorded call. The items are those of the whole subtree either
    // way.
    const bool recursive = listing.recursive;
    calls.push_back(recursive ? "listObjects recursive" : "listObjects");
    const std::string bucket = bucketName(path).c_str();
    const std::string prefix = objectName(path).isEmpty() ? "" : std::string(objectName(path).c_str()) + "/";
    for (const std::string& object : objects) {
      const std::string whole = bucket + "/" + prefix;
      // Skips what lies outside the folder, and the folder's own object: for "d" in bucket "b",
      // "b/d/" equals the prefix and must not be listed as its own child.
      if (object.rfind(whole, 0) != 0 || object == whole) continue;
      std::string key = object.substr(whole.size());
      // A trailing slash marks a folder object and is not part of its name. The key cannot be
      // empty here, because the object equal to the prefix was skipped above.
      const bool folder = key.back() == '/';
      if (folder) key.pop_back();
      items[key.c_str()].node = SNode{folder ? node_folder : node_file, 0, 0, 0};
    }
    *complete = true;
    status.clear();
  }
  void createBucket(CHttpDialog*, const SCBPlace& place, SCBItem& made, bool&, EErrorCode& status) override {
    calls.push_back("createBucket " + std::string(bucketName(place.path).c_str()));
    made.node = SNode{node_folder, 0, 0, 0};
    status.clear();
  }
  void createFolderObject(CHttpDialog*, const SCBPlace& place, SCBItem& made, bool&, EErrorCode& status) override {
    calls.push_back("createFolderObject " + std::string(objectName(place.path).c_str()));
    made.node = SNode{node_folder, 0, 0, 0};
    status.clear();
  }
  void deleteBucket(CHttpDialog*, const TString& path, const TString&, bool, EErrorCode& status) override {
    calls.push_back("deleteBucket " + std::string(bucketName(path).c_str()));
    status.clear();
  }
  void deleteObject(CHttpDialog*, const TString& path, const TString&, bool isFile, bool, EErrorCode& status) override {
    // With a start value of 2, two deletes pass and count down to 0, and the third fails. The
    // failure switches itself off, so a repetition gets through. The object is neither erased nor
    // recorded, because this check comes first.
    if (failAfterDeletes == 0) {
      failAfterDeletes = -1;
      status.setFailure("broken");
      status.m_bNetwork = true;
      return;
    }
    if (failAfterDeletes > 0) --failAfterDeletes;
    // The path of a folder has no trailing slash while its object has one, so it is added back:
    // "b/d" as a folder erases "b/d/".
    const std::string name = std::string(bucketName(path).c_str()) + "/" + objectName(path).c_str() + (isFile ? "" : "/");
    objects.erase(name);
    calls.push_back("deleteObject " + name);
    status.clear();
  }
};

TEST(BucketLayer, LevelsDecideWhatIsListedAndCreated) {
  CMemoryBucketStore store;
  struct {
    const char* path;
    const char* call;  // empty: refused without a call
  } creations[] = {{"gcl://h/fixed", ""}, {"gcl://h/fixed/list/bucket", "createBucket bucket"},
                   {"gcl://h/fixed/list/bucket/dir", "createFolderObject dir"}};
  for (const auto& c : creations) {
    store.calls.clear();
    SCBItem made;
    bool existed = false;
    EErrorCode status;
    store.createFolderItem(nullptr, {c.path, lastPathComponent(c.path), ""}, made, existed, status);
    // An empty string stands for a creation that must be refused before the store is called.
    if (*c.call) {
      EXPECT_TRUE(status.isSuccess()) << c.path;
      EXPECT_EQ(store.calls, std::vector<std::string>{c.call});
    } else {
      EXPECT_EQ(std::string(status.m_message.c_str()), "cannot create folder below bucket level");
      EXPECT_TRUE(store.calls.empty());
    }
  }
  store.calls.clear();
  map<TString, SCBItem> items;
  bool complete = false;
  TString token;
  EErrorCode status;
  store.fillCacheFolder(nullptr, "gcl://h/fixed/list", "", items, &complete, token, status);
  EXPECT_EQ(store.calls, std::vector<std::string>{"listBuckets"});
  // The move is refused whatever it is given, so all its arguments are empty.
  store.moveItem(nullptr, "", "", "", "", "", status);
  EXPECT_EQ(std::string(status.m_message.c_str()), "cloud based file systems does not support move node");
}

TEST(BucketLayer, AFolderDeletionThatFailsHalfWayFinishesWithWhatItLeft) {
  CMemoryBucketStore store;
  // "b/other" lies beside the folder, not in it, and has to survive every step on "d".
  store.objects = {"b/d/", "b/d/a", "b/d/b", "b/d/c", "b/other"};
  store.failAfterDeletes = 2;
  // Carries the progress from one call to the next, so a repetition has to be given the same map.
  // After the failure it holds the one child left of three, and the entry "/".
  map<TString, SCBItem> scratch;
  // Starts as true, so the later check for false proves that the call sets it.
  bool finished = true;
  EErrorCode status;
  store.deleteItem(nullptr, "gcl://h/fixed/list/b/d", "", false, finished, scratch, status);
  ASSERT_TRUE(status.isFailure());
  EXPECT_TRUE(status.m_bNetwork);
  EXPECT_EQ(scratch.count(), 2u);  // one object and the marker of a complete listing
  EXPECT_NE(scratch.lookup("/"), nullptr);
  // The repetition deletes only what was left, then the folder object, and is not finished yet.
  store.calls.clear();
  store.deleteItem(nullptr, "gcl://h/fixed/list/b/d", "", false, finished, scratch, status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  EXPECT_FALSE(finished);
  // Two calls are the remaining child and the folder object. A new listing would have been a
  // third, so the rest was taken from the scratch map. The folder object goes last.
  EXPECT_EQ(store.calls.size(), 2u);
  EXPECT_EQ(store.calls.back(), "deleteObject b/d/");
  EXPECT_EQ(store.objects, std::set<std::string>{"b/other"});
  // The next call lists again, finds nothing and finishes.
  store.deleteItem(nullptr, "gcl://h/fixed/list/b/d", "", false, finished, scratch, status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  EXPECT_TRUE(finished);
  // A bucket is deleted as a bucket; a fixed level is refused.
  store.calls.clear();
  store.deleteItem(nullptr, "gcl://h/fixed/list/b", "", false, finished, scratch, status);
  // Only the last call is compared, whatever was listed or deleted in the bucket before it.
  EXPECT_EQ(store.calls.back(), "deleteBucket b");
  store.deleteItem(nullptr, "gcl://h/fixed", "", false, finished, scratch, status);
  EXPECT_EQ(std::string(status.m_message.c_str()), "cannot delte node below bucket level");
}

}  // namespace
