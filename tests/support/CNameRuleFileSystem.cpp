#include "tests/support/CNameRuleFileSystem.h"

#include <string>

namespace testsupport {

bool CNameRuleFileSystem::admit(const TString& path, TString& named, EErrorCode& status) {
  std::string text(path.data(), path.length());
  std::string name = text.substr(text.rfind('/') + 1);
  bool refused = false;
  if ((m_rules & rule_windows) && name.find_first_of("<>\\:|?*") != std::string::npos) refused = true;
  if ((m_rules & rule_spaceEdges) && !name.empty() && (name.front() == ' ' || name.back() == ' ')) refused = true;
  if ((m_rules & rule_crlf) && name.find_first_of("\r\n") != std::string::npos) refused = true;
  if ((m_rules & rule_longPaths) && text.size() > 300) refused = true;
  if (refused) {
    status.setFailure("name is not accepted by the storage");
    return false;
  }
  named = mapped(path);
  return true;
}

TString CNameRuleFileSystem::mapped(const TString& path) {
  if ((m_rules & rule_trailingDot) && path.endsWith(".") && !path.endsWith("/."))
    return TString::fromBytes(path.data(), path.length() - 1);
  return path;
}

void CNameRuleFileSystem::deleteFile(const TString& path, bool mustExist, EErrorCode& status) {
  CCapabilityMaskFileSystem::deleteFile(mapped(path), mustExist, status);
}

void CNameRuleFileSystem::deleteNode(const TString& path, bool mustExist, EErrorCode& status) {
  if ((m_rules & rule_crlfKept) && (path.find("\r") >= 0 || path.find("\n") >= 0)) {
    // Not found: no failure unless the item must exist.
    if (mustExist) status.setFailuref("cannot delete %s, no such item", path.c_str());
    return;
  }
  CCapabilityMaskFileSystem::deleteNode(mapped(path), mustExist, status);
}

void CNameRuleFileSystem::setProbing(bool probing) {
  {
    std::lock_guard<std::mutex> guard(m_lock);
    m_probing.push_back(probing);
  }
  CCapabilityMaskFileSystem::setProbing(probing);
}

void CNameRuleFileSystem::createFolder(const TString& path, bool& alreadyExisted, EErrorCode& status) {
  TString named;
  if (!admit(path, named, status)) return;
  CCapabilityMaskFileSystem::createFolder(named, alreadyExisted, status);
}

void CNameRuleFileSystem::createLink(const TString& path, const TString& target, int32_t options,
                                     EErrorCode& status) {
  TString named;
  if (!admit(path, named, status)) return;
  CCapabilityMaskFileSystem::createLink(named, target, options, status);
}

void CNameRuleFileSystem::renameNode(const TString& source, const TString& target, EErrorCode& status) {
  TString named;
  if (!admit(target, named, status)) return;
  CCapabilityMaskFileSystem::renameNode(source, named, status);
}

void CNameRuleFileSystem::openFile(const TString& path, bool read, bool overwrite, bool resume, bool forced,
                                   int64_t offset, int32_t& handle, EErrorCode& status) {
  TString named = path;
  if (!read && !admit(path, named, status)) return;
  CCapabilityMaskFileSystem::openFile(named, read, overwrite, resume, forced, offset, handle, status);
}

void CNameRuleFileSystem::statLinkTarget(const TString& path, TString& target, int32_t& options,
                                         EErrorCode& status) {
  CCapabilityMaskFileSystem::statLinkTarget(path, target, options, status);
  if (status.isSuccess() && (m_rules & rule_linkSlash) && target.endsWith("/"))
    target = TString::fromBytes(target.data(), target.length() - 1);
}

}  // namespace testsupport
