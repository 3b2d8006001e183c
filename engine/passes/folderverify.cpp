/*
 * Checks one stored folder against its node records, reading bodies back into a file system that
 * keeps nothing. verifyFolder resets the folder record and hands it to a CFolderVerify, whose
 * steps run in a fixed order: load the records, refuse bad names, report unstored items,
 * optionally compare the records with the storage listing, then check existence, read packs, read
 * loose bodies and queue the subfolders. The steps communicate through the nodes themselves: a
 * version turned node_broken drops out of later steps that ask for node_current, and
 * assignVerifyGenerations rewrites version generations in memory so that later steps can select by
 * a plain set lookup. One map of handled body names is shared and emptied between steps, so that a
 * body named by several versions is treated once per step.
 */
#include "engine/passes/folderverify.h"

#include <initializer_list>

#include "engine/format/storageformat.h"
#include "engine/kit/CBackupOption.h"
#include "engine/txn/CTransactionJournal.h"
#include "engine/tree/storagenaming.h"
#include "engine/records/CFolderNode.h"
#include "engine/passes/CVerifyItemListener.h"
#include "engine/records/generationview.h"
#include "engine/passes/packdownload.h"
#include "engine/passes/savednodes.h"
#include "engine/records/nodefile.h"
#include "filesystem/CNullFileSystem.h"
#include "filesystem/nodequeries.h"
#include "foundation/COperationFeedback.h"
#include "foundation/messagelevels.h"
#include "foundation/pathutil.h"
#include "foundation/tracelog.h"

