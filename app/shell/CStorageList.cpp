#include "app/shell/CStorageList.h"

#include "filesystem/createFileSystem.h"
#include "foundation/storageurl.h"
#include "foundation/tracelog.h"

namespace {

std::string text(const TString& value) { return std::string(value.c_str(), static_cast<size_t>(value.length())); }

}  // namespace

CBackupStorage* CStorageList::storageAt(int32_t row) const {
  if (!m_pbackupList || row < 0) return nullptr;
  int32_t position = 0;
  for (CBackupStorage& storage : m_pbackupList->m_storages.m_storages)
    if (position++ == row) return &storage;
  return nullptr;
}

int32_t CStorageList::rowCount() const {
  return m_pbackupList ? static_cast<int32_t>(m_pbackupList->m_storages.m_storages.count()) : 0;
}

int32_t CStorageList::availability(int32_t row) const {
  if (row < 0 || static_cast<uint64_t>(row) >= m_storageInformation.count()) return -1;
  return m_storageInformation[static_cast<uint64_t>(row)].m_available;
}

void CStorageList::setBackupList(CBackupList* list, const TString& url) {
  m_pbackupList = list;
  if (m_storageTableView) m_storageTableView->reloadData();
  if (!url.isEmpty()) selectRowWithUrl(url, -1);
}

bool CStorageList::selectRowWithUrl(const TString& url, int32_t limit) {
  if (!m_storageTableView || url.isEmpty()) return false;
  for (int32_t row = 0; row < m_storageTableView->numberOfRows() && (limit < 0 || row < limit); ++row) {
    CBackupStorage* storage = storageAt(row);
    if (storage && storage->m_url == url) {
      m_storageTableView->selectRowIndexes(row, false);
      m_storageTableView->scrollRowToVisible(row);
      return true;
    }
  }
  return false;
}

void CStorageList::checkAvailability() {
  if (!m_pbackupList) return;
  const uint64_t entries = m_pbackupList->m_storages.m_storages.count();
  while (m_storageInformation.count() > entries) m_storageInformation.removeAt(m_storageInformation.count() - 1);
  while (m_storageInformation.count() < entries) m_storageInformation.add(SStorageInformation());
  uint64_t index = 0;
  // Every row is asked on every pass, not only those still checking: a server that stops or starts
  // again changes no mount and no network, so an answer kept until the next network change would
  // go on showing a storage as reachable long after it went away.
  for (CBackupStorage& storage : m_pbackupList->m_storages.m_storages) {
    SStorageInformation& element = m_storageInformation[index++];
    EErrorCode status;
    if (!storage.m_pFileSystem) {
      // The entry's location, parsed once when the list was read, serves the factory and the back-end.
      const CStorageLocation location = storage.location();
      CBaseFileSystem* fileSystem = createFileSystem(location, status);
      if (!fileSystem || status.isFailure()) {
        delete fileSystem;
        // Shown unavailable and logged (once, not at every pass): the entry is bad, not the list.
        if (element.m_available != 0)
          logMessage(kTraceFailure, "cannot check storage %s: %s (%i)", location.withoutLogin().c_str(),
                     status.isFailure() ? status.m_message.c_str() : "no file system", static_cast<int>(status.m_level));
        element.m_available = 0;
        continue;
      }
      storage.m_pFileSystem = fileSystem;
      fileSystem->setup(location, storage.m_user, storage.m_password);
      if (m_pdpbackupList) fileSystem->setFeedback(&m_pdpbackupList->m_pollFeedback);
    }
    bool ready = false;
    storage.m_pFileSystem->ready(storage.m_url, ready, status);
    if (status.m_level < EErrorCode::levelFailure) {
      element.m_available = ready ? 1 : 0;
    } else if (status.m_level != EErrorCode::levelPending) {
      if (element.m_available != 0)
        logMessage(kTraceFailure, "cannot check storage %s: %s (%i)", storage.m_url.c_str(), status.m_message.c_str(),
                   static_cast<int>(status.m_level));
      element.m_available = 0;
    }
    // Pending: the storage's own background check still runs; the row shows what it showed (checking
    // until a first answer) and a later pass collects the answer.
  }
  if (m_storageTableView) m_storageTableView->reloadData();
}

