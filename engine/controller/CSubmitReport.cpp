#include "engine/controller/CSubmitReport.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <memory>

#include "engine/jobs/makerserver.h"
#include "engine/kit/engineversion.h"
#include "engine/records/CComputer.h"
#include "filesystem/CAppSettings.h"
#include "filesystem/CArchiveFileSystem.h"
#include "filesystem/CLocalFileSystem.h"
#include "filesystem/filecopy.h"
#include "filesystem/nodeoperations.h"
#include "foundation/COperationFeedback.h"
#include "foundation/IUiPort.h"
#include "foundation/crypto.h"
#include "foundation/mainthreadwork.h"
#include "foundation/storageurl.h"
#include "foundation/threads.h"
#include "foundation/tracelog.h"
#include "platform/paths.h"
#include "platform/sleep.h"
#include "protocol/CZvfFileSystem.h"

namespace {

// The text without the user information of any address in it ("smb://user:secret@host/x" becomes
// "smb://host/x"): nothing sent to the maker holds a login.
std::string withoutUserInformation(std::string text) {
  size_t scheme = 0;
  while ((scheme = text.find("://", scheme)) != std::string::npos) {
    const size_t start = scheme + 3;
    size_t end = start;
    while (end < text.size() && text[end] != '/' && text[end] != ' ' && text[end] != '"') ++end;
    const size_t at = text.rfind('@', end == 0 ? 0 : end - 1);
    if (at != std::string::npos && at >= start && at < end) text.erase(start, at + 1 - start);
    scheme = start;
  }
  return text;
}

// The part of a path after its last "/" (the whole path when it has none).
TString fileNameOf(const TString& path) {
  const std::string text = path.c_str();
  const size_t slash = text.rfind('/');
  return TString(slash == std::string::npos ? text.c_str() : text.c_str() + slash + 1);
}

bool beginsWithApplicationName(const TString& name) {
  static const char kPrefix[] = "tessaly";
  const char* text = name.c_str();
  for (size_t i = 0; i + 1 < sizeof kPrefix; ++i) {
    if (text[i] == 0 || tolower(static_cast<unsigned char>(text[i])) != kPrefix[i]) return false;
  }
  return true;
}

// Hands a box to the main thread; the port outlives the application's main loop.
void handMessage(IUiPort* port, const TString& caption, const TString& text) {
  postToMainThread([port, caption, text] { port->showMessage(caption, text); });
}
void handFatal(IUiPort* port, const TString& caption, const TString& text) {
  postToMainThread([port, caption, text] { port->showErrorAndExit(caption, text); });
}

// The temporary folder of one upload attempt goes on every way out of it.
struct STemporaryFolder {
  CBaseFileSystem* fileSystem;
  TString path;
  ~STemporaryFolder() {
    if (path.isEmpty()) return;
    EErrorCode ignored;
    fileSystem->deleteNode(path, false, ignored);
  }
};

constexpr int32_t kListBatch = 1000;
constexpr int kRetryWaits = 10;  // one-second waits before a failed log is tried again

}  // namespace

CSubmitReport::CSubmitReport()
    : TSettingsFile<CSubmitReport>(TString("~/Library/Application Support/tessaly/reports.settings"),
                                   CLocalFileSystem::instance(), &g_defaultFeedback, &g_calculate),
      m_pUiPort(consoleUiPort()) {}

CSubmitReport::~CSubmitReport() { stopSenders(); }

void CSubmitReport::deserialize(bool compressed, const TString& path, const SEncryptionParams& params, SSha256& sha,
                                CBaseFileSystem* fileSystem, CCalculate* calculate, COperationFeedback* feedback,
                                EErrorCode& status) {
  TString stream;
  deserializeSettingsStream({compressed, path, params, sha, fileSystem, calculate, feedback}, stream, status);
  if (status.isFailure()) return;
  // Read aside first: a file with a malformed field changes nothing.
  CSubmitReport& record = *serialization();
  TStringMap sent, pending;
  int64_t count = record.m_userActionCount;
  CFieldReader reader(stream);
  reader.read('a', sent);
  reader.read('b', pending);
  reader.read('c', count);
  if (reader.rejectedFields() != 0) {
    status.setFailuref("cannot deserialize, wrong serialize format in %s", path.c_str());
    return;
  }
  record.m_sentCrashReports.swap(sent);
  record.m_pendingLogs.swap(pending);
  record.m_userActionCount = count;
  status.clear();
}

