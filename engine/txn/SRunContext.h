// The context of one run: what the runs hand down the walk, the folder passes and the transactions as
// one record, so that no layer below takes the engine, and none a list of its services.
//
// The options stay the run's configuration; what the run learns as it goes lives in the state the
// options point to (see CBackupOption.h). A run fills the context before its workers start and changes
// none of its pointers while they run; what the pointers point to is guarded by its own rules.
// Nothing is owned. A context made for a single transaction (a description's commit, a recovery) may
// leave the run's inputs null.
#pragma once

#include "foundation/COperationFeedback.h"

class CBackupOption;
class CBaseFileSystem;
class CCalculate;
class CChangeMonitor;
class CFolderChanges;
class CFolderModes;
class CFolderSizes;
class CMatchList;
class ITransOperExecutor;
class CStatistic;
namespace platform {
class CTimeSource;
}

struct SRunContext {
  CBaseFileSystem* m_local = nullptr;       // this computer's side: a backup's source, a restore's target
  CBaseFileSystem* m_storage = nullptr;     // the storage
  COperationFeedback* m_feedback = nullptr; // may be null: the passes then report nothing
  ITransOperExecutor* m_executor = nullptr; // the workers that run transaction steps; null: the calling thread
  CCalculate* m_hashEngine = nullptr;       // null: the process-wide one
  CStatistic* m_statistic = nullptr;        // the run's counters; may be null
  CBackupOption* m_option = nullptr;        // the run's options (a pass reads them; the run writes)
  platform::CTimeSource* m_time = nullptr;  // the source of the run's waits; null: the process's

  // What a backup compares and records, and what a restore restores.
  const CMatchList* m_selection = nullptr;  // the backup selection, or the restore list
  CFolderChanges* m_changes = nullptr;      // the change list of the backup
  CFolderSizes* m_sizes = nullptr;          // the folder sizes an estimate measured
  CChangeMonitor* m_monitor = nullptr;      // the change monitor of the backup
  CFolderModes* m_folderModes = nullptr;    // the folder modes a restore owes; null: none are deferred
};

// The feedback given, or the process-wide default (it writes nothing, never asks to stop) when it is
// null.
inline COperationFeedback& feedbackOr(COperationFeedback* feedback) {
  return feedback ? *feedback : g_defaultFeedback;
}