namespace {

bool hasBody(const CFileSystemNode& version) { return (version.m_file.flags & kFileNoBody) == 0; }
bool isCurrent(const CFileSystemNode& version) { return version.m_state.state == node_current; }

// Calls visit(version) for the node's history versions (oldest first) and then the node itself.
template <class FVisit>
void forEachVersion(CFileSystemNode& node, FVisit visit) {
  for (CFileSystemNode& version : node.m_history) visit(version);
  visit(node);
}

// Lists a storage folder into names (unclaimed), leaving out `skip`.
void listNames(CBaseFileSystem* storage, const TString& path, const TString& prefix,
               std::initializer_list<const char*> skip, map<TString, bool>& names, EErrorCode& status) {
  // A failed open returns without a close, because there is no open handle to release. After a
  // successful open every path reaches closeFolder, also when a listing call fails.
  int32_t handle = -1;
  storage->openFolder(path, handle, status);
  if (status.isFailure()) return;
  bool finished = false;
  // The listing comes in chunks of up to 1000 names, so a large folder takes several rounds until
  // the storage sets finished.
  while (!finished) {
    list<TString> chunk;
    storage->listFolder(handle, 1000, chunk, finished, status);
    if (status.isFailure()) break;
    for (const TString& name : chunk) {
      bool skipped = false;
      for (const char* s : skip) skipped = skipped || name == s;
      // The prefix becomes part of the key. A name "x" listed from the history folder is kept as
      // the history folder name, a slash and "x", which is the form a version's m_fileSystemName
      // must have to claim it.
      if (!skipped) names[prefix + name] = false;
    }
  }
  // The close gets its own status so that it cannot overwrite a listing error; its failure counts
  // only when the listing itself succeeded.
  EErrorCode closed;
  storage->closeFolder(handle, closed);
  if (status.isSuccess() && closed.isFailure()) status = closed;
}

// Claims name in the first set that holds it; false when neither does.
bool claim(const TString& name, map<TString, bool>* first, map<TString, bool>& second) {
  // The search stops at the first set that holds the name, so one claim marks one entry. A null
  // first set limits the search to the second.
  if (first) {
    if (bool* claimed = first->lookup(name)) {
      *claimed = true;
      return true;
    }
  }
  if (bool* claimed = second.lookup(name)) {
    *claimed = true;
    return true;
  }
  return false;
}

// Runs in four phases and stops at the first finding: list the stored names, check and claim for
// each version, fail on names nobody claimed, then fail on versions that no generation needs. It
// must see the generations as they were stored, so it belongs before assignVerifyGenerations.
void completeCheck(CFolderNode& folder, CBaseFileSystem* storage, const CBackupOption& options, EErrorCode& status) {
  map<TString, bool> stored, history;
  listNames(storage, folder.m_destinationPath, TString(""), {kHistoryFolderName, kComputerFolderName}, stored, status);
  if (status.isSuccess()) {
    bool exists = false;
    const TString savedNodes = appendPath(folder.m_destinationPath, kHistoryFolderName);
    storage->isNodeExist(savedNodes, exists, status);
    // A folder without a history folder is normal: the history set then stays empty, and its
    // versions can claim from the main listing alone.
    if (status.isSuccess() && exists)
      listNames(storage, savedNodes, TString(kHistoryFolderName) + "/", {kNodeRecordName, kRollbackFolderName, kComputerFolderName},
                history, status);
  }
  if (status.isFailure()) {
    status.addPrefix("cannot verifyFolder folder, ");
    return;
  }
  logMessage(kTraceDetail, "verify %s count %i", folder.m_destinationPath.c_str(), static_cast<int>(folder.m_nodes.count()));
  const bool encrypted = !options.m_encryptionKey.isEmpty();
  for (auto& entry : folder.m_nodes) {
    CFileSystemNode& node = entry.m_value;
    logMessage(kTraceDetail, "   node %s %s %s", node.m_name.c_str(), node.m_fileSystemName.c_str(),
               nodeStateName(static_cast<ENodeState>(node.m_state.state)).c_str());
    // Holds, for one node, the body names of current versions already checked. If the node and two
    // history versions share body "a", it is looked up and counted in the statistics once instead
    // of three times.
    map<TString, bool> checked;
    if (isCurrent(node)) checked[node.m_fileSystemName] = true;
    verifyNodeState(folder, node, storage, false, encrypted, status);
    if (status.isFailure()) return;
    // A version without a body (a link stored only as its node) has no stored item to claim.
    if (isCurrent(node) && hasBody(node) && !claim(node.m_fileSystemName, nullptr, stored)) {
      status.setFailuref("cannot find file system item with name %s",
                         appendPath(folder.m_destinationPath, node.m_fileSystemName).c_str());
      return;
    }
    for (CFileSystemNode& version : node.m_history) {
      if (checked.contains(version.m_fileSystemName)) continue;
      if (isCurrent(version)) checked[version.m_fileSystemName] = true;
      verifyNodeState(folder, version, storage, true, encrypted, status);
      if (status.isFailure()) return;
      // A history version may have its body in either place: the history folder is tried first,
      // then the folder itself, where an unchanged body can still lie.
      if (isCurrent(version) && hasBody(version) && !claim(version.m_fileSystemName, &history, stored)) {
        status.setFailuref("cannot find file system item with name %s",
                           appendPath(folder.m_destinationPath, version.m_fileSystemName).c_str());
        return;
      }
    }
  }
  // Whatever is still false here was listed but claimed by no version. The .DS_Store files that
  // macOS drops into folders are exempt, here and in the history folder.
  for (const auto& entry : stored) {
    if (entry.m_value || entry.m_key == ".DS_Store") continue;
    status.setFailuref("cannot find node with name %s", appendPath(folder.m_destinationPath, entry.m_key).c_str());
    return;
  }
  for (const auto& entry : history) {
    if (entry.m_value || entry.m_key == ".savednodes/.DS_Store") continue;
    status.setFailuref("cannot find history node with name %s",
                       appendPath(folder.m_destinationPath, entry.m_key).c_str());
    return;
  }
  // Every current or deleted version must still be valid at one of the storage's generations.
  for (auto& entry : folder.m_nodes) {
    CFileSystemNode& node = entry.m_value;
    // Keyed by address, so the node and its history must not be changed between filling this map
    // and the lookup below.
    map<const CFileSystemNode*, bool> valid;
    // These are the generations the storage holds, not the ones chosen for verification. With {3,
    // 7} the map gets the version valid at 3 and the one valid at 7, which may be the same; any
    // other current or deleted version fails the check.
    for (int64_t generation : options.m_generations) {
      const CFileSystemNode* version = node.provideNodeWithGeneration(generation);
      if (version) valid[version] = true;
    }
    bool failed = false;
    forEachVersion(node, [&](CFileSystemNode& version) {
      // Returning from the lambda ends one visit, not the walk, so the flag keeps later versions
      // from replacing the first failure text.
      if (failed) return;
      if (version.m_state.state != node_current && version.m_state.state != node_deleted) return;
      if (valid.contains(&version)) return;
      status.setFailuref("node %s %s with generation %lli should have already been removed",
                         nodeTypeName(version.m_node.type).c_str(),
                         appendPath(folder.m_destinationPath, version.m_fileSystemName).c_str(),
                         static_cast<long long>(version.m_state.generation));
      failed = true;
    });
    if (failed) return;
  }
  status.clear();
}

// The existence checks of every body a verified version uses (each name once).
void collectExistenceChecks(CTransactionJournal& journal, TNodeMap& nodes, TNodeMap& top, map<TString, bool>& handled,
                            CVerifyItemListener& listener, const CBackupOption& options, EErrorCode& status) {
  // The set to verify. It selects correctly only after assignVerifyGenerations has run: a version
  // stored at generation 3 and valid at 5 would otherwise not match the set {5}.
  const map<int64_t, bool>& generations = options.m_verifyOption.m_generations;
  for (auto& entry : nodes) {
    bool failed = false;
    forEachVersion(entry.m_value, [&](CFileSystemNode& version) {
      if (failed || !isCurrent(version) || !hasBody(version) || !generations.contains(version.m_state.generation))
        return;
      if (!handled.contains(version.m_fileSystemName)) {
        // The name is recorded in a set shared by all recursion levels, so a child that lies in
        // its folder's own pack adds no second check.
        handled[version.m_fileSystemName] = true;
        // The journal receives the addresses of the version and of the top map, so the nodes must
        // stay in place until the journal has been executed. The top map's address is the same at
        // every depth, also for children.
        journal.addFolderCheck(version.m_fileSystemName, &listener, &version,
                               static_cast<int64_t>(reinterpret_cast<intptr_t>(&top)), status);
        if (status.isFailure()) {
          failed = true;
          return;
        }
      }
      // The children are walked even if the folder's own body name was handled before, since they
      // can name further bodies.
      if (version.m_node.type == node_folder && version.m_children.count() > 0) {
        collectExistenceChecks(journal, version.m_children, top, handled, listener, options, status);
        if (status.isFailure()) failed = true;
      }
    });
    if (failed) return;
  }
  status.clear();
}

// State of one round that gathers a single pack. The two pointers are borrowed from the caller,
// and packName stays empty until the first suitable version chooses the pack.
struct SPackWalk {
  const map<TString, bool>* verified;
  const map<int64_t, bool>* generations;
  TString packName;
  TString packPath;
  TZippedFileList items;
};

// Adds one version, then its history and its children, to the list of the pack being verified. A link
// kept in the pack as its node only has no body to read, yet it is one of the pack's items: it is
// listed (and so counted) like the rest, as the backup and the restore count it. An excluded item kept
// by name only is no item of the pack.
void collectPackedForVerify(const TString& sourcePath, const TString& folderPath, const TString& restorePath,
                            const TString& folderInPack, CFileSystemNode& version, SPackWalk& walk) {
  // While packName is empty any unverified pack will do; afterwards only versions in that same
  // pack match. For versions in packs A, B, A the first round lists the first and the third, and
  // the next round, with A verified, lists the second.
  if (isCurrent(version) && walk.generations->contains(version.m_state.generation) &&
      (hasBody(version) || !version.m_state.excluded) &&
      (version.m_file.flags & (kFileInPack | kFilePackedFolder)) &&
      (walk.packName.isEmpty() || version.m_fileSystemName == walk.packName) &&
      !walk.verified->contains(version.m_fileSystemName) && isSafeBodyName(version.m_fileSystemName)) {
    if (walk.packName.isEmpty()) {
      walk.packName = version.m_fileSystemName;
      // folderPath stays the same at every recursion depth, because a pack named by a nested item
      // still lies directly in the stored folder.
      walk.packPath = appendPath(folderPath, walk.packName);
    }
    SZippedFile& item = walk.items.addTail()->m_element;
    item.name = version.m_name;
    // The item points at the live version, so the node tree may not be restructured before the
    // pack has been processed.
    item.node = &version;
    item.size = version.m_node.size;
    item.type = version.m_node.type;
    // The path inside the zip starts empty and grows by one folder name per level, while the
    // restore and source paths grow alongside it.
    item.folderInPack = folderInPack;
    item.path = appendPath(restorePath, version.m_name);
    item.sourcePath = appendPath(sourcePath, version.m_name);
  }
  // Older versions belong to the same folder as the newest one, so they get the same paths
  // unchanged. History and children are walked even when this version itself did not match.
  for (CFileSystemNode& older : version.m_history)
    collectPackedForVerify(sourcePath, folderPath, restorePath, folderInPack, older, walk);
  // The version's name is added to the source, restore and in-pack paths together; leaving one out
  // would make an item's location disagree between them.
  for (auto& child : version.m_children)
    collectPackedForVerify(appendPath(sourcePath, version.m_name), folderPath, appendPath(restorePath, version.m_name),
                           appendPath(folderInPack, version.m_name), child.m_value, walk);
}

}  // namespace

