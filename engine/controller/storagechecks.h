// The check of a location before it becomes a backup storage: whether it can be written, whether it
// holds foreign items, which names, links and renames it accepts, whether it holds large files, and,
// at the root of a local volume, whether a copy made on it could start a computer. Each finding is a
// titled problem with a severity (0 information, 1 warning, 2 error).
//
// Threads: a worker thread of the set-up window; the check works on an engine and storage file system
// of its own and touches nothing shared but the controller's report object.
#pragma once

#include <cstdint>
#include <functional>

#include "engine/format/storageflags.h"
#include "engine/controller/CDPBackupList.h"
#include "engine/records/CBackupDestination.h"

// The storage probes of a backup run (namespace and ability words, probed inside the computer folder
// ".computer" of the storage; the bits of storageflags.h and CBackupDestination.h), as the check
// needs them. The engine's probes are plugged in here.
using TStorageProbes = std::function<void(CBaseFileSystem& storage, const TString& computerFolder,
                                          COperationFeedback* feedback, uint32_t& namespaceFlags,
                                          uint32_t& abilityFlags, EErrorCode& status)>;

// What a check looks at: the location (URL or path) with its credentials, the probes, and the address
// the help pages' paths are joined to.
struct SLocationCheck {
  TString m_url;
  TString m_user;
  TString m_password;
  TStorageProbes m_probes;
  TString m_helpSite;
};

// Runs the check of the location. Answers true when the check ran to its end, whatever it found;
// false with `error` when it failed (a network failure of the write test, a failed set-up, folder
// creation, probe, listing or volume query). `problems` is emptied first and keeps the findings made
// up to the end or the failure. Without probes the check fails ("the storage probes are not
// available"): a location is never reported sound without them.
bool checkStorageProblems(CDPBackupList& controller, const SLocationCheck& check, array<SLocationProblem>& problems,
                          TString& error);
