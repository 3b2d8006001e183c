/*
 * Supplies the answers a storage class inherits for operations it does not override. They are of
 * three kinds: a refusal, plain success for hooks with nothing to do, or a call built on other
 * virtual operations, as when listFolderStat combines listFolder, statNode and getAttr. Refusals
 * of the basic storage operations go through refuseOperation, which words them from the class
 * description given at construction; rarer operations use refuse with fixed texts. isRefusal
 * judges a failure by the ending of its message, so those endings must stay as they are.
 */
#include "filesystem/CBaseFileSystem.h"

#include <stdlib.h>
#include <string.h>

#include "foundation/pathutil.h"

namespace {

// Mask for the number parsed from "attr_stflags"; only listFolderStat tests it.
constexpr uint32_t kHiddenFlag = 0x8000;

// Takes a finished text and ignores m_class.wording, so these refusals read the same whichever
// wording the class chose.
void refuse(EErrorCode& status, const char* message) { status.setFailure(message); }

}  // namespace

CBaseFileSystem::CBaseFileSystem() { m_reconnect.reset(); }

CBaseFileSystem::CBaseFileSystem(const SFileSystemClass& description) : m_class(description) { m_reconnect.reset(); }

CBaseFileSystem::~CBaseFileSystem() = default;

// m_location and m_storageLocation describe the same place and must change together. The
// private-items and kept-logins flags survive a repeated call, just as the feedback does.
void CBaseFileSystem::setup(const CStorageLocation& location, const TString& user, const TString& password) {
  m_storageLocation = location;
  m_location = location.text();
  m_user = user;
  m_password = password;
  m_reconnect.reset();
}

void CBaseFileSystem::setFeedback(COperationFeedback* feedback) { m_pFeedback = feedback; }

void CBaseFileSystem::keepNewItemsPrivate() { m_bnewItemsPrivate = true; }

int32_t CBaseFileSystem::type() { return m_class.type; }

uint32_t CBaseFileSystem::capabilities() { return m_class.capabilities; }

void CBaseFileSystem::setTested() {}

void CBaseFileSystem::prepareThread(EErrorCode& status) { status.clear(); }
void CBaseFileSystem::destroyThread(EErrorCode& status) { status.clear(); }

void CBaseFileSystem::destroy(EErrorCode& status) { status.clear(); }

// Compares only the end of the message, so a "cannot ..., " prefix added by a caller does not hide
// a refusal. Success is ruled out first, because a successful status may still carry a note.
bool CBaseFileSystem::isRefusal(const EErrorCode& status) {
  if (!status.isFailure()) return false;
  const TString& message = status.m_message;
  for (const char* ending : {"operation not supported", "operation is not supported"}) {
    const int32_t length = static_cast<int32_t>(strlen(ending));
    // The length test keeps the pointer from landing before the start of a short message. For
    // "CWebdavFileSystem::seekFile operation not supported", 51 characters long, the 23-character
    // ending is compared from offset 28 and matches. The two endings need separate tests, as
    // neither is a suffix of the other.
    if (message.length() >= length && strcmp(message.c_str() + message.length() - length, ending) == 0) return true;
  }
  return false;
}

// The operation name appears only in the prefixed and named forms; plain and text drop it. A class
// choosing text or prefixed must also supply m_class.refusal, whose default is null. The last
// branch serves the named wording and would also catch a newly added enum value.
void CBaseFileSystem::refuseOperation(const char* operation, EErrorCode& status) const {
  if (m_class.wording == ERefusalWording::plain) {
    status.setFailure("operation is not supported");
  } else if (m_class.wording == ERefusalWording::text) {
    status.setFailure(m_class.refusal);
  } else if (m_class.wording == ERefusalWording::prefixed) {
    // No separator is inserted, so the refusal text must bring its own trailing space or
    // punctuation.
    status.setFailuref("%s%s", m_class.refusal, operation);
  } else {
    status.setFailuref("%s::%s operation not supported", m_class.name, operation);
  }
}

// ---- refusals of the storage operations a class leaves out --------------------------------------

void CBaseFileSystem::openFile(const TString&, bool, bool, bool, bool, int64_t, int32_t& handle, EErrorCode& status) {
  handle = -1;
  refuseOperation("openFile", status);
}

