// The FTP file system's changes of folders and files: MKD, DELE, RMD, RNFR and RNTO.
//
// Each attempt is written so that an attempt repeated after a lost connection recognises what the lost
// one already did on the server (the folder made, the file deleted, the item moved) and reports
// success. A failed attempt marks the folders it touched unlisted, so later stats list them again.
#include "filesystem/CAutoFolderHandle.h"
#include "filesystem/nodequeries.h"
#include "foundation/pathutil.h"
#include "foundation/storageurl.h"
#include "foundation/timeutil.h"
#include "foundation/unicode.h"
#include "storage/servers/ftp/CFtpFileSystem.h"

namespace {

// Carries out each change by making the item's parent the current folder, sending the command with
// the bare item name and judging the reply code. A success is entered in the folder cache, while a
// refusal is often checked against a stat before it counts as a failure. Flags declared outside
// the retried lambdas (firstTry, sent, accepted) carry over what an earlier attempt may already
// have done on the server. deleteNode builds on the others: it lists a folder, deletes its content
// recursively and then removes the folder itself.
bool between(int32_t code, int32_t low, int32_t high) { return code >= low && code <= high; }

// The state of a parent folder's listing as one attempt found it, with the item of the name in it.
struct SListedItem {
  bool listed = false;
  // Says something only when `listed` is true: then false means the name is absent, otherwise that
  // nothing is known.
  bool found = false;
  // A copy, because it is read after the record's lock has been given back.
  SNode item;
};

}  // namespace

// A listed parent decides without a request whether the name is taken; an unlisted one is listed
// through statNode first. MKD goes out only when no folder of that name was found.
void CFtpFileSystem::createFolder(const TString& path, bool& alreadyExisted, EErrorCode& status) {
  alreadyExisted = false;
  TString normalized;
  if (!beginPathOperation(path, normalized, status)) return;
  const TString parent = parentFolder(normalized);
  const TString name = lastPathComponent(normalized);
  const TString server = m_storageLocation.itemServer(normalized);
  // Turns false just before the first MKD is sent. If that MKD works but its reply is lost, the
  // next attempt finds the folder and reports alreadyExisted as false, since this call made it.
  bool firstTry = true;
  retryCommand(
      [&](EErrorCode& attempt) {
        alreadyExisted = false;
        SListedItem known;
        withParentRecord(normalized, [&](SFtpFolder& record) {
          known.listed = record.m_bListed;
          const SNode* item = known.listed ? record.m_items.lookup(name) : nullptr;
          if (item) {
            known.found = true;
            known.item = *item;
          }
        });
        bool sendMkd = true;
        if (known.found) {
          if (known.item.type == node_folder) {
            alreadyExisted = firstTry;
            attempt.clear();
          } else {
            // A file of that name: MKD could only be refused.
            attempt.setFailuref("cannot create directory %s, error %s (%i), %s already present", normalized.c_str(),
                                "the folder listing holds the name", 0, nodeTypeName(known.item.type).c_str());
          }
          sendMkd = false;
        } else if (!known.listed) {
          // This stat lists the parent. A file found here does not stop the MKD; its refusal is
          // explained further down.
          SNode node;
          bool exists = false;
          statNode(normalized, node, exists, attempt);
          if (attempt.isFailure()) {
            attempt.addPrefix("cannot create folder, ");
            sendMkd = false;
          } else if (exists && node.type == node_folder) {
            alreadyExisted = firstTry;
            sendMkd = false;
          }
        }
        if (sendMkd) {
          bool refused = false;
          changeFolder(parent, refused, attempt);
          TString text;
          int32_t code = -1;
          if (attempt.isSuccess()) {
            // Set only after the CWD succeeded: an attempt that failed earlier cannot have made
            // the folder, so a folder found later still counts as existing before.
            firstTry = false;
            commandWithArgument(server, "MKD", name, text, code, attempt);
          }
          if (attempt.isFailure()) {
            attempt.addPrefix("cannot create folder, ");
          } else if (between(code, 200, 299)) {
            const int64_t now = getTickFromEpoch(attempt);
            if (attempt.isFailure()) {
              attempt.addPrefix("cannot create folder, ");
            } else {
              SNode folder;
              folder.type = node_folder;
              folder.mtime = now;
              folder.device = 0;
              // Enters the folder only when the parent is listed. Its time is taken from the clock
              // here, not from the server, until the parent is listed again.
              setCachedItem(normalized, folder);
              // A new folder is empty: looking into it needs no listing.
              CTyLockGuard cacheGuard(m_cacheLock);
              // m_cacheLock comes before the record's lock, as everywhere in the cache; the
              // opposite order could block against a thread in forgetCachedPath.
              SFtpFolder* created = cachedFolderRecord(m_storageLocation.itemPath(normalized));
              CTyLockGuard recordGuard(created->m_lock);
              created->m_items.removeAll();
              created->m_bListed = true;
            }
          } else if (known.listed) {
            // The listing known at the start did not hold the name, so the server's own text is
            // the whole explanation. The parent is marked unlisted below, and the next call looks
            // afresh.
            attempt.setFailuref("cannot create directory %s, error %s (%i)", normalized.c_str(), text.c_str(), code);
          } else {
            SNode node;
            bool exists = false;
            // The parent was unlisted when the attempt began, so a file of that name may have been
            // found and passed over above. The stat finds it here and adds its type to the
            // message.
            statNode(normalized, node, exists, attempt);
            if (attempt.isFailure()) {
              attempt.addPrefix("cannot create folder, ");
            } else if (exists && node.type == node_folder) {
              alreadyExisted = false;
            } else if (exists) {
              attempt.setFailuref("cannot create directory %s, error %s (%i), %s already present", normalized.c_str(),
                                  text.c_str(), code, nodeTypeName(node.type).c_str());
            } else {
              attempt.setFailuref("cannot create directory %s, error %s (%i)", normalized.c_str(), text.c_str(), code);
            }
          }
        }
        if (attempt.isFailure()) invalidateFolder(parent, false);
      },
      status);
}

