#include "tests/support/CRecordingFileSystem.h"

#include <algorithm>

namespace testsupport {

namespace {
std::string text(const TString& value) { return std::string(value.data(), static_cast<size_t>(value.length())); }
}  // namespace

void CRecordingFileSystem::record(const std::string& event) {
  std::lock_guard<std::mutex> g(m_lock);
  m_events.push_back(event);
}

bool CRecordingFileSystem::fault(const std::string& operation, const std::string& path, EErrorCode& status) {
  FaultHook hook;
  {
    std::lock_guard<std::mutex> g(m_lock);
    hook = m_fault;
  }
  return hook && hook(operation, path, status);
}

std::vector<std::string> CRecordingFileSystem::events(const std::string& prefix) {
  std::lock_guard<std::mutex> g(m_lock);
  std::vector<std::string> out;
  for (const auto& e : m_events)
    if (e.compare(0, prefix.size(), prefix) == 0) out.push_back(e);
  return out;
}

std::map<std::string, std::string> CRecordingFileSystem::storedAttributes(const std::string& path) {
  std::lock_guard<std::mutex> g(m_lock);
  auto found = m_attributes.find(path);
  return found == m_attributes.end() ? std::map<std::string, std::string>() : found->second;
}

void CRecordingFileSystem::destroyThread(EErrorCode& status) {
  record("destroyThread");
  m_pInner->destroyThread(status);
}

void CRecordingFileSystem::openFile(const TString& path, bool read, bool overwrite, bool resume, bool forced,
                                    int64_t offset, int32_t& handle, EErrorCode& status) {
  record("openFile " + text(path) + (read ? " read" : " write") + (overwrite ? " overwrite" : "") +
         (resume ? " resume" : "") + " offset=" + std::to_string(offset));
  if (fault("openFile", text(path), status)) {
    handle = -1;
    return;
  }
  m_pInner->openFile(path, read, overwrite, resume, forced, offset, handle, status);
  if (status.isSuccess()) {
    std::lock_guard<std::mutex> g(m_lock);
    m_openPaths[handle] = text(path);
  }
}

void CRecordingFileSystem::closeFile(const int32_t& handle, bool sync, EErrorCode& status) {
  if (sync) {
    std::string path;
    {
      std::lock_guard<std::mutex> g(m_lock);
      auto found = m_openPaths.find(handle);
      if (found != m_openPaths.end()) path = found->second;
    }
    record("closeFile sync " + path);
  } else {
    record("closeFile");
  }
  if (fault("closeFile", "", status)) return;
  m_pInner->closeFile(handle, sync, status);
}

void CRecordingFileSystem::flushFolder(const TString& path, EErrorCode& status) {
  record("flushFolder " + text(path));
  if (fault("flushFolder", text(path), status)) return;
  m_pInner->flushFolder(path, status);
}

void CRecordingFileSystem::readFile(const int32_t& handle, int32_t size, TString& data, bool& endOfFile,
                                    EErrorCode& status) {
  record("readFile " + std::to_string(size));
  if (fault("readFile", "", status)) return;
  int32_t asked = size;
  if (m_readPiece > 0 && asked > m_readPiece) asked = m_readPiece;
  m_pInner->readFile(handle, asked, data, endOfFile, status);
}

void CRecordingFileSystem::writeFile(const int32_t& handle, const TString& data, EErrorCode& status) {
  record("writeFile " + std::to_string(data.length()));
  if (fault("writeFile", "", status)) return;
  m_pInner->writeFile(handle, data, status);
}

void CRecordingFileSystem::setStatNode(const int32_t& handle, const SNode& node, EErrorCode& status) {
  record("setStatNode size=" + std::to_string(node.size));
  if (fault("setStatNode", "", status)) return;
  // The storages that need the size beforehand are stand-ins here; the real file beneath does not.
  if (capabilitiesOverridden() && (capabilities() & fs_needsize) != 0) {
    (void)handle;
    status.clear();
    return;
  }
  m_pInner->setStatNode(handle, node, status);
}

void CRecordingFileSystem::openFolder(const TString& path, int32_t& handle, EErrorCode& status) {
  record("openFolder " + text(path));
  if (fault("openFolder", text(path), status)) return;
  m_pInner->openFolder(path, handle, status);
}

void CRecordingFileSystem::listFolder(const int32_t& handle, int32_t requestSize, list<TString>& names,
                                      bool& finished, EErrorCode& status) {
  record("listFolder " + std::to_string(requestSize));
  if (fault("listFolder", "", status)) return;
  m_pInner->listFolder(handle, requestSize, names, finished, status);
}

void CRecordingFileSystem::closeFolder(const int32_t& handle, EErrorCode& status) {
  record("closeFolder");
  m_pInner->closeFolder(handle, status);
}

void CRecordingFileSystem::statNode(const TString& path, SNode& node, bool& exists, EErrorCode& status) {
  record("statNode " + text(path));
  if (fault("statNode", text(path), status)) return;
  m_pInner->statNode(path, node, exists, status);
  if (status.isSuccess() && m_sizeLimit >= 0 && node.type == node_file && node.size > m_sizeLimit)
    node.size = m_sizeLimit;
}

void CRecordingFileSystem::createFolder(const TString& path, bool& alreadyExisted, EErrorCode& status) {
  record("createFolder " + text(path));
  if (fault("createFolder", text(path), status)) return;
  m_pInner->createFolder(path, alreadyExisted, status);
}

void CRecordingFileSystem::createLink(const TString& path, const TString& target, int32_t options,
                                      EErrorCode& status) {
  record("createLink " + text(path) + " -> " + text(target) + " options=" + std::to_string(options));
  if (fault("createLink", text(path), status)) return;
  m_pInner->createLink(path, target, options, status);
}

void CRecordingFileSystem::statLinkTarget(const TString& path, TString& target, int32_t& options,
                                          EErrorCode& status) {
  record("statLinkTarget " + text(path));
  if (fault("statLinkTarget", text(path), status)) return;
  m_pInner->statLinkTarget(path, target, options, status);
}

void CRecordingFileSystem::deleteFile(const TString& path, bool mustExist, EErrorCode& status) {
  record("deleteFile " + text(path));
  if (fault("deleteFile", text(path), status)) return;
  m_pInner->deleteFile(path, mustExist, status);
}

void CRecordingFileSystem::deleteNode(const TString& path, bool mustExist, EErrorCode& status) {
  record("deleteNode " + text(path));
  if (fault("deleteNode", text(path), status)) return;
  m_pInner->deleteNode(path, mustExist, status);
}

void CRecordingFileSystem::renameNode(const TString& source, const TString& target, EErrorCode& status) {
  record("renameNode " + text(source) + " -> " + text(target));
  if (fault("renameNode", text(source), status)) return;
  m_pInner->renameNode(source, target, status);
}

void CRecordingFileSystem::getAttr(const TString& path, SAttributes& attributes, EErrorCode& status) {
  record("getAttr " + text(path));
  if (fault("getAttr", text(path), status)) return;
  if (!m_bmemoryAttributes) {
    m_pInner->getAttr(path, attributes, status);
    return;
  }
  SNode node;
  bool exists = false;
  m_pInner->statNode(path, node, exists, status);
  if (status.isFailure()) return;
  attributes.attributes["attr_mtime"] = TString("%lli", static_cast<long long>(node.mtime));
  attributes.attributes["attr_size"] = TString("%lli", static_cast<long long>(node.size));
  for (const auto& entry : storedAttributes(text(path)))
    attributes.attributes[TString(entry.first.c_str())] = TString(entry.second.c_str());
  status.clear();
}

void CRecordingFileSystem::setAttr(const TString& path, const SAttributes& attributes, EErrorCode& status) {
  record("setAttr " + text(path));
  if (fault("setAttr", text(path), status)) return;
  if (!m_bmemoryAttributes) {
    m_pInner->setAttr(path, attributes, status);
    return;
  }
  std::lock_guard<std::mutex> g(m_lock);
  auto& stored = m_attributes[text(path)];
  for (const auto& entry : attributes.attributes) stored[text(entry.m_key)] = text(entry.m_value);
  status.clear();
}

}  // namespace testsupport
