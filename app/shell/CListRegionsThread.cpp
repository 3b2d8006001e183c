#include "app/shell/CListRegionsThread.h"

#include "filesystem/CBaseFileSystem.h"
#include "filesystem/createFileSystem.h"
#include "foundation/CStorageLocation.h"
#include "foundation/EErrorCode.h"
#include "foundation/list.h"

void CListRegionsThread::run() {
  if (m_onRun) m_onRun();
  m_regions.clear();
  const CStorageLocation location(m_url);
  EErrorCode status;
  CBaseFileSystem* fileSystem = createFileSystem(location, status);
  if (status.isSuccess()) {
    fileSystem->setup(location, m_user, m_password);
    list<TString> regions;
    fileSystem->listRegions(regions, status);
    if (status.isSuccess())
      for (TString& region : regions) m_regions.push_back(region);
  }
  // The regions are all the run wanted; a failure to end the connection changes nothing of them.
  EErrorCode ending;
  fileSystem->destroy(ending);
  delete fileSystem;
  if (!finish(status)) m_regions.clear();
}
