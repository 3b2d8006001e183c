#include "tests/support/CFaultFileSystem.h"

namespace testsupport {

CFaultFileSystem::CFaultFileSystem(CBaseFileSystem* inner) : m_pInner(inner) {}

void CFaultFileSystem::failNext(EOperation operation, const EErrorCode& failure, int count, int skip) {
  std::lock_guard<std::mutex> guard(m_lock);
  SPlan& plan = m_plans[operation];
  plan.skip = skip;
  plan.count = count;
  plan.failure = failure;
}

void CFaultFileSystem::setPartialWrite(int32_t bytes) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_partialWrite = bytes;
}

void CFaultFileSystem::answerWithoutRunning(EOperation operation) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_plans[operation].answerOnly = true;
}

void CFaultFileSystem::setCapabilities(uint32_t capabilities) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_bcapabilities = true;
  m_capabilities = capabilities;
}

std::vector<CFaultFileSystem::SCall> CFaultFileSystem::calls() {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_calls;
}

std::vector<std::string> CFaultFileSystem::paths(EOperation operation) {
  std::lock_guard<std::mutex> guard(m_lock);
  std::vector<std::string> out;
  for (const SCall& call : m_calls)
    if (call.operation == operation) out.push_back(call.path);
  return out;
}

int CFaultFileSystem::countOf(EOperation operation) { return static_cast<int>(paths(operation).size()); }

void CFaultFileSystem::clearCalls() {
  std::lock_guard<std::mutex> guard(m_lock);
  m_calls.clear();
}

EErrorCode CFaultFileSystem::networkFailure(const char* message) {
  EErrorCode failure;
  failure.setFailure(message);
  failure.m_bNetwork = true;
  return failure;
}

bool CFaultFileSystem::intercept(EOperation operation, const TString& path, EErrorCode& status,
                                 const SAttributes* attributes) {
  std::lock_guard<std::mutex> guard(m_lock);
  SCall call{operation, std::string(path.c_str()), {}};
  if (attributes) {
    for (auto& node : attributes->attributes) call.attributes.emplace_back(node.m_key.c_str(), node.m_value.c_str());
  }
  m_calls.push_back(call);
  SPlan& plan = m_plans[operation];
  if (plan.skip > 0) {
    --plan.skip;
  } else if (plan.count > 0) {
    --plan.count;
    status = plan.failure;
    return true;
  }
  if (plan.answerOnly) {
    status.clear();
    return true;
  }
  return false;
}

// ---- operations with faults -----------------------------------------------------------------------

void CFaultFileSystem::openFile(const TString& path, bool read, bool overwrite, bool resume, bool forced,
                                int64_t offset, int32_t& handle, EErrorCode& status) {
  if (intercept(op_openFile, path, status)) return;
  m_pInner->openFile(path, read, overwrite, resume, forced, offset, handle, status);
}

void CFaultFileSystem::closeFile(const int32_t& handle, bool sync, EErrorCode& status) {
  if (intercept(op_closeFile, TString(), status)) return;
  m_pInner->closeFile(handle, sync, status);
}

void CFaultFileSystem::readFile(const int32_t& handle, int32_t size, TString& data, bool& endOfFile,
                                EErrorCode& status) {
  if (intercept(op_readFile, TString(), status)) return;
  m_pInner->readFile(handle, size, data, endOfFile, status);
}

void CFaultFileSystem::writeFile(const int32_t& handle, const TString& data, EErrorCode& status) {
  if (intercept(op_writeFile, TString(), status)) {
    int32_t partial = 0;
    {
      std::lock_guard<std::mutex> guard(m_lock);
      partial = m_partialWrite;
    }
    if (status.isFailure() && partial > 0) {
      EErrorCode ignored;
      m_pInner->writeFile(handle, data.left(partial < data.length() ? partial : data.length()), ignored);
    }
    return;
  }
  m_pInner->writeFile(handle, data, status);
}

void CFaultFileSystem::openFolder(const TString& path, int32_t& handle, EErrorCode& status) {
  if (intercept(op_openFolder, path, status)) return;
  m_pInner->openFolder(path, handle, status);
}

