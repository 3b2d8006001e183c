/*
 * Finds out which storages of a backup list can be reached and whether a storage is addressed by
 * an internet scheme. The availability check is meant to be repeated: it keeps answers already
 * known, creates file systems on first need and leaves pending storages for a later call. Both
 * methods identify a storage by its position in the list.
 */
#include "engine/controller/CDPBackupList.h"

#include "filesystem/createFileSystem.h"

void CDPBackupList::isStorageAvailible(CBackupList& list, array<SStorageInformation>& information) {
  // The array is brought to the length of the storage list first, since the loop below pairs the
  // two by position.
  const uint64_t entries = list.m_storages.m_storages.count();
  while (information.count() > entries) information.removeAt(information.count() - 1);
  while (information.count() < entries) information.add(SStorageInformation());
  uint64_t index = 0;
  for (CBackupStorage& storage : list.m_storages.m_storages) {
    SStorageInformation& element = information[index++];
    // -1 means not yet known; an element already holding 0 or 1 is not asked again.
    if (element.m_available != -1) continue;
    EErrorCode status;
    bool created = true;
    // The file system is kept in the storage entry, so later calls go straight to ready.
    if (!storage.m_pFileSystem) {
      const CStorageLocation location = storage.location();
      storage.m_pFileSystem = createFileSystem(location, status);
      created = storage.m_pFileSystem && status.isSuccess();
      if (created) {
        storage.m_pFileSystem->setup(location, storage.m_user, storage.m_password);
        storage.m_pFileSystem->setFeedback(&m_pollFeedback);
      }
    }
    if (created) {
      bool ready = false;
      storage.m_pFileSystem->ready(storage.m_url, ready, status);
      if (status.m_level < EErrorCode::levelFailure) {
        element.m_available = ready ? 1 : 0;
        continue;
      }
      // The storage's background check still runs: ask again on the next tick.
      if (status.m_level == EErrorCode::levelPending) continue;
    }
    // Creation can yield no file system and still report success; this gives the error below a
    // text.
    if (status.isSuccess()) status.setFailuref("cannot create file system for %s", storage.m_url.c_str());
    m_pUiPort->showErrorAndExit(TString("cannot isStorageAvailible"),
                                TString("cannot isStorageAvailible, error: %s (%i)", status.m_message.c_str(),
                                        static_cast<int>(status.m_level)));
    // The first error ends the pass, so the storages after it are not asked in this call.
    return;
  }
}

bool CDPBackupList::isInternetStorageAtIndex(CBackupList& list, int32_t index) {
  // -1 quietly gives false, whereas another index that matches no entry is reported as an error.
  if (index == -1) return false;
  int32_t position = 0;
  for (CBackupStorage& storage : list.m_storages.m_storages) {
    if (position++ != index) continue;
    static const char* const kSchemes[] = {"gdr://",  "drp://",   "gcl://",  "swts://",
                                           "swt://",  "https://", "http://", "ftp://"};
    const TString scheme = storage.location().scheme();
    for (const char* candidate : kSchemes)
      if (scheme == candidate) return true;
    return false;
  }
  m_pUiPort->showErrorAndExit(TString("cannot find backup storage"),
                              TString("cannot find backup storage with index %i", index));
  return false;
}
