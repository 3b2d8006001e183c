/*
 * Presents one backup generation as a read-only file system, joining a tree of folder records,
 * loaded as paths are used, with an inner storage that holds the file bodies. Path calls walk down
 * from the root record, and each item is found in the record of its parent folder. Opening a file
 * turns its path into a stored path and returns the inner storage's own handle, so later file
 * calls are simply passed on. Folder handles belong to this object and point into the record tree.
 * A call to init has to follow setup, because setup lets go of the storage and the generation.
 */
#include "engine/records/CHistoryFileSystem.h"

#include "engine/format/storageformat.h"
#include "engine/records/generationview.h"
#include "foundation/pathutil.h"

// Every operation that would change the storage is refused by the root with this class's wording.
CHistoryFileSystem::CHistoryFileSystem()
    : CBaseFileSystem(SFileSystemClass{"CHistoryFileSystem", 0, 0, ERefusalWording::prefixed,
                                       "history file system does not support "}) { m_rootFolder.m_nodeFileName = kNodeRecordName; }

// Setting up with empty values doubles as teardown: it drops the records and handles, destroys and
// deletes an owned storage and merely forgets a borrowed one.
CHistoryFileSystem::~CHistoryFileSystem() { setup(CStorageLocation(), TString(), TString()); }

// Folder handles keep plain pointers to records of the tree, so both are dropped together; a
// surviving handle could refer to a record that is gone.
void CHistoryFileSystem::resetRecords() {
  m_rootFolder.reset();
  m_folderHandles.removeAll();
}

// A null status means that the result of destroying the storage is discarded. The pointer is
// cleared at the end, so a second call finds nothing to release.
void CHistoryFileSystem::releaseStorage(EErrorCode* status) {
  if (m_storage && m_bownsStorage) {
    EErrorCode ignored;
    m_storage->destroy(status ? *status : ignored);
    delete m_storage;
  }
  m_storage = nullptr;
  m_bownsStorage = false;
  m_nodesMode = 0;
}

void CHistoryFileSystem::setup(const CStorageLocation& location, const TString& user, const TString& password) {
  CBaseFileSystem::setup(location, user, password);
  resetRecords();
  m_generation = -1;
  m_deviceId = 1;
  releaseStorage(nullptr);
  // Puts the default name back in place of one that an earlier init gave.
  m_rootFolder.m_nodeFileName = kNodeRecordName;
}

void CHistoryFileSystem::init(CBaseFileSystem* storage, const TString& rootPath, int32_t nodesMode,
                              const TString& nodeFileName, int64_t generation, const TString& encryptionKey) {
  if (m_storage && m_bownsStorage && m_storage != storage) {
    // An owned storage replaced by another one would otherwise be lost.
    EErrorCode ignored;
    m_storage->destroy(ignored);
    delete m_storage;
  }
  m_storage = storage;
  // The view begins as a borrower, whatever it owned before; clone raises the flag afterwards for
  // the storage it made.
  m_bownsStorage = false;
  resetRecords();
  m_generation = generation;
  m_encryptionKey = encryptionKey;
  m_deviceId = 1;
  m_rootFolder.m_destinationPath = rootPath;
  // The root is listed in no parent record, so its node is built by hand here for nodeWithPath to
  // return.
  m_rootNode = CFileSystemNode();
  m_rootNode.m_node.type = node_folder;
  m_rootNode.m_node.size = 0;
  m_rootNode.m_node.mtime = 0;
  m_rootNode.m_node.device = m_deviceId;
  m_rootNode.m_state.state = node_current;
  m_nodesMode = nodesMode;
  m_rootFolder.m_nodeFileName = nodeFileName;
}

// ---- lookups ------------------------------------------------------------------------------------

SHistoryLoad CHistoryFileSystem::historyLoad() {
  // Built anew for each load, so a record is read with the generation, key and storage in force at
  // that moment.
  return {m_nodesMode, m_rootFolder.m_destinationPath, m_generation, m_encryptionKey, m_pFeedback, m_storage,
          &m_deviceId};
}

void CHistoryFileSystem::loadRecord(CHistoryFolder& folder, EErrorCode& status) {
  folder.loadNodes(historyLoad(), status);
}

