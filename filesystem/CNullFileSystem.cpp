/*
 * Answers file system calls without touching any storage. Without a stored refusal the calls
 * succeed and find nothing; with one, nearly all of them return a copy of that failure. Outputs
 * that get a value are set before the status, so they hold the same value in both cases. The close
 * calls ignore the refusal.
 */
#include "filesystem/CNullFileSystem.h"

CNullFileSystem::CNullFileSystem()
    : CBaseFileSystem(SFileSystemClass{"CNullFileSystem", fstype_localdisk, kCapabilitiesNullStorage}) {}

// A status that is not a failure is ignored, and the object then behaves like a default one.
CNullFileSystem::CNullFileSystem(const EErrorCode& refusal) : CNullFileSystem() {
  if (refusal.isFailure()) m_refusal = refusal;
}

// Replaces whatever the caller's status held, so earlier notes in it do not survive.
void CNullFileSystem::answer(EErrorCode& status) const {
  if (m_refusal.isFailure())
    status = m_refusal;
  else
    status.clear();
}

// The refusal can be passed on unchecked, since the constructor keeps only a failure. The caller
// gets a newly allocated object.
CBaseFileSystem* CNullFileSystem::clone() {
  CNullFileSystem* copy = new CNullFileSystem(m_refusal);
  copy->setup(m_storageLocation, TString(m_user), TString(m_password));
  return copy;
}

// Each open gives 0, even a refused one. Nothing is recorded, so several open items share that
// number and later calls never look at it.
void CNullFileSystem::openFile(const TString&, bool, bool, bool, bool, int64_t, int32_t& handle, EErrorCode& status) {
  handle = 0;
  answer(status);
}

// Succeeds even with a refusal, so cleaning up after a refused call adds no second failure.
void CNullFileSystem::closeFile(const int32_t&, bool, EErrorCode& status) { status.clear(); }

void CNullFileSystem::seekFile(const int32_t&, int64_t, EErrorCode& status) { answer(status); }

// The end is reported at once, so a loop that reads until the end stops after one call. The data
// text is left as it was, not emptied.
void CNullFileSystem::readFile(const int32_t&, int32_t, TString&, bool& endOfFile, EErrorCode& status) {
  endOfFile = true;
  answer(status);
}

void CNullFileSystem::writeFile(const int32_t&, const TString&, EErrorCode& status) { answer(status); }

void CNullFileSystem::copyFile(const int32_t&, const int32_t&, int32_t, bool& finished, EErrorCode& status) {
  finished = true;
  answer(status);
}

void CNullFileSystem::setStatNode(const int32_t&, const SNode&, EErrorCode& status) { answer(status); }

void CNullFileSystem::openFolder(const TString&, int32_t& handle, EErrorCode& status) {
  handle = 0;
  answer(status);
}

// Names already in the caller's list stay there, as nothing clears it.
void CNullFileSystem::listFolder(const int32_t&, int32_t, list<TString>&, bool& finished, EErrorCode& status) {
  finished = true;
  answer(status);
}

void CNullFileSystem::closeFolder(const int32_t&, EErrorCode& status) { status.clear(); }

void CNullFileSystem::closeHandles(int32_t, EErrorCode& status) { status.clear(); }

// A missing item is a success here unless a refusal is set. Only the type is written; other fields
// of the node keep their old values.
void CNullFileSystem::statNode(const TString&, SNode& node, bool& exists, EErrorCode& status) {
  node.type = node_node;
  exists = false;
  answer(status);
}

// Success leaves no trace: statNode on the same path still reports that nothing exists.
void CNullFileSystem::createFolder(const TString&, bool& alreadyExisted, EErrorCode& status) {
  alreadyExisted = false;
  answer(status);
}

void CNullFileSystem::createLink(const TString&, const TString&, int32_t, EErrorCode& status) { answer(status); }

void CNullFileSystem::statLinkTarget(const TString&, TString&, int32_t&, EErrorCode& status) { answer(status); }

void CNullFileSystem::deleteFile(const TString&, bool, EErrorCode& status) { answer(status); }

void CNullFileSystem::deleteNode(const TString&, bool, EErrorCode& status) { answer(status); }

void CNullFileSystem::renameNode(const TString&, const TString&, EErrorCode& status) { answer(status); }

void CNullFileSystem::getAttr(const TString&, SAttributes&, EErrorCode& status) { answer(status); }

void CNullFileSystem::setAttr(const TString&, const SAttributes&, EErrorCode& status) { answer(status); }

void CNullFileSystem::getMountPoints(const TString&, list<TString>&, list<int32_t>&, EErrorCode& status) {
  answer(status);
}

void CNullFileSystem::statMountPoint(const TString&, map<TString, TString>&, EErrorCode& status) { answer(status); }

void CNullFileSystem::truncateFile(const TString&, int64_t, EErrorCode& status) { answer(status); }

void CNullFileSystem::tmpFolder(const TString&, TString&, EErrorCode& status) { answer(status); }

// The flag is false even when the status is a success, so callers have to test both.
void CNullFileSystem::ready(const TString&, bool& ready, EErrorCode& status) {
  ready = false;
  answer(status);
}

void CNullFileSystem::prepareThread(EErrorCode& status) { answer(status); }

void CNullFileSystem::flushFolder(const TString&, EErrorCode& status) { answer(status); }