// Fails by setting status and otherwise leaves it clear. It changes no node; its one lasting
// effect is the counting in folder.m_transactionStat, so a caller that passes the same body twice
// counts it twice.
void verifyNodeState(CFolderNode& folder, const CFileSystemNode& version, CBaseFileSystem* storage, bool isHistory,
                     bool storageEncrypted, EErrorCode& status) {
  status.clear();
  const TString path = appendPath(folder.m_destinationPath, version.m_name);
  switch (version.m_state.state) {
    case node_unknown:
      status.setFailuref("node %s has incorrect state node_unknown", path.c_str());
      return;
    case node_waitingforupload:
      if (isHistory) status.setFailuref("history node %s has incorrect state node_waitingforupload", path.c_str());
      return;
    case node_current:
      if (version.m_node.type == node_link) {
        folder.m_transactionStat.addPartOperation(128, stat_file);
      } else if (version.m_node.type == node_folder) {
        folder.m_transactionStat.addPartOperation(128, stat_folder);
      } else if (version.m_node.type == node_file) {
        const TString body = appendPath(folder.m_destinationPath, version.m_fileSystemName);
        SNode found;
        bool exists = false;
        // A name that fails the test is not looked up on the storage; exists then stays false and
        // the version fails as not existing.
        if (isSafeBodyName(version.m_fileSystemName)) storage->statNode(body, found, exists, status);
        if (status.isFailure()) return;
        if (!exists) {
          status.setFailuref("node %s does not exist", body.c_str());
          return;
        }
        int64_t size = found.size;
        // Both conditions are needed: a storage with a key may still hold bodies written without
        // encryption, and their stored size already is the plain size.
        if (storageEncrypted && (version.m_file.flags & kFileEncrypted)) size = plainSizeOfEncryptedBody(size);
        folder.m_transactionStat.addPartOperation(size, stat_file);
      }
      // A current version also passes through the type check, which is how one without a usable
      // type is caught after matching none of the branches above.
      [[fallthrough]];
    case node_broken:
      if (version.m_node.type == node_node || version.m_node.type == node_notanode)
        status.setFailuref("node %s state %s has the wrong type", path.c_str(),
                           nodeStateName(static_cast<ENodeState>(version.m_state.state)).c_str());
      return;
    // The remaining states, node_deleted among them, are accepted without a look at the storage.
    default:
      return;
  }
}