// After the server refused DELE or RMD: the deletion stands only when the item is gone now.
void CFtpFileSystem::judgeRefusedDeletion(const TString& path, const char* what, const TString& text, int32_t code,
                                          EErrorCode& status) {
  // Must come before the stat, which would otherwise be answered from the very listing that still
  // holds the item. Example: a repeated DELE gets 550 because the first one worked; the fresh
  // listing lacks the file and the deletion counts as done.
  invalidateFolder(parentFolder(path), false);
  SNode node;
  bool exists = false;
  statNode(path, node, exists, status);
  if (status.isFailure()) {
    status.addPrefix(TString("cannot remove %s, ", what).c_str());
    return;
  }
  if (exists) status.setFailuref("Cannot remove %s %s, error %s (%i)", what, path.c_str(), text.c_str(), code);
}

void CFtpFileSystem::deleteFile(const TString& path, bool mustExist, EErrorCode& status) {
  TString normalized;
  if (!beginPathOperation(path, normalized, status)) return;
  const TString parent = parentFolder(normalized);
  const TString name = lastPathComponent(normalized);
  // Remembers across attempts that a DELE went out, so that a name missing later can be taken as
  // this call's own work.
  bool sent = false;
  retryCommand(
      [&](EErrorCode& attempt) {
        bool listedWithout = false;
        withParentRecord(normalized,
                         [&](SFtpFolder& record) { listedWithout = record.m_bListed && !record.m_items.contains(name); });
        if (listedWithout) {
          // When the reply to a DELE was lost and another thread has listed the folder since, the
          // name is gone from the listing; `sent` makes that a success even with mustExist.
          // Without a DELE sent, mustExist turns it into a failure.
          if (!mustExist || sent) attempt.clear();
          else attempt.setFailuref("item %s does not exist", normalized.c_str());
          return;
        }
        bool refused = false;
        changeFolder(parent, refused, attempt);
        if (attempt.isFailure()) {
          attempt.addPrefix("cannot remove file, ");
        } else {
          // Set before the exchange, because after a lost connection nobody can tell whether the
          // server carried out the command.
          sent = true;
          TString text;
          int32_t code = -1;
          commandWithArgument(m_storageLocation.itemServer(normalized), "DELE", name, text, code, attempt);
          if (attempt.isFailure()) {
            attempt.addPrefix("Cannot remove file, ");
          } else if (between(code, 200, 299)) {
            // Taking out the one item keeps the rest of the listing valid, so deleting many files
            // of a folder does not list it again after each.
            withParentRecord(normalized, [&](SFtpFolder& record) { record.m_items.removeKey(name); });
          } else {
            judgeRefusedDeletion(normalized, "file", text, code, attempt);
          }
        }
        if (attempt.isFailure()) invalidateFolder(parent, false);
      },
      status);
}

