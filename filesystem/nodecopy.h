// Copying whole nodes (a file, a folder or a symbolic link) and folder trees between two file systems,
// attributes included. File bodies go through copyFileBetween (filesystem/filecopy.h).
//
// Threads: everything runs on the calling thread; destroyThread, where a retry calls it, drops only that
// thread's connection to the destination.
#pragma once

#include <cstdint>

#include "foundation/EErrorCode.h"
#include "foundation/TString.h"
#include "foundation/array.h"
#include "foundation/map.h"

class CBaseFileSystem;
class CCalculate;
class COperationFeedback;
struct SAttributes;
struct SEncryptionParams;
struct SNode;
struct SSha256;

// Flags of copyNodeBetween.
constexpr int32_t kCopyNodeSkipLinks = 0x1;          // symbolic links are skipped (nothing written)
constexpr int32_t kCopyNodeAcceptFolder = 0x2;       // a folder that already exists at the target is fine
constexpr int32_t kCopyNodeClearInTheWay = 0x4;      // one clearing of an item in the way, then one new try
constexpr int32_t kCopyNodeDurable = 0x8;            // a file is flushed to the device before it is closed,
                                                     // or once the attributes that follow it are set
constexpr int32_t kCopyNodeOwnerOptional = 0x10;     // an owner the target refuses is named, not a failure
                                                     // (setAttrOwnerOptional, filesystem/nodeoperations.h)

// The progress amount and *bytesDone of a node that is not a file (folder, link, skipped link).
constexpr int64_t kCopyNodeAmount = 0x80;

// The value under "attr_linktarget", or the empty text when the map has no such key.
TString linkTargetWithAttributes(const map<TString, TString>& attributes);

// Copies the node at `sourcePath` of `source` to `destinationPath` of `destination`, then its attributes.
// The options record is SNodeCopyOptions; each name below is its member m_<name> (all null or 0 by default).
//   node: the source's node record, or null to ask statNode (again before every new attempt).
//   progressAmount: passed to copyFileBetween for a file; see there.
//   attributesOut: null, or filled from the source's getAttr after the copy.
//   attributesIn: null, or the record written to the destination; for a link (with no attributesOut) it
//     also gives the target ("attr_linktarget") and options ("attr_linkoptions", decimal, else 0) instead
//     of asking the source.
//   bytesDone (out): the file's bytes, or kCopyNodeAmount for any other node (also reported as progress).
//   encryption, hash, calculator, feedback: as copyFileBetween; progressTexts: shown while a file copies.
//   flags: kCopyNode* above. A file must not exist at the target; without kCopyNodeAcceptFolder an
//     existing folder fails with "cannot create folder %s, folder already exists".
// The written record is attributesIn when given, else attributesOut when given; it is not written for a
// skipped link, never by a copy that encrypts, and attributesOut is not written to a destination whose
// capability word has both fs_noflags and fs_noattributecopy.
// Failures carry "cannot copy node, " in front, except a refused createLink without kCopyNodeClearInTheWay
// (unchanged), the existing folder and "cannot copy, because it is not a regular file system node. Only
// files, folders and links can be copied: %s." (types other than file, folder and link). The clearing of
// an item in the way happens at most once per call; a link found in the way of a link, pointing to the
// same target with the same options, is not cleared but kept as the copy (its attributes then written).
struct SNodeCopyOptions {
  const SNode* m_node = nullptr;
  int64_t* m_progressAmount = nullptr;
  SAttributes* m_attributesOut = nullptr;
  const SAttributes* m_attributesIn = nullptr;
  int64_t* m_bytesDone = nullptr;
  const SEncryptionParams* m_encryption = nullptr;
  SSha256* m_hash = nullptr;
  int32_t m_flags = 0;
  const array<TString>* m_progressTexts = nullptr;
  CCalculate* m_calculator = nullptr;
  COperationFeedback* m_feedback = nullptr;
};
void copyNodeBetween(CBaseFileSystem* source, CBaseFileSystem* destination, const TString& sourcePath,
                     const TString& destinationPath, const SNodeCopyOptions& options, EErrorCode& status);

// Copies the node at `sourcePath` and, for a folder, everything in it, depth first, each node with the
// source's attributes, without encryption or hashing. A folder's own attributes are written after its
// contents, so a read-only or immutable folder and its modification time come out as in the source.
// Where a storage refuses attributes (getAttr or setAttr refused: CBaseFileSystem::isRefusal), the
// nodes are copied without them.
// The target must not exist ("cannot create folder %s, folder already exists" for a folder). The first
// failure ends the walk and is returned; what was copied so far stays in place.
void copyFolderBetween(CBaseFileSystem* source, const TString& sourcePath, CBaseFileSystem* destination,
                       const TString& destinationPath, COperationFeedback* feedback, EErrorCode& status);
