/*
 * Finds the change state of a selection or appends one that inherits from the closest earlier
 * state, so a changed selection need not lose the event numbers already recorded.
 */
#include "engine/records/CChangeState.h"

CChangeState& changeStateFor(list<CChangeState>& states, const CMatchList& matchList) {
  for (CChangeState& state : states) {
    if (state.m_matchList.isEqual(matchList)) return state;
  }
  const CMatchTree& include = matchList.m_include;
  const CMatchTree& exclude = matchList.m_exclude;
  const CChangeState* base = nullptr;
  int64_t best = 0x7FFFFFFF;
  for (const CChangeState& state : states) {
    const CMatchList& old = state.m_matchList;
    if (countMissingPatterns(old.m_patterns, matchList.m_patterns) != 0) continue;
    // Counts only what the earlier state did not cover: rules newly included and exclusions
    // dropped. One of each costs 1 + 1 = 2, while dropping an included rule costs nothing.
    int64_t cost = (include.m_matchAll && !old.m_include.m_matchAll ? 1 : 0) +
                   SMatchFolder::countMissing(include.m_folder, old.m_include.m_folder) +
                   (old.m_exclude.m_matchAll && !exclude.m_matchAll ? 1 : 0) +
                   SMatchFolder::countMissing(old.m_exclude.m_folder, exclude.m_folder);
    if (cost < 0 || cost >= best) continue;
    int64_t overlap = (include.m_matchAll ? (old.m_include.m_matchAll ? 1 : 0) : 0) +
                      SMatchFolder::countCommon(include.m_folder, old.m_include.m_folder);
    if (overlap <= 0) continue;
    base = &state;
    best = cost;
  }
  CChangeState& added = states.addTail()->m_element;
  added.m_matchList.copy(matchList);
  if (base) {
    added.m_events = base->m_events;
    if (countMissingPatterns(base->m_matchList.m_patterns, matchList.m_patterns) == 0) {
      // The inherited event numbers say nothing about paths the earlier selection did not cover,
      // so those are marked for a full scan.
      CMatchTree::addMissingPaths(include, base->m_matchList.m_include, added.m_forcedFolders);
      CMatchTree::addMissingPaths(base->m_matchList.m_exclude, exclude, added.m_forcedFolders);
    }
  }
  return added;
}
