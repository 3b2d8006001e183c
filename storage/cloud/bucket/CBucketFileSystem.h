// CBucketFileSystem: the layer between the cloud base and an object store (a flat set of buckets,
// each holding objects whose names may contain "/"). It presents the store as a folder tree: a store
// may first have fixed levels (components the store prescribes, each listed as exactly one folder),
// then the level that lists the buckets, then the buckets, then the objects, whose name prefixes up
// to a "/" are folders. A folder may be marked by a folder object (a zero-length object named by the
// folder's object name and "/"); a listing shows it as a folder and deleting the folder removes it
// last, its absence being no error.
//
// The layer implements the base's listing, root, create, delete and move hooks once, through the
// thirteen store operations below; it keeps no state of its own. Items cannot be moved or renamed.
// Every path argument is a working path (CGoogleDriveFileSystem.h); item identifiers are always
// empty (a bucket store addresses everything by path).
//
// Threads: the layer runs on the calling worker thread with its dialog and takes no lock; the store
// operations follow the base's rules for hooks. Status: a store's result below level 2 (a note) is
// cleared; failures pass unchanged, flags included, for the base's retry decisions.
#pragma once

#include "storage/cloud/CGoogleDriveFileSystem.h"

class CBucketFileSystem : public CGoogleDriveFileSystem {
 public:
  explicit CBucketFileSystem(uint32_t capabilities) : CGoogleDriveFileSystem(fstype_objectstore, capabilities) {}

  // ---- the base's hooks --------------------------------------------------------------------------

  // A fixed level: the one folder fixedFolder names, with the current time, complete, no request.
  // The bucket-list level: listBuckets. Any other level: listObjects, one level deep.
  void fillCacheFolder(CHttpDialog* dialog, const TString& path, const TString& id, map<TString, SCBItem>& items,
                       bool* complete, TString& pageToken, EErrorCode& status) override;
  // Always empty.
  void rootFolderId(TString& id, EErrorCode& status) override;
  // On a fixed level: "cannot create folder below bucket level", nothing sent. A bucket path (or the
  // bucket-list level, whose bucket name is empty): createBucket; deeper: createFolderObject.
  void createFolderItem(CHttpDialog* dialog, const SCBPlace& place, SCBItem& made, bool& alreadyExisted,
                        EErrorCode& status) override;
  // On a fixed level: "cannot delte node below bucket level", nothing sent. A file: deleteObject,
  // strict. A folder: lists everything below it (recursive); deletes each listed object and folder
  // object; once the listing was complete, the folder itself (deleteBucket for a bucket, else its
  // folder object, not strict). `finished` only after a complete listing was deleted whole. After a
  // failure `scratch` holds what is still to delete (with the key "/" when the folder itself is
  // due); a call with a non-empty map deletes those first and reports not finished, so the next call
  // lists again.
  void deleteItem(CHttpDialog* dialog, const TString& path, const TString& id, bool isFile, bool& finished,
                  map<TString, SCBItem>& scratch, EErrorCode& status) override;
  // Always "cloud based file systems does not support move node".
  void moveItem(CHttpDialog* dialog, const TString& source, const TString& destination, const TString& sourceId,
                const TString& destinationName, const TString& destinationParentId, EErrorCode& status) override;

  // ---- what a store supplies ---------------------------------------------------------------------
  // The path readers are pure and may run on any thread.

  // The bucket component, in the form the store puts into a request path.
  virtual TString bucketName(const TString& path) = 0;
  // The prefix that lists the folder: its object name and "/", empty for a bucket; percent-encoded
  // for a query, "/" kept.
  virtual TString folderPrefix(const TString& path) = 0;
  // The object name, not encoded; empty at bucket level.
  virtual TString objectName(const TString& path) = 0;
  virtual bool isBucket(const TString& path) = 0;
  // A full object name relative to the folder at `folderPath`.
  virtual TString childName(const TString& folderPath, const TString& fullName) = 0;
  virtual bool isBucketList(const TString& path) = 0;
  // True, with the one folder to show there, when the path lies on a fixed level.
  virtual bool fixedFolder(const TString& path, TString& name) = 0;
  // One folder entry per bucket into `items`; `complete` false with `pageToken` set when more remain.
  virtual void listBuckets(CHttpDialog* dialog, const TString& path, const TString& id, map<TString, SCBItem>& items,
                           bool* complete, TString& pageToken, EErrorCode& status) = 0;
  // The folder an object listing lists: its path and identifier, and whether every object below it is
  // listed (`recursive`) or its children alone.
  struct SListing {
    TString path{};
    TString id{};
    bool recursive = false;
  };
  // One entry per child of the folder, keyed by childName (every object below it when recursive);
  // paging as listBuckets. The first page (empty token) empties the map first.
  virtual void listObjects(CHttpDialog* dialog, const SListing& listing, map<TString, SCBItem>& items, bool* complete,
                           TString& pageToken, EErrorCode& status) = 0;
  // Creates the bucket, or the folder object, the path names; the node becomes a folder, the
  // identifier empty, alreadyExisted false.
  virtual void createBucket(CHttpDialog* dialog, const SCBPlace& place, SCBItem& made, bool& alreadyExisted,
                            EErrorCode& status) = 0;
  virtual void createFolderObject(CHttpDialog* dialog, const SCBPlace& place, SCBItem& made, bool& alreadyExisted,
                                  EErrorCode& status) = 0;
  // Deletes the (emptied) bucket the path names.
  virtual void deleteBucket(CHttpDialog* dialog, const TString& path, const TString& id, bool flag,
                            EErrorCode& status) = 0;
  // Deletes the object (isFile) or the folder object of the path; a missing one fails only when strict.
  virtual void deleteObject(CHttpDialog* dialog, const TString& path, const TString& id, bool isFile, bool strict,
                            EErrorCode& status) = 0;
};
