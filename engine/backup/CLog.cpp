/*
 * Appends text to a log file that is opened on demand. write calls open while m_handle is -1, and
 * open first calls close, so at most one file is held at a time. m_handle and m_path carry the
 * state between calls.
 */
#include "engine/backup/CLog.h"

#include "filesystem/CLocalFileSystem.h"
#include "filesystem/nodeoperations.h"
#include "foundation/pathutil.h"
#include "foundation/storageurl.h"
#include "foundation/textutil.h"
#include "foundation/timeutil.h"

const char* const kLogsNotCreated = "logs have not been created";

CLog::CLog(const TString& folder, const TString* name) : m_name(name), m_folder(folder), m_path(kLogsNotCreated) {
  normalizeStoragePath(m_folder);
}

CLog::~CLog() {
  EErrorCode scratch;
  close(scratch);
}

void CLog::write(const TString& text, EErrorCode& status) {
  if (m_suspended) {
    status.clear();
    return;
  }
  if (m_handle == -1) {
    open(status);
    if (status.isFailure()) return;
  }
  CLocalFileSystem::instance()->writeFile(m_handle, text, status);
  if (status.isFailure()) return;
  status.clear();
}

void CLog::open(EErrorCode& status) {
  if (m_suspended) {
    status.clear();
    return;
  }
  close(status);
  if (status.isFailure()) return;
  CLocalFileSystem* fileSystem = CLocalFileSystem::instance();
  makeSureFolderExists(fileSystem, m_folder, status);
  if (status.isFailure()) return;
  int64_t seconds = getTickFromEpoch(status);
  if (status.isFailure()) return;
  // The name is read through the pointer at each open, so a renamed job shows its new name from
  // the next file on; a null pointer gives an empty name.
  TString name = numberedFileName(escapeNameHex(m_name ? *m_name : TString()), seconds, 1);
  m_path = m_folder;
  m_path.append("/");
  m_path.append(name);
  m_path.append(".log");
  // Lines go after whatever the file already holds (a second open within the same second).
  int64_t size = 0;
  fileSystem->fileSize(m_path, size, status);
  // A size that cannot be read, as for a file not created yet, means writing starts at offset 0.
  if (status.isFailure()) size = 0;
  fileSystem->openFile(m_path, false, false, true, false, size, m_handle, status);
  if (status.isFailure()) {
    m_handle = -1;
    return;
  }
  status.clear();
}

void CLog::close(EErrorCode& status) {
  status.clear();
  if (m_suspended) return;
  m_path = kLogsNotCreated;
  if (m_handle == -1) return;
  int32_t handle = m_handle;
  // Forgotten before closeFile runs, so a failed close is not tried again on the same handle by a
  // later open or the destructor.
  m_handle = -1;
  CLocalFileSystem::instance()->closeFile(handle, false, status);
}
