#include "engine/tree/generationsets.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <set>

namespace {

TGenerationSet setOf(std::initializer_list<int64_t> generations) {
  TGenerationSet set;
  for (int64_t g : generations) set[g] = true;
  return set;
}

array<int64_t> listOf(std::initializer_list<int64_t> generations) {
  array<int64_t> list;
  for (int64_t g : generations) list.add(g);
  return list;
}

std::set<int64_t> keys(const TGenerationSet& set) {
  std::set<int64_t> out;
  for (const auto& entry : set) out.insert(entry.m_key);
  return out;
}

TEST(generationsetsTest, RemoveFolderChangedWhenARemovedChangeIsNoLongerShown) {
  struct Case {
    std::initializer_list<int64_t> set, valid, removed;
    bool expected;
  } cases[] = {
      {{5}, {9, 3}, {7, 5}, false},     // 5 becomes the change shown at 9
      {{5, 7}, {9, 3}, {7, 5}, true},   // 7 hides 5 before 9 shows it
      {{10}, {8, 3}, {10}, true},       // the newest generation removed, nothing valid after it
      {{3}, {9, 3}, {7, 5}, false},     // a change in a valid generation
      {{}, {9}, {5}, false},            // no change at all
      {{5, 9}, {9, 3}, {5}, true},      // 9 shows a change of its own: 5's is gone
      {{2}, {9, 3}, {7, 5}, false},     // visible at 3, which stays
  };
  for (const Case& c : cases)
    EXPECT_EQ(isRemoveFolderChanged(setOf(c.set), listOf(c.valid), listOf(c.removed)), c.expected);
}

TEST(generationsetsTest, GenerationSetFoldsOntoTheValidGenerations) {
  struct Case {
    std::initializer_list<int64_t> set, valid;
    int64_t current;
    std::set<int64_t> expected;
  } cases[] = {
      {{4, 6, 10}, {8, 5, 2}, 10, {5, 8, 10}},
      {{4, 6, 10}, {}, 10, {10}},            // nothing valid: only the current generation stays
      {{4, 6}, {8, 5, 2}, 4, {4, 5, 8}},     // the current generation stays even when folded
      {{2, 5}, {8, 5, 2}, 10, {2, 5}},       // valid generations stay
      {{}, {8}, 10, {}},
      {{9}, {8, 5}, 10, {}},                 // no valid generation follows 9
  };
  for (const Case& c : cases) {
    TGenerationSet set = setOf(c.set);
    removeUnusedGenerationsWithNode(set, listOf(c.valid), c.current);
    EXPECT_EQ(keys(set), c.expected);
  }
}

}  // namespace
