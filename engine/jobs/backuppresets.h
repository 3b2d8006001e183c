// The backup-source presets: the data of a few well-known applications that the user can pick as a
// backup source without knowing where it lies. Each row names a title, the application bundle whose
// presence shows the application is installed, and the folder or package of its data ("~" is the
// user's home). The file browser's root listing offers a row only where both exist.
//
// The application paths are fixed paths of the system (platform/paths.h resolves them, so tests move
// them under a root of their own). Threads: the table is constant; any thread may read it.
#pragma once

#include <cstdint>

#include "foundation/EErrorCode.h"
#include "foundation/TString.h"
#include "foundation/array.h"

struct SBackupPreset {
  const char* m_title;
  const char* m_applicationPath;
  const char* m_dataPath;
};

constexpr int32_t kBackupPresetCount = 6;
extern const SBackupPreset g_backupPresets[kBackupPresetCount];

// One preset the root listing offers: the expanded data path, the title and the application path.
struct SOfferedPreset {
  TString m_dataPath;
  TString m_title;
  TString m_applicationPath;
};

// The presets, in table order, whose application path is a folder and whose expanded data path
// exists. A path that cannot be looked at counts as missing. Any thread.
void offeredBackupPresets(array<SOfferedPreset>& offered);
