// The remote-folder browser of the storage set-up dialog's browse page: a browser model of a server's
// folders with two GUI workers of its own (one lists and creates folders, one checks the folder the
// person selects) and an empty backup list of its own. The dialog's state builds one for the address
// on the credentials page (CSetBackupFolderDelegate::selectManually) and destroys it when the browse
// page is left or a new one is built.
//
// Threads: made and destroyed on the main thread; the workers run their commands on threads of their
// own and hand them back to the owner view on the main thread.
#pragma once

#include <cstdint>

#include "app/shell/CDPFileSystem.h"
#include "app/shell/CGuiCommand.h"
#include "app/shell/CGuiWorker.h"
#include "engine/jobs/CBackupList.h"
#include "foundation/TString.h"

class IOwnerView;
class IAppHandBacks;

class CFPStorageListTree {
 public:
  // A tree browsing `root` ("scheme://server[:port]", no login): the model's top-level row is the
  // server, listed through a file system made for `root` and set up with `user` and `password` (a
  // location no back-end serves gets the factory's null file system, whose listings then fail in the
  // outline). With `selectPath` (root and the address's path) the model selects that path and expands
  // the rows on the way as the listings arrive. `owner` gets the model's messages and the finished
  // commands (may be null in tests: nothing is shown); `app` the hand-backs (may be null). Both workers
  // are started at once; a worker whose thread cannot start runs nothing (its listings stay pending).
  CFPStorageListTree(IOwnerView* owner, IAppHandBacks* app, const TString& root, const TString& user,
                     const TString& password, const TString& selectPath);
  // Stops both workers (pending commands dropped, running ones asked to stop, threads joined), hands
  // the model's rows to the owner (deleteDPFilesystemNodes) and then frees everything.
  ~CFPStorageListTree();
  CFPStorageListTree(const CFPStorageListTree&) = delete;
  CFPStorageListTree& operator=(const CFPStorageListTree&) = delete;

  // The rows to expand for `selectPath` as the browse page shows them: the server at level 0 and each
  // component of the path at the next level. Pure; public for the dialog's tests.
  static void expandRows(const TString& selectPath, TStringArray& paths, array<int32_t>& levels);

  // Declared in this order so that the model (which cancels its listing worker when it goes) is
  // destroyed before the workers, and the workers before the command they point to.
  CGuiCommand m_command;
  CGuiWorker m_listWorker;
  CGuiWorker m_checkWorker;
  CBackupList m_backupList;
  CDPFileSystem m_fileSystem;
};
