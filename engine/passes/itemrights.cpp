/*
 * Compares four stored rights attributes with the item's present ones, byte by byte, and stops at
 * the first difference. The present values come from the caller or, failing that, from one
 * getRights call on the source.
 */
#include "engine/passes/itemrights.h"

#include "engine/tree/CFileSystemNode.h"
#include "filesystem/CBaseFileSystem.h"
#include "foundation/tracelog.h"

bool itemRightsChanged(const CFileSystemNode& stored, const TString& path, CBaseFileSystem* source,
                       const SAttributes* present) {
  static const char* const kKeys[] = {"attr_mode", "attr_owner", "attr_group", "attr_linktarget"};
  const map<TString, TString>& kept = stored.m_attributes.attributes;
  bool anyKept = false;
  for (const char* key : kKeys) anyKept = anyKept || kept.contains(TString(key));
  // Nothing to compare with, so the source is not asked at all.
  if (!anyKept) return false;

  // The rights alone: where the file system reads them apart, no extended attributes or access list.
  SAttributes read;
  // attr_mode alone decides whether the caller's set is usable; without it the whole set is
  // replaced by a fresh read.
  if (!present || !present->attributes.contains(TString("attr_mode"))) {
    EErrorCode status;
    source->getRights(path, read, status);
    if (status.isFailure()) {
      logMessage(kTraceStep, "cannot compare rights of %s, counted as changed: %s", path.c_str(), status.m_message.c_str());
      return true;
    }
    present = &read;
  }
  for (const char* key : kKeys) {
    const TString* before = kept.lookup(TString(key));
    const TString* now = present->attributes.lookup(TString(key));
    // A key missing on either side is no difference, for example a link target that neither record
    // holds.
    if (!before || !now) continue;
    if (!before->equalBytes(*now)) {
      logMessage(kTraceChange, "%s changed: %s", key, path.c_str());
      return true;
    }
  }
  return false;
}
