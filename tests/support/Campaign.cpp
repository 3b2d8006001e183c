#include "tests/support/Campaign.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <set>

namespace testsupport {

namespace {

// The points at each end a sample always tries: the start of the work and its commit.
constexpr int kEnds = 3;

long long campaignSeed(bool& fromEnvironment) {
  const char* text = getenv("TESSALY_CAMPAIGN_SEED");
  fromEnvironment = text && *text;
  if (fromEnvironment) return atoll(text);
  return static_cast<long long>(time(nullptr) / 86400);
}

// TESSALY_KILL_CALLS, "k" or "first-last": false when it is not set.
bool narrowedRange(int& first, int& last) {
  const char* range = getenv("TESSALY_KILL_CALLS");
  if (!range || !*range) return false;
  int from = 0, to = 0;
  const int read = sscanf(range, "%d-%d", &from, &to);
  if (read < 1) return false;
  first = from;
  last = read == 2 ? to : from;
  return true;
}

}  // namespace

bool fullCampaign() {
  const char* size = getenv("TESSALY_CAMPAIGN");
  return size && strcmp(size, "full") == 0;
}

std::vector<int> campaignPoints(const std::string& matrix, const std::vector<int>& kinds, int budget,
                                const std::vector<int>& everyOf) {
  const int count = static_cast<int>(kinds.size());
  std::vector<int> points;
  int first = 1, last = count;
  if (narrowedRange(first, last)) {
    for (int k = std::max(first, 1); k <= std::min(last, count); ++k) points.push_back(k);
    printf("[campaign] %s: points %d-%d of %d (TESSALY_KILL_CALLS)\n", matrix.c_str(), first, last, count);
    fflush(stdout);
    return points;
  }
  if (fullCampaign() || count <= budget) {
    for (int k = 1; k <= count; ++k) points.push_back(k);
    printf("[campaign] %s: all %d points\n", matrix.c_str(), count);
    fflush(stdout);
    return points;
  }
  std::set<int> chosen;
  for (int k = 1; k <= std::min(kEnds, count); ++k) chosen.insert(k);
  for (int k = std::max(1, count - kEnds + 1); k <= count; ++k) chosen.insert(k);
  std::map<int, std::pair<int, int>> spans;  // kind -> its first and last point
  for (int k = 1; k <= count; ++k) {
    const int kind = kinds[k - 1];
    auto found = spans.find(kind);
    if (found == spans.end()) spans[kind] = {k, k};
    else found->second.second = k;
    if (std::find(everyOf.begin(), everyOf.end(), kind) != everyOf.end()) chosen.insert(k);
  }
  for (const auto& span : spans) {
    chosen.insert(span.second.first);
    chosen.insert(span.second.second);
  }
  const int room = std::max(1, budget - static_cast<int>(chosen.size()));
  const int stride = std::max(1, (count + room - 1) / room);
  bool seedGiven = false;
  const long long seed = campaignSeed(seedGiven);
  const int offset = static_cast<int>(((seed % stride) + stride) % stride);
  for (int k = 1 + offset; k <= count; k += stride) chosen.insert(k);
  points.assign(chosen.begin(), chosen.end());
  printf("[campaign] %s: %zu of %d points, %zu kinds (the ends, each kind's first and last, and from point %d "
         "on one in %d); TESSALY_CAMPAIGN_SEED=%lld repeats this choice, TESSALY_CAMPAIGN=full tries every point\n",
         matrix.c_str(), points.size(), count, spans.size(), 1 + offset, stride, seed);
  fflush(stdout);
  return points;
}

}  // namespace testsupport