void CHistoryFileSystem::provideNode(CHistoryFolder& folder, const TString& name, CFileSystemNode*& node,
                                     EErrorCode& status) {
  folder.provideNodeWithName(historyLoad(), name, node, status);
}

// Resolves the parent first by recursion. For "/a/b" the calls go down to "/", then the root's
// record is loaded and yields "a", and the record of "a" is loaded and yields "b". The record of
// "b" itself is not loaded here, which is why openFolder does that separately.
void CHistoryFileSystem::folderWithPath(const TString& path, CHistoryFolder*& folder, EErrorCode& status) {
  folder = nullptr;
  if (isRootPath(path)) {
    folder = &m_rootFolder;
    status.clear();
    return;
  }
  CHistoryFolder* parent = nullptr;
  folderWithPath(parentFolder(path), parent, status);  // clears the status whenever it succeeds
  // A missing ancestor is no error: the call succeeds with a null folder, and the caller decides
  // what that means.
  if (status.isFailure() || !parent) return;
  // The flag spares a second read of a record whose subfolders are already known.
  if (!parent->m_bsubFoldersLoaded) {
    loadRecord(*parent, status);
    if (status.isFailure()) return;
  }
  folder = parent->m_subFolders.lookup(lastPathComponent(path).c_str());
  status.clear();
}

// Files and folders are handled alike, since the node of "/a/b" sits in the record of "/a" and
// only that folder has to be resolved.
void CHistoryFileSystem::nodeWithPath(const TString& path, CFileSystemNode*& node, EErrorCode& status) {
  node = nullptr;
  if (isRootPath(path)) {
    node = &m_rootNode;
    status.clear();
    return;
  }
  CHistoryFolder* parent = nullptr;
  folderWithPath(parentFolder(path), parent, status);  // clears the status whenever it succeeds
  if (status.isFailure() || !parent) return;
  provideNode(*parent, lastPathComponent(path), node, status);
}

// On success the node is not null, so callers may use it after checking status alone.
void CHistoryFileSystem::existingNode(const TString& path, CFileSystemNode*& node, EErrorCode& status) {
  nodeWithPath(path, node, status);
  if (status.isSuccess() && !node) status.setFailuref("file %s does not exist", path.c_str());
}

// ---- set-up and life ------------------------------------------------------------------------------

int32_t CHistoryFileSystem::type() { return m_storage ? m_storage->type() : fstype_localdisk; }

void CHistoryFileSystem::setFeedback(COperationFeedback* feedback) {
  CBaseFileSystem::setFeedback(feedback);
  if (m_storage) m_storage->setFeedback(feedback);
}

uint32_t CHistoryFileSystem::capabilities() { return m_storage ? m_storage->capabilities() : 0; }

void CHistoryFileSystem::setTested() {
  if (m_storage) m_storage->setTested();
}

void CHistoryFileSystem::destroyThread(EErrorCode& status) {
  if (m_storage) {
    m_storage->destroyThread(status);
    if (status.isFailure()) return;
  }
  status.clear();
}

// An inner storage is destroyed even when borrowed, but deleted only when owned. The pointer is
// dropped even if destroying fails, so the destructor does not destroy it again; the failure stays
// in status.
void CHistoryFileSystem::destroy(EErrorCode& status) {
  status.clear();
  if (m_storage) m_storage->destroy(status);
  if (m_storage && m_bownsStorage) delete m_storage;
  m_storage = nullptr;
  m_bownsStorage = false;
  m_nodesMode = 0;
  if (status.isSuccess()) status.clear();
}

CBaseFileSystem* CHistoryFileSystem::clone() {
  CHistoryFileSystem* copy = new CHistoryFileSystem;
  // The order matters: setup releases any storage, so it precedes init, and init marks the storage
  // as borrowed, so the ownership flag comes last. Without that flag nobody would delete the inner
  // clone.
  copy->setup(m_storageLocation, TString(m_user), TString(m_password));
  if (m_storage) {
    CBaseFileSystem* inner = m_storage->clone();
    inner->setup(m_storage->storageLocation(), TString(m_storage->user()), TString(m_storage->password()));
    copy->init(inner, TString(m_rootFolder.m_destinationPath), m_nodesMode, TString(m_rootFolder.m_nodeFileName),
               m_generation, TString(m_encryptionKey));
    copy->m_bownsStorage = true;
  }
  return copy;
}