void CStorageList::networkChanged() {
  m_storageInformation.removeAll();
  if (m_storageTableView) m_storageTableView->reloadData();
}

void CStorageList::updateInterface() {
  if (!m_pbackupList) return;
  const bool several = m_pbackupList->m_storages.m_storages.count() > 1;
  if (m_deleteButton) m_deleteButton->setEnabled(several);
  if (m_editStorage) m_editStorage->setEnabled(several);
}

std::string CStorageList::storageText(int32_t row) const {
  CBackupStorage* storage = storageAt(row);
  return storage ? text(urlServer(storage->m_url)) : std::string();
}

std::string CStorageList::pathText(int32_t row) const {
  CBackupStorage* storage = storageAt(row);
  return text(TString("Storage path: %s", storage ? storage->m_url.c_str() : ""));
}

std::string CStorageList::statusText(int32_t row) const {
  switch (availability(row)) {
    case 1: return "Status: available";
    case 0: return "Status: unavailable";
    default: return "Status: checking";
  }
}

std::string CStorageList::statusImage(int32_t row) const {
  switch (availability(row)) {
    case 1: return "NSStatusAvailable";
    case 0: return "NSStatusUnavailable";
    default: return "NSStatusNone";
  }
}

std::string CStorageList::usedInText(int32_t row) {
  CBackupStorage* storage = storageAt(row);
  if (!storage || !m_pdpbackupList) return "not used";
  CBackupList* local = m_pdpbackupList->localList();  // a failure has shown the fatal box
  if (!local) return std::string();
  TString names;
  if (local->backupNamesWithStorage(storage->m_url, names)) return text(names);
  for (CExternalComputer& computer : m_pdpbackupList->m_externalComputers)
    if (computer.m_backupList.backupNamesWithStorage(storage->m_url, names)) return text(names);
  return "not used";
}

std::string CStorageList::copyText() const {
  CBackupStorage* storage = storageAt(m_storageTableView ? m_storageTableView->selectedRow() : -1);
  return text(TString("%s\n%s", storage ? storage->m_url.c_str() : "", storage ? storage->m_user.c_str() : ""));
}

void CStorageList::addStorage(ui::Window* parent, bool newStorage, bool anotherComputers) {
  const int32_t before = m_storageTableView ? m_storageTableView->numberOfRows() : 0;
  TString already;
  if (m_powner) m_powner->showAddStorageWindow(parent, newStorage, anotherComputers, already);
  if (!m_storageTableView) return;
  m_storageTableView->reloadData();
  updateInterface();
  const int32_t after = m_storageTableView->numberOfRows();
  if (after != before && after > 0) m_storageTableView->scrollRowToVisible(after - 1);
  if (!already.isEmpty() && before > 0) selectRowWithUrl(already, before);
}

void CStorageList::removeStorage() {
  if (m_pdpbackupList) m_pdpbackupList->m_submitReport.addUserAction("remove storage");
  const int32_t row = m_storageTableView ? m_storageTableView->selectedRow() : -1;
  if (row != -1 && m_pdpbackupList) {
    IUiPort* port = m_pdpbackupList->m_pUiPort;
    CBackupList* local = m_pdpbackupList->localList();  // a failure has shown "cannot load backup list"
    CBackupStorage* storage = storageAt(row);
    if (local && storage && m_pbackupList) {
      const TString answer = port->askQuestion(TString("Would you like to delete backup storage?"),
                                               TString("Would you like to delete storage \"%s\"?", storage->m_url.c_str()),
                                               TString("Delete"));
      if (answer == "Delete") {
        // The availability rows move with their storages.
        if (static_cast<uint64_t>(row) < m_storageInformation.count())
          m_storageInformation.removeAt(static_cast<uint64_t>(row));
        auto* node = m_pbackupList->m_storages.m_storages.head();
        for (int32_t position = 0; node && position < row; ++position) node = node->m_pNext;
        if (node) m_pbackupList->m_storages.m_storages.removeAt(node);
        EErrorCode status;
        m_pbackupList->save(status);
        if (status.isFailure())
          port->showErrorAndExit(TString("cannot save backup list"),
                                 TString("cannot save backup list, error: %s (%i)", status.m_message.c_str(),
                                         static_cast<int>(status.m_level)));
      }
    }
  }
  if (m_storageTableView) m_storageTableView->reloadData();
  updateInterface();
}
