// The verification of one stored folder: for every item, the versions valid at one of the generations
// to verify (the options' SVerifyOption::m_generations) are checked. Every stored body they use must
// exist with the expected type; every file body, zip pack and small folder stored as one zip is read
// back and its SHA-256 compared with the node's digests, a packed file's length with the node's size
// (the bytes go into a file system that keeps nothing); every stored subfolder they use becomes a next
// item. An item still waiting for upload in one of those generations, which a completed backup never
// leaves, is reported ("item %s was not stored in generation %lli"). Problems of single items do not fail
// the call: the verify listener reports them and marks missing items node_broken in memory. The
// complete check (SVerifyOption::m_bcompleteCheck) adds the comparison of the node list with the
// storage listing, the state check of every version and the check that no version outlives the
// storage's generations; its findings fail the call.
//
// Nothing is written on the storage, except that an unfinished backup transaction of the folder is
// rolled back first. Names read from the storage are checked before use (isSafeBodyName): a version
// whose body name could leave the folder is reported ("invalid stored name %s") and not read.
//
// Threads: a worker thread; each call owns its folder record and its null file system.
#pragma once

#include <cstdint>

#include "engine/tree/CFileSystemNode.h"
#include "engine/txn/SRunContext.h"
#include "foundation/EErrorCode.h"
#include "foundation/map.h"

class CBackupOption;
class CBaseFileSystem;
class CFolderNode;

// folder: m_depth, m_sourcePath, m_destinationPath and m_nodeFileName filled by the caller; the run's
// storage, options (the generations to verify), feedback, executor and hash engine. On success
// the stored subfolders to verify next are in folder.m_nextItem (existence 1, time -1), each stored
// folder body once, also one that only a history version uses.
void verifyFolder(const SRunContext& run, CFolderNode& folder, EErrorCode& status);

// The state check of one version in the complete check: node_unknown fails ("node %s has incorrect
// state node_unknown"); node_waitingforupload is accepted only for the current version ("history node
// %s has incorrect state node_waitingforupload"); node_current counts links (128, kind 1) and folders
// (128, kind 2) and looks a file's body up ("node %s does not exist"), counting its size (its plain
// size when encrypted) with kind 1, then checks the type as for node_broken, which refuses node_node
// and node_notanode ("node %s state %s has the wrong type").
void verifyNodeState(CFolderNode& folder, const CFileSystemNode& version, CBaseFileSystem* storage, bool isHistory,
                     bool storageEncrypted, EErrorCode& status);

// For every generation g of the set, the node's version valid at g gets generation g when it is
// node_current; then the children of every current small folder among its versions, in turn.
void assignVerifyGenerations(CFileSystemNode& node, const map<int64_t, bool>& generations);