void CBaseFileSystem::closeFile(const int32_t&, bool, EErrorCode& status) { refuseOperation("closeFile", status); }

// Not a refusal: a storage without a folder flush of its own has stored what its server acknowledged.
void CBaseFileSystem::flushFolder(const TString&, EErrorCode& status) { status.clear(); }

void CBaseFileSystem::seekFile(const int32_t&, int64_t, EErrorCode& status) { refuseOperation("seekFile", status); }

void CBaseFileSystem::readFile(const int32_t&, int32_t, TString&, bool& endOfFile, EErrorCode& status) {
  endOfFile = true;
  refuseOperation("readFile", status);
}

void CBaseFileSystem::writeFile(const int32_t&, const TString&, EErrorCode& status) {
  refuseOperation("writeFile", status);
}

void CBaseFileSystem::copyFile(const int32_t&, const int32_t&, int32_t, bool& finished, EErrorCode& status) {
  finished = true;
  refuseOperation("copyFile", status);
}

void CBaseFileSystem::setStatNode(const int32_t&, const SNode&, EErrorCode& status) {
  refuseOperation("setStatNode", status);
}

void CBaseFileSystem::openFolder(const TString&, int32_t& handle, EErrorCode& status) {
  handle = -1;
  refuseOperation("openFolder", status);
}

void CBaseFileSystem::listFolder(const int32_t&, int32_t, list<TString>&, bool& finished, EErrorCode& status) {
  // listFolderStat passes this flag straight on, so a caller looping over detailed listings of a
  // class without listFolder stops as well.
  finished = true;
  refuseOperation("listFolder", status);
}

void CBaseFileSystem::closeFolder(const int32_t&, EErrorCode& status) { refuseOperation("closeFolder", status); }

void CBaseFileSystem::leftOutOfListing(const int32_t&, list<TString>& names, EErrorCode& status) {
  names.removeAll();
  status.clear();
}

// Refuses, whereas destroyThread and destroy report success by default. A class that sweeps up its
// open handles through this call has to override it.
void CBaseFileSystem::closeHandles(int32_t, EErrorCode& status) { refuseOperation("closeHandles", status); }

void CBaseFileSystem::statNode(const TString&, SNode& node, bool& exists, EErrorCode& status) {
  // Only the type is set here; the other fields of the record keep whatever the caller had in
  // them.
  node.type = node_node;
  exists = false;
  refuseOperation("statNode", status);
}

// The call is virtual, so a class that overrides only statNode gets its own lookup here, with the
// rights argument left untouched.
void CBaseFileSystem::statNodeRights(const TString& path, SNode& node, bool& exists, SAttributes&,
                                     EErrorCode& status) {
  statNode(path, node, exists, status);
}

void CBaseFileSystem::createFolder(const TString&, bool& alreadyExisted, EErrorCode& status) {
  alreadyExisted = false;
  refuseOperation("createFolder", status);
}

void CBaseFileSystem::createLink(const TString&, const TString&, int32_t, EErrorCode& status) {
  refuseOperation("createLink", status);
}

void CBaseFileSystem::statLinkTarget(const TString&, TString&, int32_t&, EErrorCode& status) {
  refuseOperation("statLinkTarget", status);
}

void CBaseFileSystem::deleteFile(const TString&, bool, EErrorCode& status) { refuseOperation("deleteFile", status); }

void CBaseFileSystem::deleteNode(const TString&, bool, EErrorCode& status) { refuseOperation("deleteNode", status); }

void CBaseFileSystem::renameNode(const TString&, const TString&, EErrorCode& status) {
  refuseOperation("renameNode", status);
}

void CBaseFileSystem::getAttr(const TString&, SAttributes&, EErrorCode& status) { refuseOperation("getAttr", status); }

// Forwards to the object's own getAttr. If a class offers neither, the refusal therefore names
// "getAttr", not "getRights".
void CBaseFileSystem::getRights(const TString& path, SAttributes& attributes, EErrorCode& status) {
  getAttr(path, attributes, status);
}

void CBaseFileSystem::setAttr(const TString&, const SAttributes&, EErrorCode& status) {
  refuseOperation("setAttr", status);
}