// ---- files ----------------------------------------------------------------------------------------

// The forwarded file operations need an inner storage: before init they fail instead of crashing.
bool CHistoryFileSystem::noStorage(const char* prefix, EErrorCode& status) {
  if (m_storage) return false;
  status.setFailure("history file system has no storage");
  // The prefix goes in front, giving for example "cannot close file, history file system has no
  // storage". A true result tells the caller to return at once.
  status.addPrefix(prefix);
  return true;
}

void CHistoryFileSystem::openFile(const TString& path, bool read, bool overwrite, bool resume, bool forced,
                                  int64_t offset, int32_t& handle, EErrorCode& status) {
  handle = -1;
  if (!read || overwrite || resume) {
    status.setFailure("cannot open file in open file for write");
    return;
  }
  CHistoryFolder* folder = nullptr;
  CFileSystemNode* node = nullptr;
  // The root has no parent to search; folder stays null and the root is reported below as not
  // existing.
  if (!isRootPath(path)) folderWithPath(parentFolder(path), folder, status);
  else status.clear();
  if (status.isSuccess() && folder) provideNode(*folder, lastPathComponent(path), node, status);
  if (status.isSuccess()) {
    // This test has to come first, because the branches after it dereference both pointers.
    if (!folder || !node) {
      status.setFailuref("node %s does not exist", path.c_str());
    } else if (folder->m_bpackedCopy || (node->m_file.flags & kFileInPack)) {
      status.setFailuref("item %s is stored in a zip pack", path.c_str());
    } else if (node->m_file.flags & kFileEncrypted) {
      status.setFailuref("item %s is stored encrypted", path.c_str());
    } else if (!isSafeBodyName(node->m_fileSystemName)) {
      // The stored name comes from a record and is about to be joined to a storage path, so it is
      // checked before any path is built from it.
      status.setFailuref("invalid stored name %s", node->m_fileSystemName.c_str());
    }
  }
  if (status.isFailure()) {
    status.addPrefix("cannot open file, ");
    return;
  }
  if (!m_storage) {
    status.setFailure("cannot open file, history file system has no storage");
    return;
  }
  // The item was looked up by the last component of its path, but its body is opened under
  // m_fileSystemName, which may differ.
  const TString storagePath = appendPath(folder->m_destinationPath, node->m_fileSystemName);
  m_storage->openFile(storagePath, true, false, false, forced, offset, handle, status);
}

void CHistoryFileSystem::closeFile(const int32_t& handle, bool sync, EErrorCode& status) {
  if (noStorage("cannot close file, ", status)) return;
  m_storage->closeFile(handle, sync, status);
}

void CHistoryFileSystem::seekFile(const int32_t& handle, int64_t position, EErrorCode& status) {
  if (noStorage("cannot seek file, ", status)) return;
  m_storage->seekFile(handle, position, status);
}

void CHistoryFileSystem::readFile(const int32_t& handle, int32_t size, TString& data, bool& endOfFile,
                                  EErrorCode& status) {
  if (noStorage("cannot read file, ", status)) return;
  m_storage->readFile(handle, size, data, endOfFile, status);
}

void CHistoryFileSystem::copyFile(const int32_t& source, const int32_t& target, int32_t blockSize, bool& finished,
                                  EErrorCode& status) {
  if (noStorage("cannot copy file, ", status)) return;
  // Both handles go to the inner storage as they are, so both must have been opened there.
  m_storage->copyFile(source, target, blockSize, finished, status);
}

void CHistoryFileSystem::setStatNode(const int32_t&, const SNode&, EErrorCode& status) {
  status.setFailure("CHistoryFileSys setStatNode not implemented");
}

// ---- folders --------------------------------------------------------------------------------------

void CHistoryFileSystem::openFolder(const TString& path, int32_t& handle, EErrorCode& status) {
  handle = -1;
  CHistoryFolder* folder = nullptr;
  folderWithPath(path, folder, status);
  if (status.isFailure()) {
    status.addPrefix("cannot open folder, ");
    return;
  }
  if (!folder) {
    status.setFailuref("folder %s does not exist", path.c_str());
    return;
  }
  // Resolving the path loaded only the records above this folder; listing needs its own nodes as
  // well.
  loadRecord(*folder, status);
  if (status.isFailure()) {
    status.addPrefix("cannot open folder, ");
    return;
  }
  SHistoryFolderHandle value;
  value.folder = folder;
  // The count is shared because listFolder works on a copy of the handle value; a plain number
  // would lose its progress between calls.
  value.listed = std::make_shared<int32_t>(0);
  handle = m_folderHandles.addHandle(value);
  status.clear();
}

