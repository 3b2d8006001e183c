// The read-only view of one generation of one computer's backup on a storage, as a file system. Its
// paths ("/" and "" name the root) are those of the backed-up tree; a path shows the version of the
// item that was current at the chosen generation. Each stored folder's node file is read from the
// storage (the inner storage) when a path inside that folder is first used; file contents are read
// from the stored bodies through the inner storage.
//
// What differs from CBaseFileSystem:
//   - Nothing is ever written to the storage. writeFile, setStatNode, createFolder, createLink,
//     deleteFile, deleteNode, renameNode, setAttr, getMountPoints, statMountPoint, truncateFile,
//     tmpFolder and ready are refused by the root in this class's wording ("history file system does
//     not support <operation>"), setStatNode with a text of its own ("CHistoryFileSys setStatNode not
//     implemented"); level 2, no flags, also before init.
//   - type, closeFile, seekFile, readFile and copyFile are passed to the inner storage unchanged (file
//     handles are the inner storage's); without inner storage they fail ("history file system has no
//     storage") and type answers fstype_localdisk. capabilities answers the inner word, 0
//     without inner storage; setFeedback, setTested, destroyThread and closeHandles reach the inner
//     storage when there is one (closeHandles leaves the view's own folder handles).
//   - openFile opens only for reading ("cannot open file in open file for write" otherwise, and nothing
//     is asked of the storage). A path the generation does not show fails with "cannot open file, node
//     %s does not exist" without asking the storage; an item whose body lies in a zip pack or is stored
//     encrypted is refused ("cannot open file, item %s is stored in a zip pack" / "... is stored
//     encrypted"), so pack or cipher bytes are never handed out as an item's content.
//   - statNode reports an item the generation does not show as absent (success). Every node shows
//     device 1; "/" is a folder of size 0 and time 0.
//   - openFolder of a path without folder fails with "folder %s does not exist"; a folder whose stored
//     copy has no node list (missing or damaged node file) fails with "cannot open folder, cannot load
//     nodes for folder %s, node list does not exit". The damaged file is left on the storage.
//   - listFolder resumes by passing over the entries already handed out; finished is written on every
//     call. Failures: "cannot list folder folder, cannot provide handle"; closeFolder's "cannot close
//     folder, cannot remove handle".
//   - statLinkTarget gives "attr_linktarget" of a link node ("cannot stat link, file %s does not exist",
//     "cannot stat link, object at %s is not a link"); getAttr copies the node's stored attributes
//     ("cannot get attr, file %s does not exist").
//   - A new `setup` or `init` drops every folder record and folder handle: earlier handles are invalid.
//
// Threads: one object serves one thread at a time (lookups fill the record tree without a lock); the
// folder-handle table alone has its lock. A user that works in parallel takes its own `clone`, which
// owns a clone of the inner storage and loads what it shows by itself.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/records/CHistoryFolder.h"
#include "filesystem/CBaseFileSystem.h"
#include "foundation/CHandleStorage.h"

// The value of an open-folder handle: the record (owned by the folder tree) and the count of entries
// handed out, which the table's copies of the value share.
struct SHistoryFolderHandle {
  CHistoryFolder* folder = nullptr;
  std::shared_ptr<int32_t> listed;
};

class CHistoryFileSystem : public CBaseFileSystem {
 public:
  CHistoryFileSystem();
  ~CHistoryFileSystem() override;

  // Shows `generation` of the backup whose stored tree begins at rootPath on storage (not owned; an
  // inner storage this object owned is not destroyed here). Nothing is read yet. Cannot fail.
  void init(CBaseFileSystem* storage, const TString& rootPath, int32_t nodesMode, const TString& nodeFileName,
            int64_t generation, const TString& encryptionKey);

  // The record of the folder at `path` (null: the generation shows no such folder), loading the
  // records on the way. Status cleared when found or null; a load failure is returned.
  void folderWithPath(const TString& path, CHistoryFolder*& folder, EErrorCode& status);
  // The node at `path` ("/" the root node; null: not shown). Same rules.
  void nodeWithPath(const TString& path, CFileSystemNode*& node, EErrorCode& status);

  int64_t generation() const { return m_generation; }
  CBaseFileSystem* storage() const { return m_storage; }

  // ---- CBaseFileSystem --------------------------------------------------------------------------
  void setup(const CStorageLocation& location, const TString& user, const TString& password) override;
  int32_t type() override;
  void setFeedback(COperationFeedback* feedback) override;
  uint32_t capabilities() override;
  void setTested() override;
  void destroyThread(EErrorCode& status) override;
  void destroy(EErrorCode& status) override;
  CBaseFileSystem* clone() override;
  void openFile(const TString& path, bool read, bool overwrite, bool resume, bool forced, int64_t offset,
                int32_t& handle, EErrorCode& status) override;
  void closeFile(const int32_t& handle, bool sync, EErrorCode& status) override;
  void seekFile(const int32_t& handle, int64_t position, EErrorCode& status) override;
  void readFile(const int32_t& handle, int32_t size, TString& data, bool& endOfFile, EErrorCode& status) override;
  void copyFile(const int32_t& source, const int32_t& target, int32_t blockSize, bool& finished,
                EErrorCode& status) override;
  void setStatNode(const int32_t& handle, const SNode& node, EErrorCode& status) override;
  void openFolder(const TString& path, int32_t& handle, EErrorCode& status) override;
  void listFolder(const int32_t& handle, int32_t requestSize, list<TString>& names, bool& finished,
                  EErrorCode& status) override;
  void closeFolder(const int32_t& handle, EErrorCode& status) override;
  void closeHandles(int32_t thread, EErrorCode& status) override;
  void statNode(const TString& path, SNode& node, bool& exists, EErrorCode& status) override;
  void statLinkTarget(const TString& path, TString& target, int32_t& options, EErrorCode& status) override;
  void getAttr(const TString& path, SAttributes& attributes, EErrorCode& status) override;

 private:
  void resetRecords();
  bool noStorage(const char* prefix, EErrorCode& status);
  void releaseStorage(EErrorCode* status);
  // How the view's folder records read their node files.
  SHistoryLoad historyLoad();
  void loadRecord(CHistoryFolder& folder, EErrorCode& status);
  void provideNode(CHistoryFolder& folder, const TString& name, CFileSystemNode*& node, EErrorCode& status);
  // The node of a path for statLinkTarget and getAttr: "file %s does not exist" when not shown.
  void existingNode(const TString& path, CFileSystemNode*& node, EErrorCode& status);

  int64_t m_generation = -1;
  TString m_encryptionKey;
  int32_t m_nodesMode = 0;
  CBaseFileSystem* m_storage = nullptr;
  bool m_bownsStorage = false;
  CHistoryFolder m_rootFolder;
  CFileSystemNode m_rootNode;
  int64_t m_deviceId = 1;
  CHandleStorage<SHistoryFolderHandle> m_folderHandles;
};
