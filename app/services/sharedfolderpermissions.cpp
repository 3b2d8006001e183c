/*
 * Holds one table of shared paths with their modes and lets two walks use it: a check that only
 * reads, and a repair that writes a row's mode where it is wrong. Both get the mode through
 * lookAtMode and judge it with isGoodSharedMode, so they agree on what is good. Both go down the
 * rows in table order, pass over a missing item and stop at the first failure.
 */
#include "app/services/sharedfolderpermissions.h"

#include <sys/stat.h>

#include <cstdlib>
#include <memory>

#include "app/services/helperinstall.h"
#include "filesystem/CLocalFileSystem.h"
#include "filesystem/CUnixFileSystem.h"
#include "foundation/COperationFeedback.h"
#include "platform/paths.h"

const SSharedFolderMode kSharedFolderModes[3] = {
    {"/Users/Shared", 0777, 0, 01777},
    {"/Users/Shared/tessaly", 0777, 0, 01777},
    {"/Users/Shared/tessaly/computer.settings", 0644, 0022, 0644},
};

// For a folder row 01777 passes, since 01777 & 0777 is 0777, while 0755 fails for want of 0022.
// For the settings file 0664 has all of 0644 but fails on the forbidden 0020.
bool isGoodSharedMode(const SSharedFolderMode& row, unsigned mode) {
  mode &= 07777;
  return (mode & row.required) == row.required && (mode & row.forbidden) == 0;
}

namespace {

enum class EModeLook { missing, mode, failed };

// The row's mode through `fileSystem`; a failure's message in `status`. With `kind`, an item of
// another kind (a link in the row's place above all) fails: its mode is nothing to repair.
EModeLook lookAtMode(CBaseFileSystem& fileSystem, const TString& path, unsigned& mode, EErrorCode& status,
                     const ENodeType* kind = nullptr) {
  SNode node;
  bool exists = false;
  status.clear();
  fileSystem.statNode(path, node, exists, status);
  if (status.isFailure()) return EModeLook::failed;
  if (!exists) return EModeLook::missing;
  if (kind && node.type != *kind) {
    status.setFailuref("cannot set permission of %s, it is not a %s", path.c_str(),
                       *kind == node_folder ? "folder" : "regular file");
    return EModeLook::failed;
  }
  SAttributes attributes;
  fileSystem.getAttr(path, attributes, status);
  if (status.isFailure()) return EModeLook::failed;
  const TString* text = attributes.attributes.lookup("attr_mode");
  if (!text) return EModeLook::failed;  // with the (empty) message of the successful getAttr
  // The attribute is decimal text, not octal: 0777 is read from "511", and the repair writes 01777
  // as "1023".
  mode = static_cast<unsigned>(std::atoi(text->c_str())) & 07777;
  return EModeLook::mode;
}

}  // namespace

bool checkSharedFolderModes(TString& reason) {
  for (const SSharedFolderMode& row : kSharedFolderModes) {
    CUnixFileSystem fileSystem;
    fileSystem.setFeedback(&g_defaultFeedback);
    const TString path(platform::resolveFixedPath(row.path).c_str());
    unsigned mode = 0;
    EErrorCode status;
    switch (lookAtMode(fileSystem, path, mode, status)) {
      case EModeLook::missing:
        // This continue belongs to the for loop and goes on to the next row; the break further
        // down only leaves the switch, towards the test of the mode.
        continue;
      case EModeLook::failed:
        reason = status.m_message;
        return false;
      case EModeLook::mode:
        break;
    }
    if (!isGoodSharedMode(row, mode)) {
      reason = TString("Folder %s should have %o permission, but have %o. To fix the problem enter root password.",
                       path.c_str(), row.required, mode);
      return false;
    }
  }
  return true;
}

bool repairSharedFolderPermissions(bool installHelperFirst, TString& errorText) {
  if (installHelperFirst) {
    EErrorCode status;
    blessHelperTool(status);
    if (status.isFailure()) {
      errorText = status.m_message;
      return false;
    }
  }
  auto fileSystem = std::make_unique<CLocalFileSystem>();
  for (const SSharedFolderMode& row : kSharedFolderModes) {
    fileSystem->setFeedback(&g_defaultFeedback);
    const TString path(platform::resolveFixedPath(row.path).c_str());
    unsigned mode = 0;
    EErrorCode status;
    // The table has no column for the kind, so the sticky bit of the repaired mode tells it: 01777
    // gives a folder, 0644 a regular file. A folder row without that bit would be refused as the
    // wrong kind.
    const ENodeType kind = row.repaired & S_ISVTX ? node_folder : node_file;
    const EModeLook look = lookAtMode(*fileSystem, path, mode, status, &kind);
    if (look == EModeLook::missing || (look == EModeLook::mode && isGoodSharedMode(row, mode))) continue;
    if (look == EModeLook::failed) {
      errorText = status.m_message;
      return false;
    }
    SAttributes wanted;
    wanted.attributes["attr_mode"] = TString("%u", row.repaired);
    fileSystem->setAttr(path, wanted, status);
    if (status.isFailure()) {
      errorText = status.m_message;
      return false;
    }
  }
  return true;
}