void CBaseFileSystem::getMountPoints(const TString&, list<TString>&, list<int32_t>&, EErrorCode& status) {
  refuseOperation("getMountPoints", status);
}

void CBaseFileSystem::statMountPoint(const TString&, map<TString, TString>&, EErrorCode& status) {
  refuseOperation("statMountPoint", status);
}

void CBaseFileSystem::truncateFile(const TString&, int64_t, EErrorCode& status) {
  refuseOperation("truncateFile", status);
}

void CBaseFileSystem::tmpFolder(const TString&, TString&, EErrorCode& status) { refuseOperation("tmpFolder", status); }

// Inside the body, ready means the out argument, which hides the method of the same name.
void CBaseFileSystem::ready(const TString&, bool& ready, EErrorCode& status) {
  ready = false;
  refuseOperation("ready", status);
}

// ---- defaults ---------------------------------------------------------------------------------

void CBaseFileSystem::setProbing(bool) {}

void CBaseFileSystem::clearCache() {}

// Fetches one batch of names, then looks up each one separately, so a batch costs one listing plus
// a statNode per name and possibly a getAttr. The finished flag comes from listFolder before the
// lookups run: after a failing statNode it may already be true although items is incomplete, so
// check the status before relying on it.
void CBaseFileSystem::listFolderStat(const int32_t& handle, const TString& folderPath, int32_t requestSize,
                                     list<SNameNode>& items, bool& finished, EErrorCode& status) {
  items.removeAll();
  list<TString> names;
  listFolder(handle, requestSize, names, finished, status);
  if (status.isFailure()) return;

  // The root folder is joined as an empty base, so appendPath does not start from a path that
  // already ends in a slash.
  const TString base = folderPath == "/" ? TString() : folderPath;
  for (const TString& name : names) {
    SNode node;
    bool exists = false;
    const TString path = appendPath(base, name);
    statNode(path, node, exists, status);
    if (status.isFailure()) return;
    // The type decides here, not exists: an entry that vanished after the listing is kept, while a
    // pipe, socket or device is dropped.
    if (node.type == node_notanode) continue;

    bool hidden = false;
    // A dot name is settled without a getAttr call, which saves a request per entry. The length
    // test means ".a" is hidden but a lone "." is not.
    if (name.length() >= 2 && name[0] == '.') {
      hidden = true;
    } else if (!(capabilities() & fs_noflags)) {
      SAttributes attributes;
      // A separate status keeps a failed attribute read out of the caller's result; the entry is
      // then simply listed as not hidden.
      EErrorCode attrStatus;
      getAttr(path, attributes, attrStatus);
      if (attrStatus.isSuccess()) {
        // The value is decimal text: "32768" parses to 0x8000 and marks the entry hidden, while
        // "2" leaves it visible. A missing key also leaves it visible.
        if (const TString* flags = attributes.attributes.lookup("attr_stflags"))
          hidden = (static_cast<uint32_t>(atoi(flags->c_str())) & kHiddenFlag) != 0;
      }
    }
    // The element is appended first and filled through the reference. This happens only after the
    // lookups, so a failure above never leaves a half-filled item in the list.
    SNameNode& item = items.addTail()->m_element;
    item.name = name;
    item.node = node;
    item.hidden = hidden;
  }
  // Drops notes that a successful listFolder or statNode may have left, so success is reported
  // without them.
  status.clear();
}

void CBaseFileSystem::reservedOperation(const TString&, int64_t, EErrorCode& status) { status.clear(); }

// Discards the forcing flag and goes to the object's own statNode, so a class that can act on the
// flag must override this method too.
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

// As with the other fixed-text refusals here, the out arguments are not written; the list keeps
// what the caller passed in.
void CBaseFileSystem::listRegions(list<TString>&, EErrorCode& status) {
  refuse(status, "cannot list regions, operation is not supported");
}

void CBaseFileSystem::oauth2(TString&, TString&, EErrorCode& status) {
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

// Both numbers stay as the caller set them, so they mean nothing unless the status reports
// success.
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

// Success here does not mean the owner was changed. A caller has to test handled as well as the
// status, or the tree would silently keep its old owner.
void CBaseFileSystem::setOwnerTree(const TString&, int32_t, int32_t, bool& handled, EErrorCode& status) {
  handled = false;
  status.clear();
}
