#include "filesystem/nodecopy.h"

#include <cstdlib>

#include "filesystem/CBaseFileSystem.h"
#include "filesystem/CAutoFileHandle.h"
#include "filesystem/filecopy.h"
#include "filesystem/flushfiles.h"
#include "filesystem/nodeoperations.h"
#include "foundation/CCalculate.h"
#include "foundation/COperationFeedback.h"
#include "foundation/SEncryptionParams.h"
#include "foundation/pathutil.h"

namespace {

// Names asked of a folder per listing call.
constexpr int32_t kFolderBatch = 1000;

bool copyEncrypts(const SEncryptionParams* encryption) {
  return encryption != nullptr && !encryption->key.isEmpty() && encryption->encrypt;
}

// The link's target and options: from the record handed in when the source's attributes are not read,
// else from the source.
void obtainLink(CBaseFileSystem* source, const TString& sourcePath, const SAttributes* attributesOut,
                const SAttributes* attributesIn, TString& target, int32_t& options, EErrorCode& status) {
  if (attributesOut == nullptr && attributesIn != nullptr) {
    target = linkTargetWithAttributes(attributesIn->attributes);
    const TString* text = attributesIn->attributes.lookup("attr_linkoptions");
    options = text != nullptr ? atoi(text->c_str()) : 0;
    status.clear();
    return;
  }
  options = 0;
  source->statLinkTarget(sourcePath, target, options, status);
  if (status.isFailure()) status.addPrefix("cannot copy node, ");
}

// The options of a file node's body copy: the node copy's own, with the size its look gave and a
// flush before the close when `sync`.
SFileCopyOptions bodyCopyOptions(const SNodeCopyOptions& options, int64_t size, bool* endOfFile, int64_t* bytesDone,
                                 COperationFeedback* feedback, bool sync) {
  return {.m_knownSize = size,
          .m_progressAmount = options.m_progressAmount,
          .m_endOfFile = endOfFile,
          .m_bytesDone = bytesDone,
          .m_encryption = options.m_encryption,
          .m_hash = options.m_hash,
          .m_progressTexts = options.m_progressTexts,
          .m_calculator = options.m_calculator,
          .m_feedback = feedback,
          .m_sync = sync};
}

}  // namespace

TString linkTargetWithAttributes(const map<TString, TString>& attributes) {
  const TString* target = attributes.lookup("attr_linktarget");
  return target != nullptr ? *target : TString();
}

void copyNodeBetween(CBaseFileSystem* source, CBaseFileSystem* destination, const TString& sourcePath,
                     const TString& destinationPath, const SNodeCopyOptions& options, EErrorCode& status) {
  int64_t doneScratch = 0;
  int64_t* bytesDone = options.m_bytesDone != nullptr ? options.m_bytesDone : &doneScratch;
  COperationFeedback* feedback = options.m_feedback != nullptr ? options.m_feedback : &g_defaultFeedback;
  SAttributes* attributesOut = options.m_attributesOut;
  const SAttributes* attributesIn = options.m_attributesIn;
  const int32_t flags = options.m_flags;
  *bytesDone = 0;
  bool cleared = false;
  bool mayClear = (flags & kCopyNodeClearInTheWay) != 0;

  // The attributes a copied file gets, and whether they follow its bytes: a durable file is then
  // flushed once they are set, so that a power cut leaves its bytes and its times together.
  const SAttributes* written = attributesIn != nullptr ? attributesIn : attributesOut;
  const uint32_t skipBoth = fs_noflags | fs_noattributecopy;
  const bool attributesRefused = written == attributesOut && attributesIn == nullptr &&
                                 (destination->capabilities() & skipBoth) == skipBoth;
  const bool attributesFollow = written != nullptr && !copyEncrypts(options.m_encryption) && !attributesRefused;
  const bool durable = (flags & kCopyNodeDurable) != 0;

  SNode stated;
  bool copied = false;
  for (;;) {
    if (options.m_node != nullptr) {
      stated = *options.m_node;
    } else {
      stated = SNode();
      bool exists = false;
      source->statNode(sourcePath, stated, exists, status);
      if (status.isFailure()) {
        status.addPrefix("cannot copy node, ");
        return;
      }
    }

    bool again = false;
    switch (stated.type) {
      case node_link: {
        if ((flags & kCopyNodeSkipLinks) != 0) break;
        for (;;) {
          TString target;
          int32_t options = 0;
          obtainLink(source, sourcePath, attributesOut, attributesIn, target, options, status);
          if (status.isFailure()) return;
          destination->createLink(destinationPath, target, options, status);
          if (status.isSuccess()) break;
          if (!mayClear || cleared) return;
          cleared = true;
          // The same link is kept and only gets its attributes: a link's time has no flush of its own,
          // so after a power cut a redo finds the link it made with another time, and it is no one
          // else's item to keep aside.
          if (isSameLinkAt(destination, destinationPath, target, options)) {
            status.clear();
            break;
          }
          moveExistingItemAside(destination, destinationPath, feedback, status);
          if (status.isFailure()) {
            status.addPrefix("cannot copy node, ");
            return;
          }
        }
        copied = true;
        break;
      }
      case node_folder: {
        bool existed = false;
        destination->createFolder(destinationPath, existed, status);
        if (status.isFailure()) {
          status.addPrefix("cannot copy node, ");
          return;
        }
        if ((flags & kCopyNodeAcceptFolder) != 0 || !existed) {
          copied = true;
          break;
        }
        status.setFailuref("cannot create folder %s, folder already exists", destinationPath.c_str());
        if (!mayClear || cleared) return;
        cleared = true;
        EErrorCode dropping;
        destination->destroyThread(dropping);
        moveExistingItemAside(destination, destinationPath, feedback, status);
        if (status.isFailure()) {
          status.addPrefix("cannot copy node, ");
          return;
        }
        again = true;
        break;
      }
      case node_file: {
        bool endOfFile = false;
        const bool sync = durable && !attributesFollow;
        copyFileBetween(source, destination, sourcePath, destinationPath,
                        bodyCopyOptions(options, stated.size, &endOfFile, bytesDone, feedback, sync), status);
        if (status.isSuccess()) {
          copied = true;
          break;
        }
        if (mayClear && !cleared) {
          cleared = true;
          EErrorCode dropping;
          destination->destroyThread(dropping);
          moveExistingItemAside(destination, destinationPath, feedback, status);
          if (status.isSuccess()) {
            again = true;
            break;
          }
        }
        status.addPrefix("cannot copy node, ");
        return;
      }
      default:
        status.setFailuref(
            "cannot copy, because it is not a regular file system node. Only files, folders and links can be "
            "copied: %s.",
            sourcePath.c_str());
        return;
    }
    if (!again) break;
  }

  if (stated.type != node_file) {
    feedback->progressf("%s", kCopyNodeAmount, "");
    *bytesDone = kCopyNodeAmount;
  }

  if (attributesOut != nullptr) {
    source->getAttr(sourcePath, *attributesOut, status);
    if (status.isFailure()) {
      status.addPrefix("cannot copy node, ");
      return;
    }
  }
  if (copied && attributesFollow) {
    if ((flags & kCopyNodeOwnerOptional) != 0)
      setAttrOwnerOptional(destination, destinationPath, *written, feedback, status);
    else
      destination->setAttr(destinationPath, *written, status);
    if (status.isSuccess() && durable && stated.type == node_file) flushClosedFile(destination, destinationPath, status);
    if (status.isFailure()) {
      status.addPrefix("cannot copy node, ");
      return;
    }
  }
  status.clear();
}