void CFaultFileSystem::listFolder(const int32_t& handle, int32_t requestSize, list<TString>& names, bool& finished,
                                  EErrorCode& status) {
  if (intercept(op_listFolder, TString(), status)) return;
  m_pInner->listFolder(handle, requestSize, names, finished, status);
}

void CFaultFileSystem::closeFolder(const int32_t& handle, EErrorCode& status) {
  if (intercept(op_closeFolder, TString(), status)) return;
  m_pInner->closeFolder(handle, status);
}

void CFaultFileSystem::statNode(const TString& path, SNode& node, bool& exists, EErrorCode& status) {
  if (intercept(op_statNode, path, status)) return;
  m_pInner->statNode(path, node, exists, status);
}

void CFaultFileSystem::createFolder(const TString& path, bool& alreadyExisted, EErrorCode& status) {
  if (intercept(op_createFolder, path, status)) return;
  m_pInner->createFolder(path, alreadyExisted, status);
}

void CFaultFileSystem::deleteFile(const TString& path, bool mustExist, EErrorCode& status) {
  if (intercept(op_deleteFile, path, status)) return;
  m_pInner->deleteFile(path, mustExist, status);
}

void CFaultFileSystem::deleteNode(const TString& path, bool mustExist, EErrorCode& status) {
  if (intercept(op_deleteNode, path, status)) return;
  m_pInner->deleteNode(path, mustExist, status);
}

void CFaultFileSystem::renameNode(const TString& source, const TString& target, EErrorCode& status) {
  if (intercept(op_renameNode, source + " -> " + target, status)) return;
  m_pInner->renameNode(source, target, status);
}

void CFaultFileSystem::getAttr(const TString& path, SAttributes& attributes, EErrorCode& status) {
  if (intercept(op_getAttr, path, status)) return;
  m_pInner->getAttr(path, attributes, status);
}

void CFaultFileSystem::setAttr(const TString& path, const SAttributes& attributes, EErrorCode& status) {
  if (intercept(op_setAttr, path, status, &attributes)) return;
  m_pInner->setAttr(path, attributes, status);
}

void CFaultFileSystem::destroyThread(EErrorCode& status) {
  if (intercept(op_destroyThread, TString(), status)) return;
  m_pInner->destroyThread(status);
}

uint32_t CFaultFileSystem::capabilities() {
  {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_bcapabilities) return m_capabilities;
  }
  return m_pInner->capabilities();
}

// ---- plain forwarding -----------------------------------------------------------------------------