// Changes generations in memory so that later steps can test a version with generations.contains.
// For the set {5}, a version stored at 3 and still valid at 5 becomes 5. If one version is valid
// at several generations, the last one visited remains, and each of them passes the test.
void assignVerifyGenerations(CFileSystemNode& node, const map<int64_t, bool>& generations) {
  for (const auto& entry : generations) {
    CFileSystemNode* version = node.provideNodeWithGeneration(entry.m_key);
    if (version && isCurrent(*version)) version->m_state.generation = entry.m_key;
  }
  // History versions are included, since an older packed folder can have children of its own that
  // are valid at a verified generation.
  forEachVersion(node, [&](CFileSystemNode& version) {
    if (!isCurrent(version) || version.m_node.type != node_folder || !(version.m_file.flags & kFilePackedFolder))
      return;
    for (auto& child : version.m_children) assignVerifyGenerations(child.m_value, generations);
  });
}

namespace {

// The steps of one folder's verification and what they share. A verification reads into a file
// system that keeps nothing: the run's local side is replaced by it.
class CFolderVerify {
 public:
  // Keeps references to the run, its options and the folder, so they must outlive this object.
  CFolderVerify(const SRunContext& run, CFolderNode& folder)
      : m_run(run),
        m_folder(folder),
        m_options(*run.m_option),
        m_fb(feedbackOr(run.m_feedback)),
        m_generations(run.m_option->m_verifyOption.m_generations),
        m_listener(&folder.m_sourcePath, &folder.m_destinationPath, run.m_feedback) {
    // For checks and packs: the storage side stays real and whatever would be written locally goes
    // into m_nothing. The context points at a member of this object, so the object has to stay
    // where it was built.
    m_intoNothing = run;
    m_intoNothing.m_local = &m_nothing;
    // For loose bodies the sides are swapped: the storage acts as the local source and m_nothing
    // as the target, which lets an ordinary upload journal read stored bodies without writing them
    // anywhere.
    m_readBack = run;
    m_readBack.m_local = run.m_storage;
    m_readBack.m_storage = &m_nothing;
    // Fills the three journal settings from the nodes mode; each journal built by the steps uses
    // them.
    folderTransactionSettings(m_options.m_nodesMode, m_place, m_plainNodes, m_compressed);
  }

