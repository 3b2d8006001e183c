// The change state of one selection, kept in the storage description: the change monitor's event
// numbers that are valid for the items that selection covered, and the paths a run must scan in full.
// A new selection inherits the state of the most similar earlier one (changeStateFor).
#pragma once

#include <cstdint>

#include "engine/kit/CMatchList.h"
#include "foundation/TString.h"
#include "foundation/list.h"
#include "foundation/map.h"

class CChangeState {
 public:
  CMatchList m_matchList;                             // the selection this state belongs to
  map<TString, unsigned long long> m_events;          // committed event numbers by device key
  map<TString, unsigned long long> m_pendingEvents;   // those of a backup that has not committed yet
  bool m_pending = false;                             // m_pendingEvents is in use
  CMatchTree m_forcedFolders;                         // paths the next run must scan in full
};

// The change state for the selection `matchList` in `states` (oldest first): the first state whose
// selection equals it; otherwise a new state appended at the end. The new state takes the event numbers
// of the best earlier state (no pattern of it missing from the new selection, the fewest rules of
// difference, and at least one included item in common; ties keep the earlier state) and gets as paths
// to scan in full every path the new selection includes and that state did not, and every path that
// state excluded and the new one does not. Without such a state it starts empty: the run scans
// everything. The answer stays valid while the list keeps the state.
CChangeState& changeStateFor(list<CChangeState>& states, const CMatchList& matchList);
