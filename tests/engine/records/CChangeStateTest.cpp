/*
 * Checks how a change state is found or made for a selection of folders when earlier states exist.
 * Each table row fills a list with earlier states that carry the event numbers 1, 2 and so on,
 * then asks changeStateFor for the wanted selection. The event number in the result reveals which
 * earlier state served as its base, and the forced folders show what has to be scanned in full.
 */
#include "engine/records/CChangeState.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

CMatchList selection(const std::vector<std::string>& include, const std::vector<std::string>& exclude = {},
                     const std::vector<std::string>& patterns = {}) {
  CMatchList list;
  array<TString> rules;
  for (auto& r : include) rules.add(r.c_str());
  list.m_include.setPaths(rules);
  // The array is used again for the exclusions; without this the included paths would be excluded
  // too.
  rules.removeAll();
  for (auto& r : exclude) rules.add(r.c_str());
  list.m_exclude.setPaths(rules);
  for (auto& p : patterns) list.m_patterns.add(p.c_str());
  return list;
}

// An earlier state whose committed event number of "/" is `event`.
void addState(list<CChangeState>& states, const CMatchList& list, unsigned long long event) {
  CChangeState& state = states.addTail()->m_element;
  state.m_matchList = list;
  state.m_events["/"] = event;
}

// Returns a set, so the order in which the tree lists its paths does not matter. The paths come
// back with a trailing slash, as in "/Users/ann/".
std::set<std::string> forced(const CChangeState& state) {
  array<TString> paths;
  state.m_forcedFolders.paths(paths);
  std::set<std::string> out;
  for (const TString& p : paths) out.insert(p.c_str());
  return out;
}

struct SCase {
  const char* name;
  std::vector<CMatchList> earlier;   // events 1, 2, ... in this order
  CMatchList wanted;
  unsigned long long baseEvent;      // 0: no base (empty event table)
  std::set<std::string> forcedPaths;
  // Equal to the number of earlier states if an equal selection was found, one more if a state was
  // added.
  uint64_t countAfter;               // states in the list afterwards
};

TEST(CChangeState, ANewSelectionInheritsTheClosestEarlierState) {
  // In "the lower cost wins" the first state lacks /b and /c and the second lacks /c alone, so
  // event 2 is inherited and just /c/ is forced. In the tie both states share /a and lack /b, and
  // the first one is taken; its dropped /x forces nothing.
  const SCase cases[] = {
      {"first backup: a new empty state", {}, selection({"/Users/bob"}), 0, {}, 1},
      {"an equal selection is found, not added", {selection({"/a"}), selection({"/Users/bob"})}, selection({"/Users/bob"}), 2,
       {}, 2},
      {"an added folder: the earlier state is the base and the folder is scanned in full", {selection({"/Users/bob"})},
       selection({"/Users/bob", "/Users/ann"}), 1, {"/Users/ann/"}, 2},
      {"a dropped exclusion is scanned in full", {selection({"/Users/bob"}, {"/Users/bob/Library"})},
       selection({"/Users/bob"}), 1, {"/Users/bob/Library/"}, 2},
      {"a pattern the new selection dropped disqualifies a state", {selection({"/Users/bob"}, {}, {"*.tmp"})},
       selection({"/Users/bob"}), 0, {}, 2},
      {"a pattern only the new selection has does not", {selection({"/Users/bob"})},
       selection({"/Users/bob"}, {}, {"*.tmp"}), 1, {}, 2},
      {"no included item in common is never a base", {selection({"/x"})}, selection({"/Users/bob"}), 0, {}, 2},
      {"the lower cost wins", {selection({"/a"}), selection({"/a", "/b"})}, selection({"/a", "/b", "/c"}), 2, {"/c/"}, 3},
      {"ties keep the earlier state", {selection({"/a", "/x"}), selection({"/a", "/y"})}, selection({"/a", "/b"}), 1,
       {"/b/"}, 3},
      {"a whole include tree", {selection({"/a"})}, selection({"/", "/a"}), 1, {"/"}, 2},
  };
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.name);
    list<CChangeState> states;
    unsigned long long event = 1;
    for (const CMatchList& earlier : c.earlier) addState(states, earlier, event++);
    CChangeState& state = changeStateFor(states, c.wanted);
    EXPECT_EQ(c.countAfter, states.count());
    EXPECT_TRUE(state.m_matchList.isEqual(c.wanted));
    if (c.baseEvent == 0) {
      // Counts the entries because the index operator would add the missing key, as addState
      // relies on.
      EXPECT_EQ(0u, state.m_events.count());
    } else {
      EXPECT_EQ(c.baseEvent, state.m_events["/"]);
    }
    EXPECT_EQ(c.forcedPaths, forced(state));
    EXPECT_FALSE(state.m_pending);
  }
}

}  // namespace
