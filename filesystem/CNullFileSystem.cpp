#include "filesystem/CNullFileSystem.h"

CNullFileSystem::CNullFileSystem()
    : CBaseFileSystem(SFileSystemClass{"CNullFileSystem", fstype_localdisk, kCapabilitiesNullStorage}) {}

CBaseFileSystem* CNullFileSystem::clone() {
  CNullFileSystem* copy = new CNullFileSystem;
  copy->setup(m_storageLocation, TString(m_user), TString(m_password));
  return copy;
}

void CNullFileSystem::openFile(const TString&, bool, bool, bool, bool, int64_t, int32_t& handle, EErrorCode& status) {
  handle = 0;
  status.clear();
}

void CNullFileSystem::closeFile(const int32_t&, bool, EErrorCode& status) { status.clear(); }

void CNullFileSystem::seekFile(const int32_t&, int64_t, EErrorCode& status) { status.clear(); }

void CNullFileSystem::readFile(const int32_t&, int32_t, TString&, bool& endOfFile, EErrorCode& status) {
  endOfFile = true;
  status.clear();
}

void CNullFileSystem::writeFile(const int32_t&, const TString&, EErrorCode& status) { status.clear(); }

void CNullFileSystem::copyFile(const int32_t&, const int32_t&, int32_t, bool& finished, EErrorCode& status) {
  finished = true;
  status.clear();
}

void CNullFileSystem::setStatNode(const int32_t&, const SNode&, EErrorCode& status) { status.clear(); }

void CNullFileSystem::openFolder(const TString&, int32_t& handle, EErrorCode& status) {
  handle = 0;
  status.clear();
}

void CNullFileSystem::listFolder(const int32_t&, int32_t, list<TString>&, bool& finished, EErrorCode& status) {
  finished = true;
  status.clear();
}

void CNullFileSystem::closeFolder(const int32_t&, EErrorCode& status) { status.clear(); }

void CNullFileSystem::closeHandles(int32_t, EErrorCode& status) { status.clear(); }

void CNullFileSystem::statNode(const TString&, SNode& node, bool& exists, EErrorCode& status) {
  node.type = node_node;
  exists = false;
  status.clear();
}

void CNullFileSystem::createFolder(const TString&, bool& alreadyExisted, EErrorCode& status) {
  alreadyExisted = false;
  status.clear();
}

void CNullFileSystem::createLink(const TString&, const TString&, int32_t, EErrorCode& status) { status.clear(); }

void CNullFileSystem::statLinkTarget(const TString&, TString&, int32_t&, EErrorCode& status) { status.clear(); }

void CNullFileSystem::deleteFile(const TString&, bool, EErrorCode& status) { status.clear(); }

void CNullFileSystem::deleteNode(const TString&, bool, EErrorCode& status) { status.clear(); }

void CNullFileSystem::renameNode(const TString&, const TString&, EErrorCode& status) { status.clear(); }

void CNullFileSystem::getAttr(const TString&, SAttributes&, EErrorCode& status) { status.clear(); }

void CNullFileSystem::setAttr(const TString&, const SAttributes&, EErrorCode& status) { status.clear(); }

void CNullFileSystem::getMountPoints(const TString&, list<TString>&, list<int32_t>&, EErrorCode& status) {
  status.clear();
}

void CNullFileSystem::statMountPoint(const TString&, map<TString, TString>&, EErrorCode& status) { status.clear(); }

void CNullFileSystem::truncateFile(const TString&, int64_t, EErrorCode& status) { status.clear(); }

void CNullFileSystem::tmpFolder(const TString&, TString&, EErrorCode& status) { status.clear(); }

void CNullFileSystem::ready(const TString&, bool& ready, EErrorCode& status) {
  ready = false;
  status.clear();
}