void CSubmitReport::loadReports() {
  EErrorCode status;
  {
    CTyLockGuard guard(m_reportLock);
    load(status);
    m_reportsLoaded = true;
    if (status.isFailure()) {
      // The application ends on the main thread; until then nothing more goes out and the damaged
      // file stays as it is.
      m_bloadFailed = true;
      m_bstop.store(true);
      m_consoleFeedback.m_bStop.store(true);
    }
  }
  if (status.isFailure()) {
    handFatal(m_pUiPort, TString("cannot load submit report"),
              TString("cannot load submit report, error: %s (%i)", status.m_message.c_str(),
                      static_cast<int>(static_cast<int8_t>(status.m_level))));
  }
}

void CSubmitReport::saveReports() {
  EErrorCode status;
  {
    CTyLockGuard guard(m_reportLock);
    if (m_bloadFailed) return;
    save(status);
  }
  if (status.isFailure()) {
    handMessage(m_pUiPort, TString("cannot save submit report"),
                TString("cannot save submit report, error: %s (%i)", status.m_message.c_str(),
                        static_cast<int>(static_cast<int8_t>(status.m_level))));
  }
}

bool CSubmitReport::ensureLoaded() {
  if (!m_reportsLoaded) loadReports();
  return !m_bloadFailed;
}

bool CSubmitReport::reportsLoaded() {
  CTyLockGuard guard(m_reportLock);
  return m_reportsLoaded;
}

void CSubmitReport::startUnlessRunning(SThreadHandle*& handle, bool& running, void* (*entry)(void*)) {
  // The running flag changes under the report lock only, so work queued while a thread ends is either
  // taken by it or starts the next one; an ended thread never takes the lock again.
  if (running) return;
  if (handle) joinThread(handle);
  handle = startThread(entry, this);
  running = handle != nullptr;
}

void CSubmitReport::addLog(const TString& path) {
  if (!programmeOn() || m_makerHost.empty()) return;
  CTyLockGuard guard(m_reportLock);
  if (!ensureLoaded()) return;
  m_pendingLogs[path] = path;
  saveReports();
  if (programmeOn() && !m_bstop.load()) startUnlessRunning(m_logUploadThread, m_blogUploadRunning, logUploadThread);
}

void CSubmitReport::removeLog(const TString& path) {
  CTyLockGuard guard(m_reportLock);
  if (!ensureLoaded()) return;
  m_pendingLogs.removeKey(path);
  saveReports();
}

void CSubmitReport::startUploadThreads() {
  if (!programmeOn() || m_makerHost.empty()) return;
  CTyLockGuard guard(m_reportLock);
  if (m_bstop.load()) return;
  startUnlessRunning(m_crashesThread, m_bcrashesRunning, crashesThread);
  if (programmeOn()) startUnlessRunning(m_logUploadThread, m_blogUploadRunning, logUploadThread);
}

void* CSubmitReport::crashesThread(void* argument) {
  CSubmitReport& store = *static_cast<CSubmitReport*>(argument);
  store.walkCrashReports();
  CTyLockGuard guard(store.m_reportLock);
  store.m_bcrashesRunning = false;
  return nullptr;
}

