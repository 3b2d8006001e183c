// The listing of one folder, or of the top level, for a browser model (CDPFileSystem): built on the
// main thread with copies of the model's state, run on the model's GUI worker, installed into the
// model by `ready` unless it was stopped.
//
// A folder is read in batches of 1000 entries (listFolderStat); each entry becomes a node. A listing
// made with an SListingBatches (a folder's first listing) hands each batch to the main thread as it
// is read (CDPFileSystem::installBatches), so a large folder shows its first rows at once and grows;
// `ready` then adds what is left (an error row) and finishes. Without one the whole listing is
// installed by `ready` (a relisting: the tree keeps its rows until the new ones are complete). The top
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

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/shell/CDPFileSystemNode.h"
#include "app/shell/IAsyncGuiCommand.h"
#include "filesystem/CBaseFileSystem.h"
#include "foundation/CAutoRefPtr.h"
#include "foundation/CTyCriticalSection.h"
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

// A listing shown as it is read: the batches the worker has read and the main thread has not taken
// yet. The worker adds a batch and queues one hand-off to the main thread when none is queued; the
// hand-off takes every batch there. `m_cancelled` (set by the model when it leaves the folder or is
// reset, or by stopping the command) ends the listing: the worker stops reading and hand-offs still
// queued change nothing.
//
// Threads: m_ready and m_handOffQueued under m_lock (any thread); m_cancelled any thread; the rest
// is set before the command is posted, or read and written on the main thread only.
struct SListingBatches {
  SListingBatches(const TString& path, const TString& rootName) : m_path(path), m_rootName(rootName) {}

  // Moves out the batches read so far and allows the next hand-off. Any thread.
  std::vector<TDPFileSystemNodeArray> take();

  const TString m_path;      // the folder listed
  const TString m_rootName;  // the m_name of its top-level node
  std::atomic<bool> m_cancelled{false};
  CTyCriticalSection m_lock;
  std::vector<TDPFileSystemNodeArray> m_ready;  // read, not taken
  bool m_handOffQueued = false;
  // Main thread only: the folder's rows were replaced by the listing's first batch; and whether a
  // row of the saved expand state was among the batches.
  bool m_shown = false;
  bool m_expandMatched = false;
};

class CListFolderCommand : public IAsyncGuiCommand {
 public:
  // Copies what the listing needs from the model; `path` is the folder to list (the model's root path
  // for the top level), `rootName` the m_name of its top-level node (empty for the top level).
  // `batches` (may be null) makes the listing hand its batches over as they are read.
  CListFolderCommand(CDPFileSystem& model, const TString& path, const TString& rootName, bool topLevel,
                     std::shared_ptr<SListingBatches> batches = nullptr);

  void execute(CGuiWorker& worker) override;
  // Also cancels the batches' hand-offs.
  void stop() override;
  // Installs the result into the model (or finishes the listing shown in batches), unless the
  // command was stopped or its listing cancelled.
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
  std::shared_ptr<SListingBatches> m_batches;

 private:
  // Hands a batch read to the main thread (one queued hand-off at a time).
  void handOff(TDPFileSystemNodeArray batch);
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
