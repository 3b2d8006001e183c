#include "filesystem/CBaseFileSystem.h"

#include <stdlib.h>

#include "foundation/pathutil.h"

namespace {

constexpr uint32_t kHiddenFlag = 0x8000;

void refuse(EErrorCode& status, const char* message) { status.setFailure(message); }

}  // namespace

CBaseFileSystem::CBaseFileSystem() { m_reconnect.reset(); }

CBaseFileSystem::~CBaseFileSystem() = default;

void CBaseFileSystem::setup(const TString& location, const TString& user, const TString& password) {
  m_location = location;
  m_user = user;
  m_password = password;
  m_reconnect.reset();
}

void CBaseFileSystem::setFeedback(COperationFeedback* feedback) { m_pFeedback = feedback; }

uint32_t CBaseFileSystem::capabilities() { return 0; }

void CBaseFileSystem::setProbing(bool) {}

void CBaseFileSystem::clearCache() {}

void CBaseFileSystem::listFolderStat(const int32_t& handle, const TString& folderPath, int32_t requestSize,
                                     list<SNameNode>& items, bool& finished, EErrorCode& status) {
  items.removeAll();
  list<TString> names;
  listFolder(handle, requestSize, names, finished, status);
  if (status.isFailure()) return;

  const TString base = folderPath == "/" ? TString() : folderPath;
  for (const TString& name : names) {
    SNode node;
    bool exists = false;
    const TString path = appendPath(base, name);
    statNode(path, node, exists, status);
    if (status.isFailure()) return;
    if (node.type == node_notanode) continue;

    bool hidden = false;
    if (name.length() >= 2 && name[0] == '.') {
      hidden = true;
    } else if (!(capabilities() & fs_noflags)) {
      SAttributes attributes;
      EErrorCode attrStatus;
      getAttr(path, attributes, attrStatus);
      if (attrStatus.isSuccess()) {
        if (const TString* flags = attributes.attributes.lookup("attr_stflags"))
          hidden = (static_cast<uint32_t>(atoi(flags->c_str())) & kHiddenFlag) != 0;
      }
    }
    SNameNode& item = items.addTail()->m_element;
    item.name = name;
    item.node = node;
    item.hidden = hidden;
  }
  status.clear();
}

void CBaseFileSystem::reservedOperation(const TString&, int64_t, EErrorCode& status) { status.clear(); }

void CBaseFileSystem::statNodeForced(const TString& path, SNode& node, bool& exists, bool, EErrorCode& status) {
  statNode(path, node, exists, status);
}

void CBaseFileSystem::copyNode(const TString&, const TString&, EErrorCode& status) {
  refuse(status, "copy file is not supported");
}

void CBaseFileSystem::makeBootable(const TString&, const TString&, EErrorCode& status) {
  refuse(status, "cannot make volume bootable, operation is not supported");
}

void CBaseFileSystem::respectOwnership(const TString&, EErrorCode& status) {
  refuse(status, "cannot make volume respect ownership, operation is not supported");
}

void CBaseFileSystem::listRegions(list<TString>&, EErrorCode& status) {
  refuse(status, "cannot list regions, operation is not supported");
}

void CBaseFileSystem::oauth2(const TString&, const TString&, EErrorCode& status) {
  refuse(status, "oauth2, operation is not supported");
}

void CBaseFileSystem::oauth2Request(TString&, EErrorCode& status) {
  refuse(status, "oauth2Request, operation is not supported");
}

void CBaseFileSystem::impersonate(const TString&, const TString&, const TString&, const TString&, int64_t,
                                  EErrorCode& status) {
  refuse(status, "impersonate, operation is not supported");
}

void CBaseFileSystem::activePerson(const TString&, EErrorCode& status) {
  refuse(status, "activePerson, operation is not supported");
}

void CBaseFileSystem::getSimpleAttr(const TString&, map<TString, TString>&, EErrorCode& status) {
  refuse(status, "getSimpleAttr, operation is not supported");
}

void CBaseFileSystem::listStreams(const TString&, list<TString>&, EErrorCode& status) {
  refuse(status, "listStreams, operation is not supported");
}

void CBaseFileSystem::getAcl(const TString&, TString&, TString&, TString&, EErrorCode& status) {
  refuse(status, "getAcl, operation is not supported");
}

void CBaseFileSystem::nextUsn(const TString&, int64_t&, int64_t&, EErrorCode& status) {
  refuse(status, "next usn, operation is not supported");
}

void CBaseFileSystem::queryUsn(const TString&, bool, int64_t, int64_t, list<SUsnRecord>&, int64_t&,
                               EErrorCode& status) {
  refuse(status, "query usn, operation is not supported");
}

void CBaseFileSystem::fileId(const TString&, SFileId&, EErrorCode& status) {
  refuse(status, "file id, operation is not supported");
}

void CBaseFileSystem::setOwnerTree(const TString&, int32_t, int32_t, bool& handled, EErrorCode& status) {
  handled = false;
  status.clear();
}