// Works depth first: for "/a" holding a file "x" and a folder "b" with a file "y", x, y and b are
// gone before RMD is sent for a, as servers commonly refuse RMD for a folder that is not empty.
void CFtpFileSystem::deleteNode(const TString& path, bool mustExist, EErrorCode& status) {
  TString normalized;
  if (!beginPathOperation(path, normalized, status)) return;
  SNode node;
  bool exists = false;
  statNode(normalized, node, exists, status);
  if (status.isFailure()) {
    status.addPrefix("cannot delete node, ");
    return;
  }
  if (!exists) {
    if (mustExist) status.setFailuref("cannot delete %s, item not found", normalized.c_str());
    else status.clear();
    return;
  }
  if (node.type == node_file) {
    deleteFile(normalized, true, status);
    return;
  }
  if (node.type != node_folder) {
    status.clear();
    return;
  }

  // Every name is read before the first deletion: each deletion changes the listing a handle walks.
  list<TString> names;
  {
    // The inner block ends the guard's life before the first deletion starts.
    int32_t handle = -1;
    openFolder(normalized, handle, status);
    if (status.isSuccess()) {
      CAutoFolderHandle guard(this, handle, &status);
      bool finished = false;
      while (!finished && status.isSuccess()) {
        list<TString> portion;
        listFolder(handle, 1000, portion, finished, status);
        for (const TString& name : portion) names.addTail(name);
      }
    }
  }
  for (const TString& name : names) {
    // Also catches a failure of the listing above, so nothing is deleted on the strength of an
    // incomplete list of names.
    if (status.isFailure()) break;
    const TString child = appendPath(normalized, name);
    deleteNode(child, true, status);
    if (status.isFailure()) {
      // How much of the child was deleted is unknown, so both its own listing and the one that
      // names it have to be fetched again.
      invalidateFolder(child, false);
      invalidateFolder(normalized, false);
    }
  }
  if (status.isFailure()) {
    // Added once per folder level on the way up, so a failure deep in the tree carries the prefix
    // several times.
    status.addPrefix("cannot delete (list folder): ");
    return;
  }

  const TString parent = parentFolder(normalized);
  const TString name = lastPathComponent(normalized);
  retryCommand(
      [&](EErrorCode& attempt) {
        bool refused = false;
        // Deleting the children may have left the thread's current folder inside the one to be
        // removed; RMD with the bare name needs the parent.
        changeFolder(parent, refused, attempt);
        if (attempt.isFailure()) {
          attempt.addPrefix("cannot remove file, ");
        } else {
          TString text;
          int32_t code = -1;
          commandWithArgument(m_storageLocation.itemServer(normalized), "RMD", name, text, code, attempt);
          if (attempt.isFailure()) {
            attempt.addPrefix("Cannot remove folder, ");
          } else if (between(code, 200, 299)) {
            withParentRecord(normalized, [&](SFtpFolder& record) { record.m_items.removeKey(name); });
            // Drops the folder's record and all records below it; otherwise a folder made later
            // under the same name could be answered from the old listings.
            forgetCachedPath(m_storageLocation.itemPath(normalized), false);
          } else {
            // Also covers a repeated attempt: when the lost RMD did its work, the second one is
            // refused, the stat finds the folder gone and the result is success.
            judgeRefusedDeletion(normalized, "folder", text, code, attempt);
            if (attempt.isSuccess()) forgetCachedPath(m_storageLocation.itemPath(normalized), false);
          }
        }
        if (attempt.isFailure()) invalidateFolder(parent, false);
      },
      status);
}

