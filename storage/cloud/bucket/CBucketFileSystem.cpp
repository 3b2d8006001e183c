/*
 * Serves folder listing, creation and deletion for storages built of buckets and objects. The path
 * picks the level: one that fixedFolder accepts is answered or refused here without using the
 * connection, and the rest goes to the bucket or the object calls. Deleting a folder works through
 * a map the caller keeps, so a call after a failed delete can go on with the entries left.
 */
#include "storage/cloud/bucket/CBucketFileSystem.h"

#include "foundation/array.h"
#include "foundation/pathutil.h"
#include "foundation/timeutil.h"

namespace {

// A store's result: a note (below level 2) counts as success.
void keepFailureOnly(EErrorCode& status) {
  if (status.isSuccess()) status.clear();
}

}  // namespace

void CBucketFileSystem::fillCacheFolder(CHttpDialog* dialog, const TString& path, const TString& id,
                                        map<TString, SCBItem>& items, bool* complete, TString& pageToken,
                                        EErrorCode& status) {
  TString name;
  // Such a folder gets a single entry, made up here with an empty id and the present time; a clock
  // failure returns before items is touched.
  if (fixedFolder(path, name)) {
    const int64_t now = getTickFromEpoch(status);
    if (status.isFailure()) return;
    SCBItem& item = items[name];
    item.node = SNode{node_folder, now, 0, 0};
    item.id = TString();
    *complete = true;
    pageToken = TString();
    status.clear();
    return;
  }
  if (isBucketList(path))
    listBuckets(dialog, path, id, items, complete, pageToken, status);
  else
    listObjects(dialog, {path, id, false}, items, complete, pageToken, status);
  keepFailureOnly(status);
}

void CBucketFileSystem::rootFolderId(TString& id, EErrorCode& status) {
  id = TString();
  status.clear();
}

void CBucketFileSystem::createFolderItem(CHttpDialog* dialog, const SCBPlace& place, SCBItem& made,
                                         bool& alreadyExisted, EErrorCode& status) {
  TString fixed;
  if (fixedFolder(place.path, fixed)) {
    status.setFailure("cannot create folder below bucket level");
    return;
  }
  if (isBucket(place.path))
    createBucket(dialog, place, made, alreadyExisted, status);
  else
    createFolderObject(dialog, place, made, alreadyExisted, status);
  keepFailureOnly(status);
}

void CBucketFileSystem::deleteItem(CHttpDialog* dialog, const TString& path, const TString& id, bool isFile,
                                   bool& finished, map<TString, SCBItem>& scratch, EErrorCode& status) {
  TString fixed;
  if (fixedFolder(path, fixed)) {
    status.setFailure("cannot delte node below bucket level");
    return;
  }
  if (isFile) {
    // Set before the request, so it stays true even when the delete fails: the caller has to look
    // at status as well.
    finished = true;
    scratch.removeAll();
    deleteObject(dialog, path, id, true, true, status);
    keepFailureOnly(status);
    return;
  }
  finished = false;
  bool complete = false;
  if (scratch.isEmpty()) {
    TString token;
    listObjects(dialog, {path, id, true}, scratch, &complete, token, status);
    if (status.isFailure()) return;
    // The "/" entry marks a whole listing. With a, b and "/" the loop below leaves one entry, so
    // the folder itself is deleted too; a partial listing of a and b leaves none, so the folder
    // stays and finished is false.
    if (complete) scratch["/"] = SCBItem{SNode{node_folder, 0, 0, 0}, TString()};
  }
  // Entries are removed as they are deleted, so a failure leaves exactly what is still to do.
  array<TString> keys;
  // Keys are copied first, because the deleting loop removes entries from the map as it goes.
  for (auto& entry : scratch)
    if (entry.m_key != "/") keys.add(entry.m_key);
  for (uint64_t i = 0; i < keys.count(); ++i) {
    const SCBItem* item = scratch.lookup(keys[i]);
    deleteObject(dialog, appendPath(path, keys[i]), item->id, item->node.type == node_file, false, status);
    if (status.isFailure()) {
      scratch.rehash(static_cast<uint32_t>(scratch.count()));
      return;
    }
    scratch.removeKey(keys[i]);
  }
  if (!scratch.isEmpty()) {
    if (isBucket(path))
      deleteBucket(dialog, path, id, false, status);
    else
      deleteObject(dialog, path, id, false, false, status);
    if (status.isFailure()) return;
  }
  finished = complete;
  scratch.removeAll();
  status.clear();
}

void CBucketFileSystem::moveItem(CHttpDialog*, const TString&, const TString&, const TString&, const TString&,
                                 const TString&, EErrorCode& status) {
  status.setFailure("cloud based file systems does not support move node");
}
