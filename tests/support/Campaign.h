// How much of a crash or power-cut matrix runs: the one place that reads the size of the campaigns.
//
// TESSALY_CAMPAIGN=full tries every point of every matrix (`make crash-matrices`). Otherwise (ci, the
// default: `make test`) a matrix longer than its budget tries a deterministic sample that still holds
// every kind of point: the first and the last few, the first and the last point of each kind (a kind
// is what the caller says, normally the storage operation a point interrupts), every point of the
// kinds the caller names as the ones whose faults were found, and every stride-th of the rest from an
// offset that turns each day. The offset comes from TESSALY_CAMPAIGN_SEED when it is set, else from
// the date (the day's number since 1970, UTC); each matrix prints its choice and the seed, so a failure
// found on one day repeats with that one variable. TESSALY_KILL_CALLS ("k" or "first-last", points
// numbered from 1) narrows a matrix to a range and tries all of it, while a matrix is worked on.
//
// Threads: any thread may call these; they read the environment only.
#pragma once

#include <string>
#include <vector>

namespace testsupport {

// True when every point runs (TESSALY_CAMPAIGN=full).
bool fullCampaign();

// The points to try of a matrix whose points are 1..kinds.size(), point k of kind kinds[k - 1]:
// ascending. `everyOf` names kinds taken whole; `budget` is about how many points the sample holds
// (the ends and each kind's first and last come on top when they outnumber it). Prints one line
// naming `matrix`, the size and how to repeat it.
std::vector<int> campaignPoints(const std::string& matrix, const std::vector<int>& kinds, int budget,
                                const std::vector<int>& everyOf = {});

}  // namespace testsupport
