#include "engine/tree/generationsets.h"

#include "foundation/tracelog.h"

namespace {

// The smallest generation of the list at or above g; false when there is none.
bool smallestAtOrAbove(const array<int64_t>& generations, int64_t g, int64_t& found) {
  bool any = false;
  for (int64_t candidate : generations) {
    if (candidate >= g && (!any || candidate < found)) {
      found = candidate;
      any = true;
    }
  }
  return any;
}

// The texts of these trace lines are only built when a developer lowers the level to 0.
constexpr int32_t kSetTraceLevel = kTraceGenerations;
constexpr int32_t kFoldTraceLevel = kTraceCall;

TString generationsText(const array<int64_t>& generations) {
  TString text;
  for (int64_t g : generations) text += TString("%lli ", static_cast<long long>(g));
  return text;
}

TString generationsText(const TGenerationSet& generations) {
  TString text;
  for (const auto& entry : generations) text += TString("%lli ", static_cast<long long>(entry.m_key));
  return text;
}

}  // namespace

bool isRemoveFolderChanged(const TGenerationSet& generationSet, const array<int64_t>& valid,
                           const array<int64_t>& removed) {
  if (kSetTraceLevel <= 0)
    logMessage(kSetTraceLevel, "%s",
             (TString("isRemoveFolderChanged %s\n  changed-") + generationsText(generationSet) + "\n    valid-" +
              generationsText(valid) + "\n   remove-" + generationsText(removed))
                 .c_str());
  // First, the generation at which each recorded change becomes visible.
  TGenerationSet processed;
  for (const auto& entry : generationSet) {
    int64_t visibleValid = 0, visibleRemoved = 0;
    const bool hasValid = smallestAtOrAbove(valid, entry.m_key, visibleValid);
    const bool hasRemoved = smallestAtOrAbove(removed, entry.m_key, visibleRemoved);
    if (hasValid && hasRemoved) processed[visibleValid < visibleRemoved ? visibleValid : visibleRemoved] = true;
    else if (hasValid) processed[visibleValid] = true;
    else if (hasRemoved) processed[visibleRemoved] = true;
  }
  if (kSetTraceLevel <= 0) logMessage(kSetTraceLevel, "%s", (TString("\nprocessed-") + generationsText(processed)).c_str());

  auto answer = [](bool changed) {
    logMessage(kSetTraceLevel, "%s", changed ? "  changed=true\n" : "  changed=false\n");
    return changed;
  };

  // Then removed generations from the oldest: a change hidden by a later one before the next valid
  // generation shows it. The list is newest first, so the walk runs from its end.
  int64_t resumeAt = INT64_MIN;
  bool resumeSet = false;
  for (uint64_t i = removed.count(); i-- > 0;) {
    const int64_t e = removed[i];
    if (resumeSet && e < resumeAt) continue;
    if (!processed.contains(e)) continue;
    int64_t nextValid = 0;
    if (!smallestAtOrAbove(valid, e, nextValid)) return answer(true);
    for (int64_t other : removed)
      if (other > e && other < nextValid && processed.contains(other)) return answer(true);
    resumeAt = nextValid;
    resumeSet = true;
  }

  // Last, removed changes whose next valid generation shows a change of its own, or has none.
  for (int64_t e : removed) {
    if (!processed.contains(e)) continue;
    int64_t nextValid = 0;
    if (!smallestAtOrAbove(valid, e, nextValid) || processed.contains(nextValid)) return answer(true);
  }
  return answer(false);
}

void removeUnusedGenerationsWithNode(TGenerationSet& generationSet, const array<int64_t>& valid, int64_t current) {
  if (generationSet.isEmpty()) return;
  if (kFoldTraceLevel <= 0)
    logMessage(kFoldTraceLevel, "%s",
             (TString("removeUnusedGenerationsWithNode\n  generations - ") + generationsText(generationSet) +
              "\n        valid - " + generationsText(valid) +
              TString("\n      current - %lli", static_cast<long long>(current)))
                 .c_str());
  // The generations present at the start; those added on the way are already valid.
  array<int64_t> present;
  for (const auto& entry : generationSet) present.add(entry.m_key);
  for (int64_t g : present) {
    int64_t next = 0;
    if (smallestAtOrAbove(valid, g, next)) {
      if (next == g) continue;
      generationSet[next] = true;
    }
    if (g != current) generationSet.removeKey(g);
  }
  if (kFoldTraceLevel <= 0) logMessage(kFoldTraceLevel, "%s", (TString("          res - ") + generationsText(generationSet)).c_str());
}
