// The listing of one folder, or of the top level, for a browser model (CDPFileSystem): built on the
// main thread with copies of the model's state, run on the model's GUI worker, installed into the
// model by `ready` unless it was stopped.
//
// A folder is read in batches of 1000 entries (listFolderStat); each entry becomes a node. The top
// level of a storage or a job's version is the single row of the listed path. The top level of this
// computer (an empty path) is, in order and each path once (byte comparison): the file system's root
// (title: the model's root title), the mount points of the file system (never "/dev", "/net" or
// "/home"), the mounted local volumes and removable media, the home folder with its "Documents" and
// "Downloads", the favourite folders when the model shows them, and the application presets whose
// application and data both exist. Any failure becomes a last row "error: <message>"; the rows read
// before it stay.
//
// Threads: built and made ready on the main thread; `execute` on the worker, touching only the
// command's own members, its file system and, for a job's versions, the job it looks up.
#pragma once

#include <cstdint>
#include <string>

#include "app/shell/CDPFileSystemNode.h"
#include "app/shell/IAsyncGuiCommand.h"
#include "filesystem/CBaseFileSystem.h"
#include "foundation/CAutoRefPtr.h"
#include "foundation/EErrorCode.h"
#include "foundation/TString.h"

class CBackupList;
class CDPFileSystem;

// Where the top level of this computer finds what is mounted and the user's favourite folders: the
// mount table, the root of the kernel's device tree, and the bookmarks file; each empty means the
// system's own (platform/removablemedia.h, platform/favourites.h). Tests point them at fixtures; a
// given mount table is read for removable media only together with a given device tree.
struct SComputerSources {
  std::string m_mountTable;
  std::string m_sysfsRoot;
  std::string m_bookmarks;
};

class CListFolderCommand : public IAsyncGuiCommand {
 public:
  // Copies what the listing needs from the model; `path` is the folder to list (the model's root path
  // for the top level), `rootName` the m_name of its top-level node (empty for the top level).
  CListFolderCommand(CDPFileSystem& model, const TString& path, const TString& rootName, bool topLevel);

  void execute(CGuiWorker& worker) override;
  // Installs the result into the model, unless the command was stopped.
  void ready() override;

  // Entries read per listing call.
  static constexpr int32_t kBatchSize = 1000;

  CAutoRefPtr<CBaseFileSystem> m_fileSystem;
  TString m_path;
  TString m_rootName;
  TString m_rootTitle;
  TDPFileSystemNodeArray m_result;
  CDPFileSystem* m_model;
  CBackupList* m_backupList;
  TString m_backupName;
  int64_t m_generation;
  bool m_topLevel;
  bool m_showFinderFavorites;
  bool m_allowMissing;
  bool m_selectPending;
  TString m_selectPath;
  bool m_resolveLinks;
  SComputerSources m_sources;

 private:
  void openBackupFileSystem(EErrorCode& status);
  void listFolder(EErrorCode& status);
  void followLink(CDPFileSystemNode& node);
  void listTopLevel(EErrorCode& status);
  void listComputer(EErrorCode& status);
  // Appends a row for `path` unless a row of that path is there; false when statNode failed.
  bool addRow(const TString& path, const TString& title, bool foldersOnly, bool mustExist, EErrorCode& status,
              CDPFileSystemNode** added = nullptr);
  CDPFileSystemNode& appendNode();
};