void CHistoryFileSystem::listFolder(const int32_t& handle, int32_t requestSize, list<TString>& names, bool& finished,
                                    EErrorCode& status) {
  names.removeAll();
  SHistoryFolderHandle value;
  m_folderHandles.provideHandle(handle, value, status);
  if (status.isFailure()) {
    status.addPrefix("cannot list folder folder, ");
    return;
  }
  const TNodeMap& nodes = value.folder->m_nodes;
  // Entries handed out before are passed over from the map's start: the map does not change while
  // the record is loaded.
  auto it = nodes.begin();
  int32_t passed = 0;
  while (it != nodes.end() && passed < *value.listed) {
    ++it;
    ++passed;
  }
  // With five entries and a request size of 2, three calls hand out 2, 2 and 1 names while the
  // count goes to 2, 4 and 6, and the third reports the end. The count grows by the size asked
  // for, so it may pass the number of entries; the skipping loop then stops at the end of the map.
  // A size of zero or less hands out nothing and leaves the count alone.
  for (int32_t taken = 0; it != nodes.end() && taken < requestSize; ++taken, ++it) names.addTail(it->m_value.m_name);
  // Written on every call, so a caller's leftover value never cuts a listing short.
  finished = (it == nodes.end());
  *value.listed += requestSize > 0 ? requestSize : 0;
  status.clear();
}

void CHistoryFileSystem::closeFolder(const int32_t& handle, EErrorCode& status) {
  // Only the table entry goes; the folder record stays in the tree for later lookups.
  m_folderHandles.removeHandle(handle, status);
  if (status.isFailure()) status.addPrefix("cannot close folder, ");
}

void CHistoryFileSystem::closeHandles(int32_t thread, EErrorCode& status) {
  if (m_storage) {
    m_storage->closeHandles(thread, status);
    if (status.isFailure()) return;
  }
  status.clear();
}

// ---- nodes ----------------------------------------------------------------------------------------

void CHistoryFileSystem::statNode(const TString& path, SNode& node, bool& exists, EErrorCode& status) {
  exists = false;
  CFileSystemNode* found = nullptr;
  nodeWithPath(path, found, status);
  if (status.isFailure()) {
    status.addPrefix("cannot statNode, ");
    return;
  }
  if (found) {
    exists = true;
    node = found->m_node;
  } else {
    // An absent item overwrites the caller's node too, so no leftover values survive, and its
    // device of -1 differs from the view's own.
    node = SNode();
    node.type = node_node;
    node.device = -1;
  }
  status.clear();
}

void CHistoryFileSystem::statLinkTarget(const TString& path, TString& target, int32_t&, EErrorCode& status) {
  CFileSystemNode* node = nullptr;
  existingNode(path, node, status);
  if (status.isFailure()) {
    status.addPrefix("cannot stat link, ");
    return;
  }
  if (node->m_node.type != node_link) {
    status.setFailuref("cannot stat link, object at %s is not a link", path.c_str());
    return;
  }
  // The options argument is not written, so the caller's value remains.
  target = node->m_attributes.attributes.valueForKey("attr_linktarget");
  status.clear();
}

void CHistoryFileSystem::getAttr(const TString& path, SAttributes& attributes, EErrorCode& status) {
  CFileSystemNode* node = nullptr;
  existingNode(path, node, status);
  if (status.isFailure()) {
    status.addPrefix("cannot get attr, ");
    return;
  }
  // Entries are merged into the caller's maps: equal keys are overwritten and others already there
  // remain.
  for (const auto& entry : node->m_attributes.attributes) attributes.attributes[entry.m_key.c_str()] = entry.m_value;
  for (const auto& entry : node->m_attributes.extendedAttributes)
    attributes.extendedAttributes[entry.m_key.c_str()] = entry.m_value;
  status.clear();
}

