#include "engine/kit/CLog.h"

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
  if (!isOpen()) {
    open(status);
    if (status.isFailure()) return;
  }
  // A file handle belongs to the thread that opened it, and every thread of a run writes lines: each
  // line is appended through a handle of its own.
  CLocalFileSystem* fileSystem = CLocalFileSystem::instance();
  int64_t size = 0;
  fileSystem->fileSize(m_path, size, status);
  if (status.isSuccess()) fileSystem->openFile(m_path, false, false, true, false, size, m_handle, status);
  if (status.isFailure()) {
    // The next line starts a new file.
    m_handle = -1;
    m_path = kLogsNotCreated;
    return;
  }
  fileSystem->writeFile(m_handle, text, status);
  EErrorCode closed;
  fileSystem->closeFile(m_handle, false, closed);
  m_handle = -1;
  if (status.isSuccess()) status = closed;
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
  TString name = numberedFileName(escapeNameHex(m_name ? *m_name : TString()), seconds, 1);
  m_path = m_folder;
  m_path.append("/");
  m_path.append(name);
  m_path.append(".log");
  // Created when missing, kept when there (a second open within the same second appends to it).
  int32_t handle = -1;
  fileSystem->openFile(m_path, false, false, true, false, -1, handle, status);
  if (status.isFailure()) {
    m_path = kLogsNotCreated;
    return;
  }
  EErrorCode closed;
  fileSystem->closeFile(handle, false, closed);
  // Logs name the user's files and storages: only the user reads them. A failure here loses nothing.
  SAttributes mode;
  mode.attributes["attr_mode"] = "384";  // 0600
  EErrorCode ignored;
  fileSystem->setAttr(m_path, mode, ignored);
  status.clear();
}

void CLog::close(EErrorCode& status) {
  status.clear();
  if (m_suspended) return;
  m_path = kLogsNotCreated;
  if (m_handle == -1) return;
  int32_t handle = m_handle;
  m_handle = -1;
  CLocalFileSystem::instance()->closeFile(handle, false, status);
}
