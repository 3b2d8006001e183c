#include "engine/passes/itemrights.h"

#include "engine/tree/CFileSystemNode.h"
#include "filesystem/CBaseFileSystem.h"
#include "foundation/tracelog.h"

bool itemRightsChanged(const CFileSystemNode& stored, const TString& path, CBaseFileSystem* source) {
  static const char* const kKeys[] = {"attr_mode", "attr_owner", "attr_group", "attr_linktarget"};
  const map<TString, TString>& kept = stored.m_attributes.attributes;
  bool anyKept = false;
  for (const char* key : kKeys) anyKept = anyKept || kept.contains(TString(key));
  if (!anyKept) return false;

  map<TString, TString> present;
  EErrorCode status;
  source->getSimpleAttr(path, present, status);
  if (status.isFailure()) {
    SAttributes whole;
    status.clear();
    source->getAttr(path, whole, status);
    if (status.isFailure()) {
      logMessage(3, "cannot compare rights of %s, counted as changed: %s", path.c_str(), status.m_message.c_str());
      return true;
    }
    present.copy(whole.attributes);
  }
  for (const char* key : kKeys) {
    const TString* before = kept.lookup(TString(key));
    const TString* now = present.lookup(TString(key));
    if (!before || !now) continue;
    if (!before->equalBytes(*now)) {
      logMessage(4, "%s changed: %s", key, path.c_str());
      return true;
    }
  }
  return false;
}
