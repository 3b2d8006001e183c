#include "tests/support/CFaultFileSystem.h"

#include <signal.h>
#include <unistd.h>

namespace testsupport {

CFaultFileSystem::CFaultFileSystem(CBaseFileSystem* inner) : CForwardingFileSystem(inner) {}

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

void CFaultFileSystem::killAtMutatingCall(int k, bool after) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_killAt = k > 0 ? m_mutations + k : 0;
  m_bkillAfter = after;
}

int CFaultFileSystem::mutatingCalls() {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_mutations;
}

int CFaultFileSystem::beginMutation() {
  std::lock_guard<std::mutex> guard(m_lock);
  int number = ++m_mutations;
  if (number == m_killAt && !m_bkillAfter) kill(getpid(), SIGKILL);
  return number;
}

void CFaultFileSystem::endMutation(int number) {
  std::lock_guard<std::mutex> guard(m_lock);
  if (number == m_killAt && m_bkillAfter) kill(getpid(), SIGKILL);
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
  if (read) {
    m_pInner->openFile(path, read, overwrite, resume, forced, offset, handle, status);
    return;
  }
  int number = beginMutation();
  m_pInner->openFile(path, read, overwrite, resume, forced, offset, handle, status);
  if (status.isSuccess()) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_writeHandles.insert(handle);
  }
  endMutation(number);
}

void CFaultFileSystem::closeFile(const int32_t& handle, bool sync, EErrorCode& status) {
  if (intercept(op_closeFile, TString(), status)) return;
  bool writing = false;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    writing = m_writeHandles.erase(handle) != 0;
  }
  if (!writing) {
    m_pInner->closeFile(handle, sync, status);
    return;
  }
  int number = beginMutation();
  m_pInner->closeFile(handle, sync, status);
  endMutation(number);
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
  int number = beginMutation();
  m_pInner->writeFile(handle, data, status);
  endMutation(number);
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
  overrideDevice(path, node, exists);
}

void CFaultFileSystem::setDevice(const std::string& path, int64_t device) {
  std::lock_guard<std::mutex> guard(m_lock);
  for (auto it = m_devices.begin(); it != m_devices.end(); ++it) {
    if (it->first == path) {
      m_devices.erase(it);
      break;
    }
  }
  if (device >= 0) m_devices.emplace_back(path, device);
}

void CFaultFileSystem::overrideDevice(const TString& path, SNode& node, bool exists) {
  if (!exists) return;
  std::lock_guard<std::mutex> guard(m_lock);
  for (const auto& entry : m_devices)
    if (entry.first == path.c_str()) node.device = entry.second;
}

void CFaultFileSystem::createFolder(const TString& path, bool& alreadyExisted, EErrorCode& status) {
  if (intercept(op_createFolder, path, status)) return;
  int number = beginMutation();
  m_pInner->createFolder(path, alreadyExisted, status);
  endMutation(number);
}

void CFaultFileSystem::deleteFile(const TString& path, bool mustExist, EErrorCode& status) {
  if (intercept(op_deleteFile, path, status)) return;
  int number = beginMutation();
  m_pInner->deleteFile(path, mustExist, status);
  endMutation(number);
}

void CFaultFileSystem::deleteNode(const TString& path, bool mustExist, EErrorCode& status) {
  if (intercept(op_deleteNode, path, status)) return;
  int number = beginMutation();
  m_pInner->deleteNode(path, mustExist, status);
  endMutation(number);
}

void CFaultFileSystem::renameNode(const TString& source, const TString& target, EErrorCode& status) {
  if (intercept(op_renameNode, source + " -> " + target, status)) return;
  int number = beginMutation();
  m_pInner->renameNode(source, target, status);
  endMutation(number);
}

void CFaultFileSystem::getAttr(const TString& path, SAttributes& attributes, EErrorCode& status) {
  if (intercept(op_getAttr, path, status)) return;
  m_pInner->getAttr(path, attributes, status);
}

void CFaultFileSystem::setAttr(const TString& path, const SAttributes& attributes, EErrorCode& status) {
  if (intercept(op_setAttr, path, status, &attributes)) return;
  int number = beginMutation();
  m_pInner->setAttr(path, attributes, status);
  endMutation(number);
}

void CFaultFileSystem::destroyThread(EErrorCode& status) {
  if (intercept(op_destroyThread, TString(), status)) return;
  m_pInner->destroyThread(status);
}

void CFaultFileSystem::statNodeForced(const TString& path, SNode& node, bool& exists, bool forced,
                                      EErrorCode& status) {
  if (intercept(op_statNode, path, status)) return;
  m_pInner->statNodeForced(path, node, exists, forced, status);
  overrideDevice(path, node, exists);
}

void CFaultFileSystem::copyNode(const TString& source, const TString& target, EErrorCode& status) {
  if (intercept(op_copyNode, source + " -> " + target, status)) return;
  int number = beginMutation();
  m_pInner->copyNode(source, target, status);
  endMutation(number);
}

void CFaultFileSystem::truncateFile(const TString& path, int64_t size, EErrorCode& status) {
  if (intercept(op_truncateFile, path, status)) return;
  int number = beginMutation();
  m_pInner->truncateFile(path, size, status);
  endMutation(number);
}

void CFaultFileSystem::createLink(const TString& path, const TString& target, int32_t options, EErrorCode& status) {
  if (intercept(op_createLink, path, status)) return;
  int number = beginMutation();
  m_pInner->createLink(path, target, options, status);
  endMutation(number);
}

}  // namespace testsupport
