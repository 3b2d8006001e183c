/*
 * Passes calls on to the file system behind m_pInner, as a base for test classes that override
 * just the operations they want to change. Each method except capabilities calls the method of the
 * same name on m_pInner exactly once, with its arguments unchanged. Results, handles and status
 * come straight from that call, and nothing is translated, cached or retried here. Three settings
 * (setup, setFeedback, keepNewItemsPrivate) are also given to the CBaseFileSystem part of this
 * object, so that both objects hold them. m_pInner must point to a live file system before the
 * first call, as no method checks it.
 */
#include "tests/support/CForwardingFileSystem.h"

namespace testsupport {

// Builds the status by value, so each caller gets a copy of its own to keep or change. The network
// flag is set separately, after setFailure has filled in the message.
EErrorCode networkFailure(const char* message) {
  EErrorCode status;
  status.setFailure(message);
  status.m_bNetwork = true;
  return status;
}

// The base part is set up as well as the inner object, so that code inherited from CBaseFileSystem
// works with the same location and user as the file system doing the work.
void CForwardingFileSystem::setup(const CStorageLocation& location, const TString& user, const TString& password) {
  CBaseFileSystem::setup(location, user, password);
  m_pInner->setup(location, user, password);
}
// Answers the inner type, so callers that decide by type treat the wrapper like the file system it
// wraps.
int32_t CForwardingFileSystem::type() { return m_pInner->type(); }
// Both objects need the feedback: the inner one does the work, while inherited code of this object
// would look at its own. Setting one alone would leave the other with an earlier object.
void CForwardingFileSystem::setFeedback(COperationFeedback* feedback) {
  CBaseFileSystem::setFeedback(feedback);
  m_pInner->setFeedback(feedback);
}
// Once m_bcapabilities is set, the stored word replaces the inner one completely; the two are not
// combined. Without it the inner object is asked on each call, so a change there shows at once.
uint32_t CForwardingFileSystem::capabilities() {
  return m_bcapabilities ? m_capabilities.load() : m_pInner->capabilities();
}
void CForwardingFileSystem::setTested() { m_pInner->setTested(); }
void CForwardingFileSystem::setProbing(bool probing) { m_pInner->setProbing(probing); }
void CForwardingFileSystem::clearCache() { m_pInner->clearCache(); }
// Runs on the calling thread, as destroyThread does, so whatever the inner file system prepares
// per thread belongs to the thread that called the wrapper.
void CForwardingFileSystem::prepareThread(EErrorCode& status) { m_pInner->prepareThread(status); }
void CForwardingFileSystem::destroyThread(EErrorCode& status) { m_pInner->destroyThread(status); }
void CForwardingFileSystem::destroy(EErrorCode& status) { m_pInner->destroy(status); }
// Both parts are told, so that neither goes on creating items under the earlier setting.
void CForwardingFileSystem::keepNewItemsPrivate() {
  CBaseFileSystem::keepNewItemsPrivate();
  m_pInner->keepNewItemsPrivate();
}

// The copy is one of the inner file system, without a wrapper around it. Calls on it therefore
// pass by the overrides of a derived class: a CFaultFileSystem neither records them nor makes them
// fail, unless the derived class overrides clone too.
CBaseFileSystem* CForwardingFileSystem::clone() { return m_pInner->clone(); }

// The handle is the inner file system's own number; no table is kept here. It is valid for the
// other handle calls of this object because they go to the same m_pInner.
void CForwardingFileSystem::openFile(const TString& path, bool read, bool overwrite, bool resume, bool forced,
                                     int64_t offset, int32_t& handle, EErrorCode& status) {
  m_pInner->openFile(path, read, overwrite, resume, forced, offset, handle, status);
}
// The sync choice must reach the inner object unchanged, as it decides whether the close also
// flushes. A derived class that tracks handles has to override this together with openFile.
void CForwardingFileSystem::closeFile(const int32_t& handle, bool sync, EErrorCode& status) {
  m_pInner->closeFile(handle, sync, status);
}
void CForwardingFileSystem::flushFolder(const TString& path, EErrorCode& status) {
  m_pInner->flushFolder(path, status);
}
void CForwardingFileSystem::seekFile(const int32_t& handle, int64_t position, EErrorCode& status) {
  m_pInner->seekFile(handle, position, status);
}
void CForwardingFileSystem::readFile(const int32_t& handle, int32_t size, TString& data, bool& endOfFile,
                                     EErrorCode& status) {
  m_pInner->readFile(handle, size, data, endOfFile, status);
}
void CForwardingFileSystem::writeFile(const int32_t& handle, const TString& data, EErrorCode& status) {
  m_pInner->writeFile(handle, data, status);
}
// Both handles must come from this object or its inner one. The data moves inside the inner file
// system, so overrides of readFile and writeFile in a derived class do not see it.
void CForwardingFileSystem::copyFile(const int32_t& source, const int32_t& target, int32_t blockSize,
                                     bool& finished, EErrorCode& status) {
  m_pInner->copyFile(source, target, blockSize, finished, status);
}
void CForwardingFileSystem::setStatNode(const int32_t& handle, const SNode& node, EErrorCode& status) {
  m_pInner->setStatNode(handle, node, status);
}
// Folder handles work like file handles: the inner number is passed back and is then used for
// listFolder, leftOutOfListing and closeFolder.
void CForwardingFileSystem::openFolder(const TString& path, int32_t& handle, EErrorCode& status) {
  m_pInner->openFolder(path, handle, status);
}
// One call gives one portion of the names; finished comes from the inner object, and the caller
// repeats the call until it is set. There is no loop here, so a derived class sees each portion as
// a call of its own.
void CForwardingFileSystem::listFolder(const int32_t& handle, int32_t requestSize, list<TString>& names,
                                       bool& finished, EErrorCode& status) {
  m_pInner->listFolder(handle, requestSize, names, finished, status);
}
void CForwardingFileSystem::leftOutOfListing(const int32_t& handle, list<TString>& names, EErrorCode& status) {
  m_pInner->leftOutOfListing(handle, names, status);
}
void CForwardingFileSystem::closeFolder(const int32_t& handle, EErrorCode& status) {
  m_pInner->closeFolder(handle, status);
}
void CForwardingFileSystem::reservedOperation(const TString& path, int64_t value, EErrorCode& status) {
  m_pInner->reservedOperation(path, value, status);
}
// Closes through the inner object directly and not through closeFile, so a derived class that
// keeps its own record of open handles gets no closeFile call for these.
void CForwardingFileSystem::closeHandles(int32_t thread, EErrorCode& status) {
  m_pInner->closeHandles(thread, status);
}

// This and statNode go to the inner object separately, and neither calls the other here. A derived
// class that changes what a stat reports must override both, as CFixedTreeFileSystem does, or the
// answers would differ by the call used.
void CForwardingFileSystem::statNodeForced(const TString& path, SNode& node, bool& exists, bool forced,
                                           EErrorCode& status) {
  m_pInner->statNodeForced(path, node, exists, forced, status);
}
void CForwardingFileSystem::statNode(const TString& path, SNode& node, bool& exists, EErrorCode& status) {
  m_pInner->statNode(path, node, exists, status);
}
void CForwardingFileSystem::createFolder(const TString& path, bool& alreadyExisted, EErrorCode& status) {
  m_pInner->createFolder(path, alreadyExisted, status);
}
void CForwardingFileSystem::createLink(const TString& path, const TString& target, int32_t options,
                                       EErrorCode& status) {
  m_pInner->createLink(path, target, options, status);
}
void CForwardingFileSystem::statLinkTarget(const TString& path, TString& target, int32_t& options,
                                           EErrorCode& status) {
  m_pInner->statLinkTarget(path, target, options, status);
}
void CForwardingFileSystem::deleteFile(const TString& path, bool mustExist, EErrorCode& status) {
  m_pInner->deleteFile(path, mustExist, status);
}
void CForwardingFileSystem::deleteNode(const TString& path, bool mustExist, EErrorCode& status) {
  m_pInner->deleteNode(path, mustExist, status);
}
// A copy is a single inner call and is not split into openFile, readFile and writeFile, so a
// derived class that watches changes has to override it as well.
void CForwardingFileSystem::copyNode(const TString& source, const TString& target, EErrorCode& status) {
  m_pInner->copyNode(source, target, status);
}
void CForwardingFileSystem::renameNode(const TString& source, const TString& target, EErrorCode& status) {
  m_pInner->renameNode(source, target, status);
}
void CForwardingFileSystem::getAttr(const TString& path, SAttributes& attributes, EErrorCode& status) {
  m_pInner->getAttr(path, attributes, status);
}
void CForwardingFileSystem::setAttr(const TString& path, const SAttributes& attributes, EErrorCode& status) {
  m_pInner->setAttr(path, attributes, status);
}

// Mount points come back as paths of the inner file system. A derived class that shows other paths
// has to replace the answer, as CFixedTreeFileSystem does.
void CForwardingFileSystem::getMountPoints(const TString& root, list<TString>& mountPoints, list<int32_t>& devices,
                                           EErrorCode& status) {
  m_pInner->getMountPoints(root, mountPoints, devices, status);
}
void CForwardingFileSystem::statMountPoint(const TString& path, map<TString, TString>& attributes,
                                           EErrorCode& status) {
  m_pInner->statMountPoint(path, attributes, status);
}
void CForwardingFileSystem::truncateFile(const TString& path, int64_t size, EErrorCode& status) {
  m_pInner->truncateFile(path, size, status);
}
// Both the template and the folder returned are paths of the inner file system.
void CForwardingFileSystem::tmpFolder(const TString& templatePath, TString& folder, EErrorCode& status) {
  m_pInner->tmpFolder(templatePath, folder, status);
}
void CForwardingFileSystem::ready(const TString& path, bool& ready, EErrorCode& status) {
  m_pInner->ready(path, ready, status);
}

// From here on the calls serve particular platforms or storages. They are passed on as well, so
// that the inner file system and not the wrapper decides whether it supports them and what status
// it gives.
void CForwardingFileSystem::makeBootable(const TString& volume, const TString& sourceRoot, EErrorCode& status) {
  m_pInner->makeBootable(volume, sourceRoot, status);
}
void CForwardingFileSystem::respectOwnership(const TString& volume, EErrorCode& status) {
  m_pInner->respectOwnership(volume, status);
}
void CForwardingFileSystem::listRegions(list<TString>& regions, EErrorCode& status) {
  m_pInner->listRegions(regions, status);
}
void CForwardingFileSystem::oauth2(TString& first, TString& second, EErrorCode& status) {
  m_pInner->oauth2(first, second, status);
}
void CForwardingFileSystem::oauth2Request(TString& consentAddress, EErrorCode& status) {
  m_pInner->oauth2Request(consentAddress, status);
}
void CForwardingFileSystem::impersonate(const TString& path, const TString& b, const TString& c, const TString& d,
                                        int64_t e, EErrorCode& status) {
  m_pInner->impersonate(path, b, c, d, e, status);
}
void CForwardingFileSystem::activePerson(const TString& person, EErrorCode& status) {
  m_pInner->activePerson(person, status);
}
void CForwardingFileSystem::getSimpleAttr(const TString& path, map<TString, TString>& attributes,
                                          EErrorCode& status) {
  m_pInner->getSimpleAttr(path, attributes, status);
}
void CForwardingFileSystem::listStreams(const TString& path, list<TString>& streams, EErrorCode& status) {
  m_pInner->listStreams(path, streams, status);
}
void CForwardingFileSystem::getAcl(const TString& path, TString& a, TString& b, TString& c, EErrorCode& status) {
  m_pInner->getAcl(path, a, b, c, status);
}
void CForwardingFileSystem::nextUsn(const TString& path, int64_t& a, int64_t& b, EErrorCode& status) {
  m_pInner->nextUsn(path, a, b, status);
}
// The caller carries the position from one query to the next through next; nothing about it is
// remembered here.
void CForwardingFileSystem::queryUsn(const TString& path, bool b, int64_t c, int64_t d, list<SUsnRecord>& records,
                                     int64_t& next, EErrorCode& status) {
  m_pInner->queryUsn(path, b, c, d, records, next, status);
}
void CForwardingFileSystem::fileId(const TString& path, SFileId& id, EErrorCode& status) {
  m_pInner->fileId(path, id, status);
}

}  // namespace testsupport
