/*
 * Maps paths of the view to paths under m_root, hands the call to CForwardingFileSystem and then
 * overwrites the facts that would differ between machines. The stat calls run pin() on the node
 * they get back, and getAttr rebuilds its attribute map; getMountPoints answers by itself without
 * asking the inner file system. Calls that take a handle are inherited untranslated, because a
 * handle from openFile or openFolder already belongs to the inner file system. m_root is constant,
 * so the methods here change no state of their own.
 */
#include "tests/support/CFixedTreeFileSystem.h"

#include <cstdlib>

namespace testsupport {

namespace {

// Compares whole path components: for the folder "/tmp", "/tmp/a" matches because its character 4
// is a slash, while "/tmpfile" does not. The size test comes first so that path[folder.size()] is
// a character of the path.
bool below(const std::string& path, const std::string& folder) {
  return path == folder || (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
                            path[folder.size()] == '/');
}

// Both stat overrides call this only after success and for an existing item, since otherwise node
// describes nothing. A file's size stays, as it follows from the content; a folder's size depends
// on the file system that stores it.
void pin(SNode& node) {
  node.device = CFixedTreeFileSystem::kDevice;
  if (node.type == node_folder) node.size = 0;
}

}  // namespace

// With m_root "/data/t", both "/a" and "a" give "/data/t/a", and "/tmp/x" stays "/tmp/x". The
// empty path and "/" are taken apart from the join so that the root comes out without a trailing
// slash.
TString CFixedTreeFileSystem::real(const TString& path) {
  const std::string text = path.c_str();
  if (below(text, "/tmp")) return path;
  if (text.empty() || text == "/") return TString(m_root.c_str());
  return TString((m_root + (text[0] == '/' ? "" : "/") + text).c_str());
}

void CFixedTreeFileSystem::openFile(const TString& path, bool read, bool overwrite, bool resume, bool forced,
                                    int64_t offset, int32_t& handle, EErrorCode& status) {
  CForwardingFileSystem::openFile(real(path), read, overwrite, resume, forced, offset, handle, status);
}
void CFixedTreeFileSystem::openFolder(const TString& path, int32_t& handle, EErrorCode& status) {
  CForwardingFileSystem::openFolder(real(path), handle, status);
}
void CFixedTreeFileSystem::statNodeForced(const TString& path, SNode& node, bool& exists, bool forced,
                                          EErrorCode& status) {
  CForwardingFileSystem::statNodeForced(real(path), node, exists, forced, status);
  if (status.isSuccess() && exists) pin(node);
}
void CFixedTreeFileSystem::statNode(const TString& path, SNode& node, bool& exists, EErrorCode& status) {
  CForwardingFileSystem::statNode(real(path), node, exists, status);
  if (status.isSuccess() && exists) pin(node);
}
void CFixedTreeFileSystem::createFolder(const TString& path, bool& alreadyExisted, EErrorCode& status) {
  CForwardingFileSystem::createFolder(real(path), alreadyExisted, status);
}
// Only the link's own path is translated. The target is text stored in the link, so it goes in as
// given, and statLinkTarget likewise hands it back without stripping m_root.
void CFixedTreeFileSystem::createLink(const TString& path, const TString& target, int32_t options,
                                      EErrorCode& status) {
  CForwardingFileSystem::createLink(real(path), target, options, status);
}
void CFixedTreeFileSystem::statLinkTarget(const TString& path, TString& target, int32_t& options,
                                          EErrorCode& status) {
  CForwardingFileSystem::statLinkTarget(real(path), target, options, status);
}
void CFixedTreeFileSystem::deleteFile(const TString& path, bool mustExist, EErrorCode& status) {
  CForwardingFileSystem::deleteFile(real(path), mustExist, status);
}
void CFixedTreeFileSystem::deleteNode(const TString& path, bool mustExist, EErrorCode& status) {
  CForwardingFileSystem::deleteNode(real(path), mustExist, status);
}
void CFixedTreeFileSystem::copyNode(const TString& source, const TString& target, EErrorCode& status) {
  CForwardingFileSystem::copyNode(real(source), real(target), status);
}
void CFixedTreeFileSystem::renameNode(const TString& source, const TString& target, EErrorCode& status) {
  CForwardingFileSystem::renameNode(real(source), real(target), status);
}
void CFixedTreeFileSystem::setAttr(const TString& path, const SAttributes& attributes, EErrorCode& status) {
  CForwardingFileSystem::setAttr(real(path), attributes, status);
}
void CFixedTreeFileSystem::statMountPoint(const TString& path, map<TString, TString>& attributes,
                                          EErrorCode& status) {
  CForwardingFileSystem::statMountPoint(real(path), attributes, status);
}
void CFixedTreeFileSystem::truncateFile(const TString& path, int64_t size, EErrorCode& status) {
  CForwardingFileSystem::truncateFile(real(path), size, status);
}
void CFixedTreeFileSystem::ready(const TString& path, bool& ready, EErrorCode& status) {
  CForwardingFileSystem::ready(real(path), ready, status);
}

void CFixedTreeFileSystem::getAttr(const TString& path, SAttributes& attributes, EErrorCode& status) {
  CForwardingFileSystem::getAttr(real(path), attributes, status);
  if (status.isFailure()) return;
  map<TString, TString> kept;
  for (auto& entry : attributes.attributes) {
    const TString& key = entry.m_key;
    // The birth time is dropped here and added after the loop, so it is present whether or not the
    // inner file system reported one. The device, owner and group are replaced only where they
    // were reported: an owner of "501" becomes "0", but a missing owner stays missing.
    if (key == "attr_acl" || key == "attr_btime") continue;
    if (key == "attr_stdev") {
      kept[key] = TString("%lli", static_cast<long long>(kDevice));
    } else if (key == "attr_owner" || key == "attr_group") {
      kept[key] = TString("0");
    } else {
      kept[key] = entry.m_value;
    }
  }
  // Kept by some file systems and not by others: always the one time.
  kept[TString("attr_btime")] = TString("%lli", static_cast<long long>(kBirthTime));
  attributes.attributes = kept;
  attributes.extendedAttributes.removeAll();
}

// Appends to both lists without emptying them, one entry each, so that the mount point and its
// device stay at the same position.
void CFixedTreeFileSystem::getMountPoints(const TString&, list<TString>& mountPoints, list<int32_t>& devices,
                                          EErrorCode& status) {
  mountPoints.addTail(TString("/"));
  devices.addTail(static_cast<int32_t>(kDevice));
  status.clear();
}

}  // namespace testsupport