void CSubmitReport::walkCrashReports() {
  if (!programmeOn()) return;
  TString folder("~/Library/Logs/DiagnosticReports");
  if (!normalizeStoragePath(folder) || folder.c_str()[0] != '/') {
    handFatal(m_pUiPort, TString("cannot get human-readable path"),
              TString("cannot get human-readable path ~/Library/Logs/DiagnosticReports"));
    return;
  }
  CBaseFileSystem* local = CLocalFileSystem::instance();
  // Only the folder's own failures reach the box; a report that fails to go is traced and tried at
  // the next start.
  EErrorCode folderStatus;
  list<SNameNode> entries;
  makeSureFolderExists(local, folder, folderStatus);
  if (folderStatus.isSuccess()) {
    int32_t handle = -1;
    local->openFolder(folder, handle, folderStatus);
    if (folderStatus.isSuccess()) {
      bool finished = false;
      while (!finished && folderStatus.isSuccess() && !m_bstop.load()) {
        list<SNameNode> batch;
        // Each entry as it is, links not followed: only regular files are sent.
        local->listFolderStat(handle, folder, kListBatch, batch, finished, folderStatus);
        for (SNameNode& entry : batch) entries.addTail(entry);
      }
      EErrorCode closed;
      local->closeFolder(handle, closed);
    }
  }
  const TString url = makerServerUrl(m_makerHost, "/tessaly_crashes");
  const CStorageLocation location(url);
  for (SNameNode& entry : entries) {
    if (m_bstop.load()) return;
    if (!beginsWithApplicationName(entry.name) || entry.node.type != node_file) continue;
    const TString path = folder + "/" + entry.name;
    {
      CTyLockGuard guard(m_reportLock);
      if (!ensureLoaded()) return;
      if (m_sentCrashReports.contains(path)) continue;
    }
    if (!programmeOn()) return;
    CZvfFileSystem server;
    setupMakerFileSystem(server, location, m_makerTls, &m_consoleFeedback, m_makerTimeout);
    EErrorCode status;
    copyFileBetween(local, &server, path, url + "/" + kEngineVersion + "_" + entry.name,
                    {.m_overwrite = true, .m_feedback = &m_consoleFeedback}, status);
    if (status.isSuccess()) {
      CTyLockGuard guard(m_reportLock);
      if (!ensureLoaded()) return;
      m_sentCrashReports[path] = path;
      saveReports();
    } else {
      logMessage(kTraceFailure, "cannot send crash report %s: %s", path.c_str(), status.m_message.c_str());
    }
  }
  if (!m_bstop.load() && folderStatus.isFailure()) {
    handMessage(m_pUiPort, TString("cannot check CrashesThread"),
                TString("cannot check CrashesThread, error: %s", folderStatus.m_message.c_str()));
  }
}

void* CSubmitReport::logUploadThread(void* argument) {
  CSubmitReport& store = *static_cast<CSubmitReport*>(argument);
  store.uploadLogs();
  return nullptr;
}

void CSubmitReport::uploadLogs() {
  for (;;) {
    TString path;
    {
      CTyLockGuard guard(m_reportLock);
      if (!programmeOn() || m_bstop.load() || !ensureLoaded() || m_pendingLogs.isEmpty()) {
        m_blogUploadRunning = false;
        return;
      }
      path = m_pendingLogs.begin()->m_key;
    }
    if (uploadLog(path)) continue;
    logMessage(kTraceFailure, "cannot upload log %s, trying again in %i seconds", path.c_str(), kRetryWaits);
    for (int i = 0; i < kRetryWaits && !m_bstop.load(); ++i) platform::sleepSeconds(1);
  }
}

bool CSubmitReport::uploadLog(const TString& path) {
  CBaseFileSystem* local = CLocalFileSystem::instance();
  STemporaryFolder temporary{local, TString()};
  EErrorCode status;
  TString folder;
  local->tmpFolder(TString(platform::temporaryTemplate("/tmp/uploadlogXXXXX").c_str()), folder, status);
  if (status.isSuccess()) temporary.path = folder;
  TString remoteName;
  const TString name = fileNameOf(path);
  const TString archive = folder + "/" + name + ".zip";
  if (status.isSuccess()) {
    CComputer* computer = CComputer::instance(local, nullptr, nullptr, status);
    TString encoded;
    if (computer) {
      base64Encode(computer->m_identifier.data(), static_cast<uint32_t>(computer->m_identifier.length()), encoded,
                   status);
    }
    if (status.isSuccess()) {
      // A "/" of the Base64 alphabet would make the name a path on the server.
      std::string text = std::string(encoded.c_str()).substr(0, 10);
      for (char& c : text) {
        if (c == '/') c = '_';
      }
      remoteName = TString((text + "-" + name.c_str() + ".zip").c_str());
    }
  }
  if (status.isSuccess()) {
    std::unique_ptr<CArchiveFileSystem> zip(createArchiveFileSystem(status));
    if (zip) {
      zip->openArchive(archive, false, status);
      if (status.isSuccess()) {
        copyFileBetween(local, zip.get(), path, archive + "/" + name,
                        {.m_overwrite = true, .m_feedback = &m_consoleFeedback}, status);
      }
      EErrorCode finished;
      zip->destroy(finished);
      if (status.isSuccess() && finished.isFailure()) status = finished;
    }
  }
  if (m_bstop.load()) return false;  // a stopped attempt leaves the log pending
  if (status.isFailure()) {
    logMessage(kTraceFailure, "cannot zip log %s, dropped: %s", path.c_str(), status.m_message.c_str());
    removeLog(path);
    return true;
  }
  const TString url = makerServerUrl(m_makerHost, "/tessaly_logs");
  CZvfFileSystem server;
  setupMakerFileSystem(server, CStorageLocation(url), m_makerTls, &m_consoleFeedback, m_makerTimeout);
  copyFileBetween(local, &server, archive, url + "/" + remoteName,
                  {.m_overwrite = true, .m_feedback = &m_consoleFeedback}, status);
  if (status.isFailure()) {
    logMessage(kTraceFailure, "cannot upload log %s: %s", path.c_str(), status.m_message.c_str());
    return false;
  }
  removeLog(path);
  return true;
}

