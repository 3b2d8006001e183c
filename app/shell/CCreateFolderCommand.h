// Creates a folder below a listed folder of a browser model (the storage set-up's remote browser) on
// the model's GUI worker, then, on the main thread, shows it: the parent is expanded and the new
// folder (or the folder of that name that was there already) selected. A failure is shown in the box
// "Cannot create folder" with the file system's message.
//
// The name is the user's: an empty name, "." or "..", and names that hold "/" or NUL are refused
// before anything reaches the storage, so a name never reaches outside the parent.
//
// Threads: built and made ready on the main thread; `execute` on the worker.
#pragma once

#include "app/shell/IAsyncGuiCommand.h"
#include "filesystem/CBaseFileSystem.h"
#include "foundation/CAutoRefPtr.h"
#include "foundation/EErrorCode.h"
#include "foundation/SNode.h"
#include "foundation/TString.h"

class CDPFileSystem;
class CDPFileSystemNode;

class CCreateFolderCommand : public IAsyncGuiCommand {
 public:
  // `parent` is a node of `model`; the command keeps the model's file system and the parent's path.
  CCreateFolderCommand(CDPFileSystem& model, CDPFileSystemNode& parent, const TString& name);

  void execute(CGuiWorker& worker) override;
  void ready() override;

  CAutoRefPtr<CBaseFileSystem> m_fileSystem;
  TString m_parentPath;
  TString m_name;
  CDPFileSystem* m_model;
  EErrorCode m_status;
  SNode m_stat;  // {0, 0, 0, -1} until the new folder was looked at
};