void CFaultFileSystem::setup(const TString& location, const TString& user, const TString& password) {
  CBaseFileSystem::setup(location, user, password);
  m_pInner->setup(location, user, password);
}
int32_t CFaultFileSystem::type() { return m_pInner->type(); }
void CFaultFileSystem::setFeedback(COperationFeedback* feedback) {
  CBaseFileSystem::setFeedback(feedback);
  m_pInner->setFeedback(feedback);
}
void CFaultFileSystem::setTested() { m_pInner->setTested(); }
void CFaultFileSystem::setProbing(bool probing) { m_pInner->setProbing(probing); }
void CFaultFileSystem::clearCache() { m_pInner->clearCache(); }
void CFaultFileSystem::destroy(EErrorCode& status) { m_pInner->destroy(status); }
CBaseFileSystem* CFaultFileSystem::clone() { return m_pInner->clone(); }
void CFaultFileSystem::seekFile(const int32_t& handle, int64_t position, EErrorCode& status) {
  m_pInner->seekFile(handle, position, status);
}
void CFaultFileSystem::copyFile(const int32_t& source, const int32_t& target, int32_t blockSize, bool& finished,
                                EErrorCode& status) {
  m_pInner->copyFile(source, target, blockSize, finished, status);
}
void CFaultFileSystem::setStatNode(const int32_t& handle, const SNode& node, EErrorCode& status) {
  m_pInner->setStatNode(handle, node, status);
}
void CFaultFileSystem::listFolderStat(const int32_t& handle, const TString& folderPath, int32_t requestSize,
                                      list<SNameNode>& items, bool& finished, EErrorCode& status) {
  // The root's generic listing, so that it runs on this object's own (faulty) operations.
  CBaseFileSystem::listFolderStat(handle, folderPath, requestSize, items, finished, status);
}
void CFaultFileSystem::reservedOperation(const TString& path, int64_t value, EErrorCode& status) {
  m_pInner->reservedOperation(path, value, status);
}
void CFaultFileSystem::closeHandles(int32_t thread, EErrorCode& status) { m_pInner->closeHandles(thread, status); }
void CFaultFileSystem::statNodeForced(const TString& path, SNode& node, bool& exists, bool forced,
                                      EErrorCode& status) {
  if (intercept(op_statNode, path, status)) return;
  m_pInner->statNodeForced(path, node, exists, forced, status);
}
void CFaultFileSystem::createLink(const TString& path, const TString& target, int32_t options, EErrorCode& status) {
  m_pInner->createLink(path, target, options, status);
}
void CFaultFileSystem::statLinkTarget(const TString& path, TString& target, int32_t& options, EErrorCode& status) {
  m_pInner->statLinkTarget(path, target, options, status);
}
void CFaultFileSystem::copyNode(const TString& source, const TString& target, EErrorCode& status) {
  m_pInner->copyNode(source, target, status);
}
void CFaultFileSystem::getMountPoints(const TString& root, list<TString>& mountPoints, list<int32_t>& devices,
                                      EErrorCode& status) {
  m_pInner->getMountPoints(root, mountPoints, devices, status);
}
void CFaultFileSystem::statMountPoint(const TString& path, map<TString, TString>& attributes, EErrorCode& status) {
  m_pInner->statMountPoint(path, attributes, status);
}
void CFaultFileSystem::truncateFile(const TString& path, int64_t size, EErrorCode& status) {
  m_pInner->truncateFile(path, size, status);
}
void CFaultFileSystem::tmpFolder(const TString& templatePath, TString& folder, EErrorCode& status) {
  m_pInner->tmpFolder(templatePath, folder, status);
}
void CFaultFileSystem::ready(const TString& path, bool& ready, EErrorCode& status) {
  m_pInner->ready(path, ready, status);
}
void CFaultFileSystem::makeBootable(const TString& volume, const TString& sourceRoot, EErrorCode& status) {
  m_pInner->makeBootable(volume, sourceRoot, status);
}
void CFaultFileSystem::respectOwnership(const TString& volume, EErrorCode& status) {
  m_pInner->respectOwnership(volume, status);
}
void CFaultFileSystem::listRegions(list<TString>& regions, EErrorCode& status) {
  m_pInner->listRegions(regions, status);
}
void CFaultFileSystem::oauth2(const TString& first, const TString& second, EErrorCode& status) {
  m_pInner->oauth2(first, second, status);
}
void CFaultFileSystem::oauth2Request(TString& consentAddress, EErrorCode& status) {
  m_pInner->oauth2Request(consentAddress, status);
}
void CFaultFileSystem::impersonate(const TString& path, const TString& b, const TString& c, const TString& d,
                                   int64_t e, EErrorCode& status) {
  m_pInner->impersonate(path, b, c, d, e, status);
}
void CFaultFileSystem::activePerson(const TString& person, EErrorCode& status) {
  m_pInner->activePerson(person, status);
}
void CFaultFileSystem::getSimpleAttr(const TString& path, map<TString, TString>& attributes, EErrorCode& status) {
  m_pInner->getSimpleAttr(path, attributes, status);
}
void CFaultFileSystem::listStreams(const TString& path, list<TString>& streams, EErrorCode& status) {
  m_pInner->listStreams(path, streams, status);
}
void CFaultFileSystem::getAcl(const TString& path, TString& a, TString& b, TString& c, EErrorCode& status) {
  m_pInner->getAcl(path, a, b, c, status);
}
void CFaultFileSystem::nextUsn(const TString& path, int64_t& a, int64_t& b, EErrorCode& status) {
  m_pInner->nextUsn(path, a, b, status);
}
void CFaultFileSystem::queryUsn(const TString& path, bool b, int64_t c, int64_t d, list<SUsnRecord>& records,
                                int64_t& next, EErrorCode& status) {
  m_pInner->queryUsn(path, b, c, d, records, next, status);
}
void CFaultFileSystem::fileId(const TString& path, SFileId& id, EErrorCode& status) {
  m_pInner->fileId(path, id, status);
}

}  // namespace testsupport