bool CSubmitReport::countUserAction() {
  CTyLockGuard guard(m_reportLock);
  const bool report = m_userActionCount < m_userActionLimit;
  ++m_userActionCount;
  return report;
}

bool CSubmitReport::programmeOn() const { return !m_pappSettings || m_pappSettings->improvementProgrammeOn(); }

void CSubmitReport::addUserAction(const char* format, ...) {
  if (!programmeOn()) return;
  if (!countUserAction()) return;
  if (m_makerHost.empty()) return;  // no maker's server: counted, nothing to send
  va_list arguments;
  va_start(arguments, format);
  char fixed[1024];
  va_list copy;
  va_copy(copy, arguments);
  const int length = vsnprintf(fixed, sizeof fixed, format, copy);
  va_end(copy);
  std::string text;
  if (length >= 0 && static_cast<size_t>(length) < sizeof fixed) {
    text.assign(fixed, static_cast<size_t>(length));
  } else if (length >= 0) {
    text.resize(static_cast<size_t>(length) + 1);
    vsnprintf(text.data(), text.size(), format, arguments);
    text.resize(static_cast<size_t>(length));
  }
  va_end(arguments);
  text = withoutUserInformation(text);

  CTyLockGuard guard(m_reportLock);
  m_userActions.add(TString(text.c_str()));
  startUnlessRunning(m_userActionThread, m_buserActionRunning, userActionThread);
}

void* CSubmitReport::userActionThread(void* argument) {
  CSubmitReport& store = *static_cast<CSubmitReport*>(argument);
  for (;;) {
    TString text;
    {
      CTyLockGuard guard(store.m_reportLock);
      if (store.m_bstop.load() || !store.programmeOn() || store.m_userActions.count() == 0) {
        store.m_buserActionRunning = false;
        return nullptr;
      }
      text = store.m_userActions[0];
      store.m_userActions.removeAt(0);
    }
    const TString url = makerServerUrl(store.m_makerHost, "");
    if (url.isEmpty()) continue;  // no maker's server: the text is dropped
    CZvfFileSystem server;
    setupMakerFileSystem(server, CStorageLocation(url), store.m_makerTls, &store.m_consoleFeedback,
                         store.m_makerTimeout);
    EErrorCode status;
    sendMakerText(server, url, TString("userAction=\"%s\"", text.c_str()), status);
  }
}

void CSubmitReport::stopSenders() {
  m_bstop.store(true);
  m_consoleFeedback.m_bStop.store(true);  // ends a transfer under way
  SThreadHandle* senders[3] = {};
  {
    CTyLockGuard guard(m_reportLock);
    senders[0] = m_userActionThread;
    senders[1] = m_crashesThread;
    senders[2] = m_logUploadThread;
    m_userActionThread = m_crashesThread = m_logUploadThread = nullptr;
  }
  // Joined outside the lock: a sender may still be waiting for it.
  for (SThreadHandle* sender : senders) {
    if (sender) joinThread(sender);
  }
}

bool CSubmitReport::crashesThreadRunning() {
  CTyLockGuard guard(m_reportLock);
  return m_bcrashesRunning;
}

bool CSubmitReport::logUploadThreadRunning() {
  CTyLockGuard guard(m_reportLock);
  return m_blogUploadRunning;
}

bool CSubmitReport::userActionSenderRunning() {
  CTyLockGuard guard(m_reportLock);
  return m_buserActionRunning;
}

uint64_t CSubmitReport::queuedUserActions() {
  CTyLockGuard guard(m_reportLock);
  return m_userActions.count();
}