void copyFolderBetween(CBaseFileSystem* source, const TString& sourcePath, CBaseFileSystem* destination,
                       const TString& destinationPath, COperationFeedback* feedback, EErrorCode& status) {
  SNode node;
  bool exists = false;
  source->statNode(sourcePath, node, exists, status);
  if (status.isFailure()) return;

  SAttributes attributes;
  CCalculate calculator;
  SSha256 hash;
  hash.m_mode = 0;
  SEncryptionParams encryption;
  int64_t progress = kCopyProgressBytes;
  int64_t bytes = 0;
  const SNodeCopyOptions plainCopy{.m_progressAmount = &progress,
                                   .m_bytesDone = &bytes,
                                   .m_encryption = &encryption,
                                   .m_hash = &hash,
                                   .m_calculator = &calculator,
                                   .m_feedback = feedback};

  if (node.type != node_folder) {
    SNodeCopyOptions withAttributes = plainCopy;
    withAttributes.m_attributesOut = &attributes;
    withAttributes.m_attributesIn = &attributes;
    copyNodeBetween(source, destination, sourcePath, destinationPath, withAttributes, status);
    if (status.isFailure() && CBaseFileSystem::isRefusal(status)) {
      // A storage that keeps no attributes (a cloud storage) refuses getAttr or setAttr: the file is
      // copied without them. A refused setAttr comes after the content was written, so a file that
      // stands at the target is whole; otherwise it is copied again without attributes.
      SNode written;
      bool there = false;
      EErrorCode check;
      destination->statNode(destinationPath, written, there, check);
      if (check.isSuccess() && there) {
        status.clear();
        return;
      }
      progress = kCopyProgressBytes;
      bytes = 0;
      copyNodeBetween(source, destination, sourcePath, destinationPath, plainCopy, status);
    }
    return;
  }

  // A folder gets its attributes only after its contents: a read-only or immutable folder would refuse
  // them, and every new entry would move its modification time.
  copyNodeBetween(source, destination, sourcePath, destinationPath, plainCopy, status);
  if (status.isFailure()) return;
  {
    int32_t handle = -1;
    source->openFolder(sourcePath, handle, status);
    if (status.isFailure()) return;
    CAutoFolderHandle guard(source, handle, &status);
    bool finished = false;
    while (!finished) {
      list<TString> names;
      source->listFolder(handle, kFolderBatch, names, finished, status);
      if (status.isFailure()) return;
      for (const TString& name : names) {
        copyFolderBetween(source, appendPath(sourcePath, name), destination, appendPath(destinationPath, name),
                          feedback, status);
        if (status.isFailure()) return;
      }
    }
  }
  if (status.isFailure()) return;
  source->getAttr(sourcePath, attributes, status);
  if (status.isSuccess()) destination->setAttr(destinationPath, attributes, status);
  // A storage that keeps no attributes refuses them: the folder stands without.
  if (status.isFailure() && CBaseFileSystem::isRefusal(status)) status.clear();
  if (status.isFailure()) {
    status.addPrefix("cannot copy node, ");
    return;
  }
  status.clear();
}
