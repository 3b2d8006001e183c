/*
 * Keeps one identity record per process and creates it on disk when there is none. instance builds
 * and loads the object under a lock and publishes it only after load has succeeded; resetInstance
 * destroys it under the same lock, so callers must have dropped their pointers by then.
 */
#include "engine/records/CComputer.h"

#include "foundation/CTyCriticalSection.h"
#include "foundation/crypto.h"
#include "foundation/systeminfo.h"
#include "platform/paths.h"

namespace {

CTyCriticalSection& instanceLock() {
  static CTyCriticalSection* lock = new CTyCriticalSection();  // lives until the process ends
  return *lock;
}

CComputer* g_pInstance = nullptr;

// Made before main, so the first callers never race to make the lock itself.
[[maybe_unused]] const bool g_lockMade = (instanceLock(), true);

}  // namespace

CComputer* CComputer::instance(CBaseFileSystem* fileSystem, CCalculate* calculate, COperationFeedback* feedback,
                               EErrorCode& status) {
  CTyCriticalSection& lock = instanceLock();
  lock.lock();
  if (!g_pInstance) {
    CComputer* computer = new CComputer(fileSystem, calculate, feedback);
    // Loading runs with the lock held, so other first callers in the process wait for the result
    // and do not make a second identifier meanwhile.
    computer->load(status);
    if (status.isFailure())
      delete computer;
    else
      g_pInstance = computer;
  }
  CComputer* result = g_pInstance;
  lock.unlock();
  return result;
}

void CComputer::resetInstance() {
  CTyCriticalSection& lock = instanceLock();
  lock.lock();
  delete g_pInstance;
  g_pInstance = nullptr;
  lock.unlock();
}

CComputer::CComputer(CBaseFileSystem* fileSystem, CCalculate* calculate, COperationFeedback* feedback)
    : TSettingsFile<CComputer>(TString(platform::resolveFixedPath(kComputerSettingsLocation).c_str()), fileSystem,
                               feedback, calculate) {}

void CComputer::load(EErrorCode& status) {
  m_computerName = computerName();
  randomBytes32(m_identifier, status);
  if (status.isFailure()) {
    status.addPrefix("cannot load computer settings, ");
    return;
  }
  TSettingsFile<CComputer>::load(status);
  if (status.isFailure()) {
    status.addPrefix("cannot load computer settings, ");
    return;
  }
  // A fresh identifier has to reach the disk at once; otherwise the next load would draw a
  // different one.
  if (!m_bloaded) {
    save(status);
    if (status.isSuccess()) {
      SAttributes attributes;
      // The mode is written as decimal text: octal 0644 is 6*64 + 4*8 + 4 = 420, so the attribute
      // reads "420".
      attributes.attributes["attr_mode"] = TString("%i", kComputerSettingsMode);
      m_fileSystem->setAttr(m_location, attributes, status);
    }
    if (status.isFailure()) {
      status.addPrefix("cannot save computer settings, ");
      return;
    }
  }
  status.clear();
}
