// Storage names: every stored body has a name (m_fileSystemName of its node) that is valid on the
// storage, unique inside its stored folder (ignoring case), never a name of the storage's own layout,
// and, for older versions, marked with the version's generation. On storages that encrypt names the
// name is a random string.
//
// The storage-name index of a folder (m_storageNames of its folder record) maps the case-folded form
// of each name in use (normalizeCasefoldPath; history names keep their ".savednodes/" part) to the
// node that owns it. An entry without a node reserves the name: the body of a history version still
// lies there. The naming operations claim names in the index; the index is rebuilt at the start of
// every folder pass, so a reservation lasts one pass.
//
// The namespace mode is the ENamespaceFlag word of the storage (foundation/storagenames.h).
//
// Threads: everything here works on the folder record of one worker thread.
#pragma once

#include <cstdint>

#include "engine/format/storageformat.h"
#include "engine/tree/CFileSystemNode.h"

class CBackupOption;
class CCopyOption;
class CBaseFileSystem;

using TStorageNameIndex = map<TString, const CFileSystemNode*>;

// How a name is made: the run's rule (the namespace mode, the generation the name is for, the move
// rule) and what is particular to one name (an override of the node's name, and whether it names a
// pack of packCount users).
struct SStorageNaming {
  TString m_nameOverride;                // empty: the node's m_name
  uint32_t m_namespaceMode = 0;
  int64_t m_generation = 0;
  bool m_bmoveFoldersToHistory = false;
  bool m_bmoveFilesToHistory = false;
  bool m_bpacked = false;
  int32_t m_packCount = -1;
};

// The run's rule of the copy options: their namespace mode, running generation and move rule.
SStorageNaming storageNaming(const CCopyOption& copy);

// Gives a folder node its flat node-file name "prefix_<P>/nodes_<n / 4096>/nodes_<P>_<n>.nds" from the
// run's prefix P and the next node-file number n, counted under the copy options' lock (so the worker
// threads of a run never share a number; a failure below still uses its number up). The first file of
// each group of 4096 creates its group folder below the computer folder, except in an estimate; that
// creation's failure is returned unchanged. Any thread of the run may call it.
void assignNodeFileName(CFileSystemNode& folderNode, CBackupOption& options, CBaseFileSystem* storage,
                        EErrorCode& status);

// The move rule: the node's present version moves into the history folder (rather than staying in
// place as a new generation) exactly when moveFilesToHistory is set and the node is not a folder,
// or is a small folder stored as one zip (SFile flag 0x8), or moveFoldersToHistory is set too.
bool isMovedToHistory(const CFileSystemNode& node, bool moveFoldersToHistory, bool moveFilesToHistory);

// A generation-numbered (or, with bit 0x4, random) name for the node, claimed for it in the index:
// "<generation>-<name>" for folders without flag 0x8, "<generation>-<stem>.<extension>" otherwise,
// with ".savednodes/" in front when inSavedNodes. The name is the override when not empty, else the
// node's m_name; packed makes it "<generation>_<name>_more_<packCount>.zip" first; layout names get
// ".is", then the namespace escapes apply; the name part is cut to 9 bytes with bit 0x1 (else 234)
// and collisions add "_1", "_2" ... before the generation goes in front. With bit 0x4 a name that is
// not in the history folder keeps the node's present random name while the index gives it to the
// node. Failures: the case folding's and isServiceFileName's unchanged; "cannot get history for file
// system name, " + "not enough names in filesystem namespace for item %s"; with bit 0x4, "cannot
// generate crypted name" after 100,000,000 taken names. On success the status is cleared.
void historyFileSystemName(const CFileSystemNode& node, const SStorageNaming& naming, TString& result,
                           TStorageNameIndex& index, bool inSavedNodes, EErrorCode& status);

// Sets the node's m_fileSystemName for its version under the running generation. When bit 0x4 is
// clear and the move rule holds the item keeps its plain name (the node's m_name when the namespace
// mode is 0, it is no layout name, not packed and the name is free; else the name made as for
// historyFileSystemName, cut to 20 bytes with bit 0x1 (else 255) and made unique with "_1", "_2" ...);
// otherwise it gets historyFileSystemName's name in the folder itself. The name is claimed in the
// index. Failures as for historyFileSystemName, uniqueStorageName's without a prefix.
void currentFileSystemName(TStorageNameIndex& index, CFileSystemNode& node, const SStorageNaming& naming,
                           EErrorCode& status);

// Starts a node from a source path: m_name becomes the path's last component, statNode fills m_node
// and exists (its failure is returned), and on success the node's generation becomes `generation`.
// With `rights` the look is statNodeRights', which adds the item's rights there where the file system
// reads them in the same look (the node's own attributes stay untouched).
void statItemNode(CFileSystemNode& node, const TString& path, int64_t generation, bool& exists,
                  CBaseFileSystem* fileSystem, EErrorCode& status, SAttributes* rights = nullptr);

// A node for an item that is gone: m_name the path's last component, the generation, type node_node.
void markItemAbsent(CFileSystemNode& node, const TString& path, int64_t generation);

// The consistency check of a folder's storage names: no two current unpacked nodes (with withWaiting
// also nodes waiting for upload that are not excluded) with a body share a case-folded name
// ("Tessaly internal error/name conflict"), and no current history body collides with another node's
// name in ".savednodes" ("Tessaly internal error/history name conflict") or in the folder ("Tessaly
// internal error/old name conflict"). Reports the first conflict (level 2) and changes no node; the
// case folding's failure is returned unchanged.
void checkNodes(const TNodeMap& nodes, bool moveFoldersToHistory, bool moveFilesToHistory, bool withWaiting,
                EErrorCode& status);