  // Loads the node records; false (with the status cleared) when the folder has none. An unfinished
  // transaction is reported and the folder read as it was left (loadNodesAsLeft).
  bool load(EErrorCode& status);
  // Stored names that could leave the folder are reported and never read.
  void refuseUnsafeNames();
  // Every stored item a verified version uses must exist with its type.
  void checkExistence(EErrorCode& status);
  // Zip packs, each fetched once: first the packs of small files, then the small folders and the rest.
  void verifyPacks(EErrorCode& status);
  // Bodies outside packs, each read once.
  void verifyBodies(EErrorCode& status);
  // Every stored folder body a verified version uses is visited once.
  void queueStoredFolders();
  // Items whose newest version still waits for upload in a generation the storage lists as complete.
  void reportUnstoredItems();

 private:
  // The next pack of small files not verified yet (into `walk`).
  void nextFilePack(SPackWalk& walk);

  const SRunContext& m_run;
  CNullFileSystem m_nothing;
  SRunContext m_intoNothing;
  SRunContext m_readBack;
  CFolderNode& m_folder;
  const CBackupOption& m_options;
  COperationFeedback& m_fb;
  const map<int64_t, bool>& m_generations;
  CVerifyItemListener m_listener;
  // Body names the running step has dealt with. checkExistence finds it empty after construction;
  // the later steps that use it empty it first.
  map<TString, bool> m_handled;
  int32_t m_place = 0;
  int32_t m_compressed = 0;
  bool m_plainNodes = true;
};

bool CFolderVerify::load(EErrorCode& status) {
  {
    // A verification changes nothing: an unfinished transaction is the next backup's to recover.
    CTransactionJournal storageJournal(m_place, m_plainNodes, m_compressed);
    // The journal is needed for the loading alone and is gone before the result is judged.
    loadNodesAsLeft(m_run, m_folder, storageJournal, status);
  }
  if (status.isFailure()) return false;
  m_folder.m_transactionStat.startStage(3);
  // No records is not an error: the caller gets false with a clear status, and verifyFolder ends
  // without queueing any subfolder.
  if (!m_folder.m_bnodesLoaded) {
    status.clear();
    return false;
  }
  m_folder.m_transactionStat.addPartOperation(128, stat_nodefile);
  return true;
}

void CFolderVerify::refuseUnsafeNames() {
  for (auto& entry : m_folder.m_nodes) {
    bool reported = false;
    forEachVersion(entry.m_value, [&](CFileSystemNode& version) {
      // An excluded item (a sibling of a folder above the source) is kept by name only: no body.
      if (version.m_state.excluded || !hasBody(version) || isSafeBodyName(version.m_fileSystemName)) return;
      // One message per item is enough, but every version with a bad name is still marked below.
      if (!reported)
        m_fb.messagef(kLevelAlways, "invalid stored name %s",
                      appendPath(m_folder.m_destinationPath, entry.m_key).c_str());
      reported = true;
      // node_broken takes the version out of the later steps that ask for node_current, so its
      // name is not used to build a storage path there. The mark lives in memory only, and this
      // has to run before those steps.
      version.m_state.state = node_broken;
    });
  }
}

void CFolderVerify::checkExistence(EErrorCode& status) {
  // The steps that follow depend on this assignment, so checkExistence must run before
  // verifyPacks, verifyBodies and queueStoredFolders.
  for (auto& entry : m_folder.m_nodes) assignVerifyGenerations(entry.m_value, m_generations);
  CTransactionJournal checks(m_place, m_plainNodes, m_compressed);
  collectExistenceChecks(checks, m_folder.m_nodes, m_folder.m_nodes, m_handled, m_listener, m_options, status);
  if (status.isFailure()) return;
  // With no bodies to look for, no transaction is started.
  if (checks.m_operations.count() == 0) return;
  checks.execute(m_intoNothing, m_folder.m_destinationPath, computerFolderPath(m_options.m_storageLocation),
                 &m_options.m_verifyMode, nullptr, true, status);
}

// Looks at the folder's own items and their history, not at children. If it finds nothing, the
// walk keeps an empty item list, which ends the caller's round.
void CFolderVerify::nextFilePack(SPackWalk& walk) {
  for (auto& entry : m_folder.m_nodes) {
    forEachVersion(entry.m_value, [&](CFileSystemNode& version) {
      // hasBody is deliberately not part of the test: an item kept in the pack as a node only
      // still counts as one of the pack's items.
      if (!isCurrent(version) || !m_generations.contains(version.m_state.generation) ||
          !(version.m_file.flags & kFileInPack) || walk.verified->contains(version.m_fileSystemName) ||
          !isSafeBodyName(version.m_fileSystemName))
        return;
      // The first match fixes the pack for the whole pass; versions in other packs wait for a
      // later call.
      if (walk.packName.isEmpty()) {
        walk.packName = version.m_fileSystemName;
        walk.packPath = appendPath(m_folder.m_destinationPath, walk.packName);
      } else if (version.m_fileSystemName != walk.packName) {
        return;
      }
      SZippedFile& item = walk.items.addTail()->m_element;
      item.name = version.m_name;
      item.type = version.m_node.type;
      item.size = version.m_node.size;
      item.attributes.attributes = version.m_attributes.attributes;
      item.attributes.extendedAttributes = version.m_attributes.extendedAttributes;
      item.node = &version;
      item.path = appendPath(m_folder.m_restorePath, version.m_name);
      item.sourcePath = appendPath(m_folder.m_sourcePath, version.m_name);
    });
  }
}

void CFolderVerify::verifyPacks(EErrorCode& status) {
  map<TString, bool> verifiedPacks;
  // The set of verified packs is shared by both rounds, so a pack read for the small files is not
  // fetched again for the folders.
  for (bool folders : {false, true}) {
    while (true) {
      // Each pass starts with an empty pack name, which lets the next unverified pack be chosen.
      SPackWalk walk{&verifiedPacks, &m_generations, TString(), TString(), {}};
      if (!folders) {
        nextFilePack(walk);
      } else {
        for (auto& entry : m_folder.m_nodes)
          collectPackedForVerify(m_folder.m_sourcePath, m_folder.m_destinationPath, m_folder.m_restorePath,
                                 TString(""), entry.m_value, walk);
      }
      if (walk.items.count() == 0) break;
      // This is what makes the loop end: both collectors pass over names in this set, so each pass
      // leaves one pack fewer. Without it the same pack would be chosen again and again.
      verifiedPacks[walk.packName] = true;
      downloadPack(m_intoNothing, m_folder, walk.packPath, walk.items, TString(), &m_listener, status);
      if (status.isFailure()) return;
    }
  }
}

void CFolderVerify::verifyBodies(EErrorCode& status) {
  // checkExistence has recorded the same body names; without this reset they would all be passed
  // over here.
  m_handled.removeAll();
  CTransactionJournal reads(m_place, m_plainNodes, m_compressed);
  for (auto& entry : m_folder.m_nodes) {
    bool failed = false;
    forEachVersion(entry.m_value, [&](CFileSystemNode& version) {
      // Packed items are left out because verifyPacks has read them. A version marked node_broken
      // by an earlier step is skipped too, as it is no longer current.
      if (failed || !isCurrent(version) || !hasBody(version) || !m_generations.contains(version.m_state.generation) ||
          (version.m_file.flags & (kFileInPack | kFilePackedFolder)) || m_handled.contains(version.m_fileSystemName))
        return;
      m_handled[version.m_fileSystemName] = true;
      SUploadItem read;
      // The source is a storage path because m_readBack uses the storage as its local side.
      read.m_sourcePath = appendPath(m_folder.m_destinationPath, version.m_fileSystemName);
      read.m_target = version.m_fileSystemName;
      read.m_size = version.m_node.size;
      read.m_nodeType = version.m_node.type;
      // The cipher depends on the version's own flag, so encrypted and plain bodies can be mixed
      // in one folder.
      read.m_encryption =
          bodyReadCipher(m_options.m_encryptionKey, (version.m_file.flags & kFileEncrypted) != 0, version.m_name);
      // A pointer into the node, so the nodes must not be changed until the journal below has been
      // executed.
      read.m_knownAttributes = &version.m_attributes;
      read.m_copyFlag = m_options.m_restoreOption.m_breplace;
      read.m_digestMode = 2;
      reads.addUpload(read, &m_listener, &version, status);
      if (status.isFailure()) failed = true;
    });
    if (failed) return;
  }
  // Nothing outside packs is a valid result, for example in a folder whose items all lie in packs.
  if (reads.m_operations.count() == 0) return;
  reads.execute(m_readBack, m_folder.m_destinationPath, TString(), &m_options.m_verifyMode,
                &m_folder.m_transactionStat, false, status);
}

void CFolderVerify::queueStoredFolders() {
  // Names recorded by verifyBodies include those of stored folders, so they have to be cleared or
  // no subfolder would be queued.
  m_handled.removeAll();
  for (auto& entry : m_folder.m_nodes) {
    forEachVersion(entry.m_value, [&](CFileSystemNode& version) {
      // Packed folders are not queued: their content is a zip handled by verifyPacks, and there is
      // no stored folder to descend into.
      if (version.m_node.type != node_folder || !isCurrent(version) ||
          !m_generations.contains(version.m_state.generation) || (version.m_file.flags & kFilePackedFolder) ||
          m_handled.contains(version.m_fileSystemName) || !isSafeBodyName(version.m_fileSystemName))
        return;
      m_handled[version.m_fileSystemName] = true;
      // The source path uses the item's name and the storage path its body name, which can differ.
      // A history version's folder therefore appears under the item's usual source path.
      m_folder.m_nextItem.setNextItem(appendPath(m_folder.m_sourcePath, version.m_name),
                                      appendPath(m_folder.m_destinationPath, version.m_fileSystemName), TString(""),
                                      version.m_nodeFileName, -1, folder_shouldexist);
    });
  }
}

// A backup that completes a generation stores every item it changed; a node left waiting for upload
// in that generation means the generation gives the item's older version (an older pack entry), or
// nothing, in place of what the source held.
void reportWaitingNodes(TNodeMap& nodes, const TString& sourcePath, const TString& folderPath,
                        const map<int64_t, bool>& generations, COperationFeedback& fb) {
  // path grows with each level while folderPath stays fixed, so an item deep in a packed folder is
  // named in full but its event is filed under the verified folder.
  for (auto& entry : nodes) {
    CFileSystemNode& node = entry.m_value;
    // An excluded item is skipped together with everything below it.
    if (node.m_state.excluded) continue;
    const TString path = appendPath(sourcePath, node.m_name);
    // Only the newest version is tested, since that is where a pending upload shows. This reports
    // and goes on, so one unstored item does not hide the next.
    if (node.m_state.state == node_waitingforupload && generations.contains(node.m_state.generation)) {
      const TString text("item %s was not stored in generation %lli", path.c_str(),
                         static_cast<long long>(node.m_state.generation));
      fb.messagef(kLevelAlways, "FAILED: %s", text.c_str());
      fb.addEvent(folderPath, text);
    }
    // Only the items of a small folder stored whole live among the children.
    forEachVersion(node, [&](CFileSystemNode& version) {
      if (version.m_file.flags & kFilePackedFolder)
        reportWaitingNodes(version.m_children, path, folderPath, generations, fb);
    });
  }
}

void CFolderVerify::reportUnstoredItems() {
  // The source path is passed twice: once as the start of the item paths and once as the folder
  // the events are filed under.
  reportWaitingNodes(m_folder.m_nodes, m_folder.m_sourcePath, m_folder.m_sourcePath, m_generations, m_fb);
}

}  // namespace

