// The restore of one stored folder, as it was at one generation, into a target folder: roll back
// what an earlier restore or backup left unfinished, load the folder's node file, keep each node's
// version valid at the generation, leave alone what the target already holds unchanged, download the
// rest in journaled batches (large bodies in parts), put the folder's time back, flush what it wrote
// (the files together, once their attributes are set, then the folders whose entries changed; where
// the run opened a flush group for its target, filesystem/flushgroup.h, the folders' flushes wait in
// the group, which the run flushes before its success or a continue file names the folder as done),
// check that each stored subfolder exists and hand the subfolders back for their own calls. Files it
// left alone are not flushed.
//
// Items stored in zip packs come first: every pack of small files once, then the small folders
// stored as one zip each (whole, at any depth), then the other items. The files unpacked from packs
// are flushed together before the first of the other items' transactions, which flushes the folder's
// entries: no entry is durable before the data of the unpacked file it names.
//
// Names read from the storage are checked before use: a node whose name or body name could leave
// its folder is reported ("invalid stored name %s", level 0) and not restored. The target folder
// must be a real folder, never a link ("restore folder %s is a link").
//
// Threads: a worker thread; each call owns its folder record.
#pragma once

#include <cstdint>

#include "foundation/EErrorCode.h"
#include "engine/txn/SRunContext.h"
#include "foundation/TString.h"
#include "foundation/list.h"
#include "engine/tree/CFileSystemNode.h"

class CFolderNode;

// folder: m_depth, m_sourcePath, m_destinationPath, m_restorePath and m_nodeFileName filled by the
// caller. The run's selection: the items to restore (null: all); its local file system: the target.
// folderTime: the target folder's time to put back (-1: none). On success the stored subfolders to restore next are in folder.m_nextItem (source,
// storage and target path, node-file name, the folder's "attr_mtime" or -1, existence 1) and the
// status is clear even when single items were reported broken or missing; the nodes are emptied.
void restoreFolder(const SRunContext& run, CFolderNode& folder, int64_t folderTime, EErrorCode& status);

// The preparation of a small folder's children (any depth): unsafe stored names are reported and
// excluded, the selection applies (sourcePath + "/" + name), an item named "rnodes.journal" is
// excluded, and every child is compared with targetPath + "/" + name (markUnchangedInTarget); folders
// that wait or are current are prepared in turn. The first failure ends the walk.
void prepareRestoreSubtree(const SRunContext& run, const TString& sourcePath, const TString& targetPath,
                           TNodeMap& children, EErrorCode& status);
