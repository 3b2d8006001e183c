// The folder-change monitor of the file browser: keeps the file tree current while it shows the
// present time. Folders that change on disk are collected and, at most once every 2 seconds, the
// browser model lists again those of them that it has listed (CDPFileSystem::relistFolder).
//
// Only folders the model has listed are watched (platform/folderwatcher.h), since they are the only
// ones a pass could list again; syncWatches brings the watches in line with the model's listed
// folders, so the owner calls it whenever a listing was installed (IOwnerView::updateTreeNode) and
// after the model was reset. A change reported while the model shows a backup version, or has nothing
// to show, is dropped at the next pass and never replayed.
//
// Use (the file browser's controller):
//   CMonitorFileSystem m_monitor;            // a member
//   m_monitor.start(&m_model, status);       // when the window wakes up; a failure leaves no monitor
//   m_monitor.syncWatches();                 // after each installed listing and after a reset
//   m_monitor.release();                     // before the model goes (the destructor does it too)
//
// Threads: the main thread only (the run loop of the shared ui::Application); the watcher is a
// source of that loop in the default mode, and the pass a delayed perform in the default mode, so
// neither runs while a modal window or sheet is up.
#pragma once

#include <map>
#include <set>
#include <string>

#include "foundation/EErrorCode.h"
#include "foundation/TString.h"
#include "platform/folderwatcher.h"

class CDPFileSystem;
class CDPFileSystemNode;

namespace ui {
class RunLoop;
}

class CMonitorFileSystem {
 public:
  CMonitorFileSystem() = default;
  ~CMonitorFileSystem();  // release()
  CMonitorFileSystem(const CMonitorFileSystem&) = delete;
  CMonitorFileSystem& operator=(const CMonitorFileSystem&) = delete;

  // Starts monitoring for the model (not owned; it outlives the monitor or release is called
  // first), on the shared application's run loop. A running monitor is released first. Fails with
  // "cannot monitor folders" when the kernel's notification queue cannot be opened or no application
  // runs; the browser then works without the monitor.
  void start(CDPFileSystem* model, EErrorCode& status);
  // Stops watching, cancels a pending pass and forgets the collected changes. Nothing when not
  // running.
  void release();
  bool isRunning() const { return m_model != nullptr; }

  // Watches every listed folder of the model's tree that lies on this computer (an absolute path)
  // and stops watching folders no longer listed. While the model shows a backup version or nothing,
  // nothing is watched. A folder that cannot be watched is left out silently.
  void syncWatches();

  // A folder changed (an absolute path, a trailing "/" ignored): it joins the changes of the next
  // pass, which is scheduled 2 seconds from now when none is pending. Also what the watcher calls.
  void folderIsChanged(const TString& path);
  // The pass: when the model shows the present time and has something to show, each changed path
  // is handed to every top-level node whose name is the path or a parent folder of it (a component
  // boundary: "/Volumes/Data" never takes "/Volumes/Data2/x"), and the model lists that folder again
  // when it has listed it. The changes are emptied in every case.
  void processFolderIsChanged();

  // The folders watched now, sorted (for tests).
  std::set<std::string> watchedFolders() const { return m_watcher.watched(); }
  // The changed paths collected for the next pass, and whether a pass is pending.
  const std::map<TString, bool>& folderChanges() const { return m_folderChanges; }
  bool passPending() const { return m_folderChangesSend; }

 private:
  bool showsPresent() const;
  void collectListed(CDPFileSystemNode& node, std::set<std::string>& folders) const;

  CDPFileSystem* m_model = nullptr;
  ui::RunLoop* m_loop = nullptr;
  platform::CFolderWatcher m_watcher;
  std::map<TString, bool> m_folderChanges;  // only the keys matter
  bool m_folderChangesSend = false;
};

// Whether the top-level node name `root` takes the changed `path`, and the rest of the path below
// it ("" for the node itself). An empty name or "/" takes every absolute path. Pure.
bool topLevelNodeTakesPath(const TString& root, const TString& path, TString& rest);