// The record is emptied before anything can fail, so an early return leaves no nodes or next items
// from a previous use in it.
void verifyFolder(const SRunContext& run, CFolderNode& folder, EErrorCode& status) {
  COperationFeedback& fb = feedbackOr(run.m_feedback);
  folder.m_nextItem.clear();
  folder.m_nextItem.m_locationPrefix = TString("");
  folder.m_bnodesLoaded = false;
  folder.m_nodes.removeAll();
  folder.m_storageNames.removeAll();
  folder.m_bstorageNamesBuilt = false;
  folder.m_transactionStat.startStage(0);
  // A folder at depth 49 is still verified and one at 50 fails, which ends a descent through
  // folders that contain themselves.
  if (folder.m_depth >= 50) {
    status.setFailuref("We are too deep in the subfolders: %i level (it may be infinite loop in the file system)",
                       folder.m_depth);
    return;
  }
  if (fb.checkStop(status)) return;
  status.clear();

  CFolderVerify verify(run, folder);
  // False covers both a failure and a folder without records; the status tells the caller which it
  // was.
  if (!verify.load(status)) return;
  // Comes before every step that builds a path from a body name.
  verify.refuseUnsafeNames();
  verify.reportUnstoredItems();
  if (run.m_option->m_verifyOption.m_bcompleteCheck) {
    // Runs while the versions still carry their stored generations, which its failure text prints;
    // checkExistence overwrites them.
    completeCheck(folder, run.m_storage, *run.m_option, status);
    if (status.isFailure()) return;
  }
  verify.checkExistence(status);
  if (status.isFailure()) return;
  verify.verifyPacks(status);
  if (status.isFailure()) return;
  verify.verifyBodies(status);
  if (status.isFailure()) return;
  // Reached only when no step failed, so a failed folder gives the caller no subfolders to go on
  // with.
  verify.queueStoredFolders();
  status.clear();
}
