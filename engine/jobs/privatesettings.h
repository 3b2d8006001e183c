// Saving a settings file that holds secrets (the storages' passwords): the file is created readable
// and writable by its owner only (mode 0600) before anything is written into it, and replaces the old
// file in one step once it is complete, so a failed save leaves the old file as it was.
#pragma once

#include "filesystem/TSettingsFile.h"

// Writes record (plain frame, no encryption) to location (expanded in place) through fileSystem:
// "<location>.tmp" renamed over location where the file system can rename, else location itself.
// Failures: the template's save messages; the old file stays unchanged and no ".tmp" file is left.
void savePrivateSettings(IFileSerializeBase& record, TString& location, CBaseFileSystem* fileSystem,
                         CCalculate* calculate, COperationFeedback* feedback, EErrorCode& status);
