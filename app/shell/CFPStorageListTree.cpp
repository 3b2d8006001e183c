#include "app/shell/CFPStorageListTree.h"

#include <memory>

#include "app/shell/IOwnerView.h"
#include "engine/controller/CExpandState.h"
#include "filesystem/CBaseFileSystem.h"
#include "filesystem/createFileSystem.h"
#include "foundation/CAutoRefPtr.h"
#include "foundation/CStorageLocation.h"
#include "foundation/pathutil.h"
#include "foundation/storageurl.h"

CFPStorageListTree::CFPStorageListTree(IOwnerView* owner, IAppHandBacks* app, const TString& root, const TString& user,
                                       const TString& password, const TString& selectPath)
    : m_command{owner, app}, m_listWorker(&m_command), m_checkWorker(&m_command) {
  m_listWorker.start();
  m_checkWorker.start();
  m_fileSystem.m_worker = &m_listWorker;
  m_fileSystem.m_command = &m_command;
  // The factory's status is not looked at: a location no back-end serves still gets a file system (the
  // null one), and its listings fail in the outline where the person sees them.
  const CStorageLocation location(root);
  EErrorCode status;
  CBaseFileSystem* fileSystem = createFileSystem(location, status);
  fileSystem->setup(location, user, password);
  fileSystem->setTested();
  m_fileSystem.m_fileSystem = CAutoRefPtr<CBaseFileSystem>(fileSystem);
  m_fileSystem.m_backupList = nullptr;
  m_fileSystem.m_generation = -1;
  m_fileSystem.m_pendingListings = 0;
  m_fileSystem.m_rootTitle = root;
  m_fileSystem.m_rootPath = root;
  const TString scheme = urlScheme(root);
  // A web server may not list a folder on the way to the selection, or lack the top-level path: it
  // shows as an empty folder then instead of a failure.
  m_fileSystem.m_allowMissing = scheme == "https://" || scheme == "http://";
  m_fileSystem.m_selectPending = true;
  m_fileSystem.m_selectPath = selectPath;
  m_fileSystem.m_resolveLinks = true;
  // Kept in memory only: this state is never loaded or saved.
  auto expand = std::make_shared<CExpandState>(TString("expandpath"));
  expandRows(selectPath, expand->m_paths, expand->m_levels);
  m_fileSystem.m_expandState = expand;
}

CFPStorageListTree::~CFPStorageListTree() {
  m_listWorker.stop();
  m_checkWorker.stop();
  // The rows go to the owner, which releases their outline items; then the file system goes.
  m_fileSystem.reset();
  m_fileSystem.m_worker = nullptr;
  m_fileSystem.m_expandState.reset();
}

void CFPStorageListTree::expandRows(const TString& selectPath, TStringArray& paths, array<int32_t>& levels) {
  paths.removeAll();
  levels.removeAll();
  int32_t level = 0;
  const TString server = urlScheme(selectPath) + urlServer(selectPath);
  if (!server.isEmpty()) {
    paths.add(server);
    levels.add(level++);
  }
  array<TString> components;
  appendPathComponents(urlPath(selectPath), components);
  for (const TString& component : components) {
    paths.add(component);
    levels.add(level++);
  }
}