void CFtpFileSystem::renameNode(const TString& source, const TString& target, EErrorCode& status) {
  TString to, from;
  // The target is checked and normalised first, before the source's session check can cause any
  // traffic; beginPathOperation then does the same for the source.
  if (!refuseLineBreaks(target, status)) return;
  normalizeName(target, to, status);
  if (status.isFailure()) return;
  if (!beginPathOperation(source, from, status)) return;
  const TString fromParent = parentFolder(from);
  const TString toParent = parentFolder(to);
  const TString server = m_storageLocation.itemServer(from);
  // Remembers across attempts that an RNFR was answered with 3xx, which means an RNTO may have
  // reached the server.
  bool accepted = false;
  retryCommand(
      [&](EErrorCode& attempt) {
        bool refused = false;
        changeFolder(fromParent, refused, attempt);
        TString text;
        int32_t code = -1;
        if (attempt.isFailure()) {
          attempt.addPrefix("cannot rename file, ");
        } else {
          commandWithArgument(server, "RNFR", lastPathComponent(from), text, code, attempt);
          if (attempt.isFailure()) attempt.addPrefix("Cannot rename file, ");
        }
        if (attempt.isSuccess() && between(code, 300, 399)) {
          accepted = true;
          // RNTO has to follow its RNFR directly on the same connection, so no CWD to the target's
          // folder fits in between, and the full server path of the target is sent instead.
          commandWithArgument(server, "RNTO", m_storageLocation.itemTarget(to), text, code, attempt);
          if (attempt.isFailure()) {
            attempt.addPrefix("Cannot rename file to ");
          } else if (!between(code, 200, 299)) {
            attempt.setFailuref("Cannot rename file to %s, error %s (%i)", to.c_str(), text.c_str(), code);
          } else {
            renameInCache(from, to);
          }
        } else if (attempt.isSuccess()) {
          const TString refusal("Cannot rename file %s, error %s (%i)", from.c_str(), text.c_str(), code);
          if (!accepted) {
            attempt.setFailure(refusal);
          } else {
            // An earlier attempt's RNTO may have gone through before its connection was lost.
            SNode node;
            bool fromExists = false, toExists = false;
            // Separate statuses, so that the second stat cannot overwrite the failure of the
            // first; both are merged before the verdict.
            EErrorCode fromStatus, toStatus;
            statNode(from, node, fromExists, fromStatus);
            statNode(to, node, toExists, toStatus);
            attempt.clear();
            attempt.add(fromStatus);
            attempt.add(toStatus);
            // Only "source gone and target present" proves that the move happened. If both exist,
            // or neither does, the refusal of the RNFR stands.
            if (attempt.isSuccess() && (fromExists || !toExists)) attempt.setFailure(refusal);
          }
        }
        if (attempt.isFailure()) {
          // The records are forgotten with their subtrees, not just unlisted, because the item may
          // be a folder whose cached content no longer fits either name.
          invalidateFolder(fromParent, true);
          invalidateFolder(toParent, true);
        }
      },
      status);
}

// The locks must be ones their holder can enter again: forgetCachedPath takes m_cacheLock once
// more, and when both names lie in one folder its record is locked twice. Holding m_cacheLock
// while both records are locked keeps two renames in opposite directions from blocking each other.
void CFtpFileSystem::renameInCache(const TString& from, const TString& to) {
  const TString fromName = lastPathComponent(from);
  const TString toName = lastPathComponent(to);
  const TString fromParent = m_storageLocation.itemPath(parentFolder(from));
  const TString toParent = m_storageLocation.itemPath(parentFolder(to));
  CTyLockGuard cacheGuard(m_cacheLock);
  SFtpFolder* sourceFolder = findCachedFolder(fromParent);
  SFtpFolder* targetFolder = findCachedFolder(toParent);
  if (sourceFolder) sourceFolder->m_lock.lock();
  if (targetFolder) targetFolder->m_lock.lock();
  const SNode* item = sourceFolder ? sourceFolder->m_items.lookup(fromName) : nullptr;
  if (item && targetFolder) targetFolder->m_items[toName] = *item;
  if (sourceFolder) sourceFolder->m_items.removeKey(fromName);
  // Without the source's record the moved item's type, size and time are unknown, so the target
  // folder has to be listed again.
  if (targetFolder && !sourceFolder) targetFolder->m_bListed = false;
  // Both records are given back before any record is freed.
  if (targetFolder) targetFolder->m_lock.unlock();
  if (sourceFolder) sourceFolder->m_lock.unlock();
  // What was cached below the moved item, under either name, is no longer true.
  forgetCachedPath(m_storageLocation.itemTarget(from), true);
  // Records below the old and new name go, while the item just entered in the target's listing is
  // kept.
  forgetCachedPath(m_storageLocation.itemTarget(to), true);
  // Drops the parent's own record too: after "/a/x" becomes "/a/y" the record of "/a" is gone and
  // its next use lists it again, while the root's listing keeps the item "a".
  if (sourceFolder) forgetCachedPath(m_storageLocation.itemTarget(parentFolder(from)), true);
  // The call above may already have freed the target's record, for example when both names share a
  // folder; from here on the pointers are only compared with null, never followed.
  if (sourceFolder && targetFolder) forgetCachedPath(m_storageLocation.itemTarget(parentFolder(to)), true);
}
