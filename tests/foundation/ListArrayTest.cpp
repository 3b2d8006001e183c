/*
 * Pins the behaviour of the linked list, the array, the token splitter and the ordered string set
 * through their public calls and, for lists and sets, through their node links. Contents are read
 * by a shared helper that turns a container into standard strings, so one comparison checks both
 * values and order. Several tests empty a container and fill it again, since stale end pointers or
 * counts show up only on that second use. Array growth is checked twice: as pure arithmetic, then
 * through the capacity of real arrays.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "foundation/CSortedStringSet.h"
#include "foundation/TString.h"
#include "foundation/array.h"
#include "foundation/CTyEvent.h"
#include "foundation/list.h"

namespace {

// Works with a container whose range-for yields TString; the copies into std::string let a failed
// comparison print both sequences.
template <class L>
std::vector<std::string> elements(const L& container) {
  std::vector<std::string> out;
  for (const TString& s : container) out.push_back(s.c_str());
  return out;
}

TEST(List, AddsAtBothEndsAndRemovesAnywhere) {
  list<TString> l;
  l.addTail("b");
  l.addTail(TString("c"));
  l.addHead("a");
  list<TString>::CNode* d = l.addTail("d");
  EXPECT_EQ((std::vector<std::string>{"a", "b", "c", "d"}), elements(l));
  // The second node has neighbours on both sides, so this removal must join "a" to "c". Removing d
  // afterwards must move the tail back to "c".
  l.removeAt(l.head()->m_pNext);  // b
  l.removeAt(d);
  EXPECT_EQ((std::vector<std::string>{"a", "c"}), elements(l));
  EXPECT_STREQ("c", l.tail()->m_element.c_str());
  // With two nodes left, the tail's back link must reach the head directly; a forward walk alone
  // would not notice a wrong m_pPrev.
  EXPECT_EQ(l.head(), l.tail()->m_pPrev);
  l.removeHead();
  l.removeTail();
  EXPECT_TRUE(l.isEmpty());
  EXPECT_EQ(nullptr, l.head());
  EXPECT_EQ(nullptr, l.tail());
  // Adding to a list emptied node by node must set head and tail together, as both are null here.
  l.addTail("again");
  EXPECT_EQ((std::vector<std::string>{"again"}), elements(l));
}

TEST(List, RemoveAllEmptiesAndTheListIsUsableAfterwards) {
  list<TString> l;
  for (int i = 0; i < 25; ++i) l.addTail(TString("item %i", i));
  EXPECT_EQ(25u, l.count());
  // The copy is made before removeAll, so its 25 elements must live in nodes of their own and
  // outlast those of l.
  list<TString> copied(l);
  l.removeAll();
  EXPECT_EQ(0u, l.count());
  EXPECT_EQ(nullptr, l.head());
  EXPECT_EQ(25u, copied.count());
  EXPECT_STREQ("item 24", copied.tail()->m_element.c_str());
  l.addHead("x");
  EXPECT_EQ(1u, l.count());
}

TEST(List, HoldsElementsThatAreNeverCopied) {
  list<CTyEvent> events;
  // addTail without an argument makes a default element in the list itself, so the element type
  // needs no copy. The loop below takes references for the same reason.
  for (int i = 0; i < 12; ++i) events.addTail();
  for (CTyEvent& e : events) {
    e.set();
    EXPECT_TRUE(e.wait(1));
  }
  EXPECT_EQ(12u, events.count());
}

TEST(Array, GrowthAsksForTheSpecifiedNumberOfPlaces) {
  // With grow-by 0 the step is size/8, held between 4 and 1024, and is added to maxSize; the
  // result is never below n. For size 31, 31/8 = 3 is raised to 4, giving 35. A positive grow-by
  // replaces the step, and the row with -7 yields just n.
  const struct {
    uint64_t size, maxSize;
    int32_t growBy;
    uint64_t n, expected;
  } cases[] = {
      {40, 40, 0, 41, 45},          // 40 + 40/8
      {10, 10, 0, 11, 14},          // below 32 elements: 4
      {31, 31, 0, 32, 35},
      {16000, 16000, 0, 16001, 17024},  // 16000/8 = 2000, limited to 1024
      {40, 40, 10, 41, 50},
      {40, 40, 0, 100, 100},        // more than one step: exactly n
      {40, 40, -7, 41, 41},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.expected, arrayGrowTarget(c.size, c.maxSize, c.growBy, c.n)) << c.size << " grow-by " << c.growBy;

  array<int64_t> exact;
  ASSERT_TRUE(exact.setCount(40));
  EXPECT_EQ(40u, exact.capacity()) << "first memory: exactly n places with grow-by 0";
  // The 41st element no longer fits in 40 places, so the step of 40/8 = 5 applies and the capacity
  // becomes 45.
  ASSERT_TRUE(exact.add(40));
  EXPECT_EQ(45u, exact.capacity());
  EXPECT_EQ(40, exact[40]);

  array<int64_t> stepped;
  ASSERT_TRUE(stepped.setCount(3, 16));
  EXPECT_EQ(16u, stepped.capacity()) << "first memory: the grow-by when it is larger";
}

TEST(Array, SetCountConstructsDestroysAndFrees) {
  array<TString> a;
  ASSERT_TRUE(a.setCount(3));
  ASSERT_EQ(3u, a.count());
  for (const TString& s : a) EXPECT_TRUE(s.isEmpty());
  a[1] = "middle";
  a[2] = "last";
  // Shrinking must destroy the third element. If "last" merely stayed in memory, growing back to 3
  // would bring it into view again.
  ASSERT_TRUE(a.setCount(2));
  EXPECT_STREQ("middle", a[1].c_str());
  ASSERT_TRUE(a.setCount(3));
  EXPECT_TRUE(a[2].isEmpty()) << "a place made again holds a new empty string";
  // A count of zero also gives up the memory, unlike the shrink to 2 above, so both pointer and
  // capacity are reset.
  ASSERT_TRUE(a.setCount(0));
  EXPECT_EQ(nullptr, a.data());
  EXPECT_EQ(0u, a.capacity());
}

TEST(Array, KeepsElementsThroughGrowthAndRemoval) {
  array<TString> a;
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(a.add(TString("s%i", i)));
  for (int i = 0; i < 100; ++i) ASSERT_STREQ(TString("s%i", i).c_str(), a[i].c_str());
  // Takes out s10 to s14 and leaves 95 elements, so from index 10 on, place i holds s(i+5). The
  // next call can remove just indexes 90 to 94, which leaves 90 elements with s94 at index 89.
  a.removeAt(10, 5);
  a.removeAt(90, 50);  // clipped at the end
  a.removeAt(500);     // beyond the end: nothing
  ASSERT_EQ(90u, a.count());
  EXPECT_STREQ("s9", a[9].c_str());
  EXPECT_STREQ("s15", a[10].c_str());
  EXPECT_STREQ("s94", a[89].c_str());

  array<TString> full;  // appending an element of the array itself while the array must grow
  ASSERT_TRUE(full.add(TString("first")));
  // Makes sure the next add has to move the storage. Its argument refers into the old block, so
  // the element must be copied before that block is released.
  ASSERT_EQ(full.count(), full.capacity());
  ASSERT_TRUE(full.add(full[0]));
  EXPECT_STREQ("first", full[1].c_str());
}

TEST(Array, CopyAssignsEveryElementSharingStrings) {
  array<TString> source, target;
  source.add("one");
  source.add("two");
  // The target starts longer than the source, so copy must also drop the surplus third element.
  target.add("stale");
  target.add("stale");
  target.add("stale");
  ASSERT_TRUE(target.copy(source));
  ASSERT_EQ(2u, target.count());
  EXPECT_TRUE(target[1].sharesBufferWith(source[1]));
  array<TString> constructed(source);
  EXPECT_STREQ("one", constructed[0].c_str());
  // Copying an array onto itself must keep its two elements; emptying the target first would
  // destroy the source as well.
  EXPECT_TRUE(constructed.copy(constructed));
  EXPECT_EQ(2u, constructed.count());
}

TEST(StringsWithChar, SplitsIntoNonEmptyTokens) {
  const struct {
    const char* text;
    const char* separators;
    std::vector<std::string> tokens;
  } cases[] = {
      {"a,,b,", ",", {"a", "b"}},
      {",,,", ",", {}},
      {"", ",", {}},
      {"one two\tthree", " \t", {"one", "two", "three"}},
      {"HTTP/1.1 200 OK", " ", {"HTTP/1.1", "200", "OK"}},
      {"whole text", "", {"whole text"}},  // empty separators must not loop
      {"", "", {}},
  };
  for (const auto& c : cases) {
    array<TString> out;
    // Shows that the splitter clears the output before it adds tokens; otherwise this entry would
    // lead each result.
    out.add("left over");
    stringsWithChar(c.text, out, c.separators);
    EXPECT_EQ(c.tokens, elements(out)) << "'" << c.text << "' by '" << c.separators << "'";
  }
}

TEST(SortedStringSet, KeepsAscendingByteOrderWithoutDuplicates) {
  CSortedStringSet set;
  EXPECT_EQ(set.begin(), set.end());
  for (const char* key : {"mail@b.example", "Zed", "alpha", "mail@b.example", "", "\xc3\xa9t\xc3\xa9"})
    set.insert(key);
  EXPECT_EQ(5u, set.count());
  // Bytes compare as unsigned values: "Z" (0x5A) precedes "a" (0x61), and 0xC3 comes last. Signed
  // comparison would put the 0xC3 key before the letters. The repeated mail key leaves five
  // entries from six insertions.
  EXPECT_EQ((std::vector<std::string>{"", "Zed", "alpha", "mail@b.example", "\xc3\xa9t\xc3\xa9"}), elements(set));
  EXPECT_TRUE(set.contains("alpha"));
  EXPECT_FALSE(set.contains("Alpha"));
  EXPECT_FALSE(set.insert(TString("Zed")));
  EXPECT_TRUE(set.first()->m_bValue);
}

TEST(SortedStringSet, StaysOrderedAndBalancedUnderManyInsertions) {
  CSortedStringSet set;
  std::vector<std::string> keys;
  // A fixed seed repeats the same key sequence from run to run with the same C library, so a
  // failure can be reproduced.
  srand(7);
  for (int i = 0; i < 2000; ++i) keys.push_back(std::to_string(rand() % 5000));
  for (const std::string& k : keys) set.insert(k.c_str());
  std::vector<std::string> sorted = keys;
  std::sort(sorted.begin(), sorted.end());
  // Duplicates are expected among 2000 draws from 5000 values, so the reference list is reduced to
  // distinct keys. The order is textual: "10" comes before "9".
  sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
  EXPECT_EQ(sorted, elements(set));
  EXPECT_EQ(sorted.size(), set.count());

  // Every path from a node to a missing child passes the same number of black nodes, no red node has a
  // red child, and the depth stays within twice the logarithm.
  int blackHeight = -1, maxDepth = 0;
  for (const CSortedStringSet::CNode* node = set.first(); node; node = set.next(node)) {
    // Two real children cannot be the same node, so equal child pointers mean both are the end
    // marker. This obtains the marker from the leaf itself.
    const CSortedStringSet::CNode* end = node->m_pLeft == node->m_pRight ? node->m_pLeft : nullptr;
    if (!end) continue;  // only leaves: both children are the end node
    int blacks = 0, depth = 0;
    // Climbs from the leaf to the root, whose parent is the end marker as well, counting nodes and
    // black nodes on the way.
    for (const CSortedStringSet::CNode* up = node; up != end; up = up->m_pParent, ++depth) {
      if (up->m_nColour == 1) ++blacks;
      // Colour 0 is red and 1 is black. The root is left out because its parent is the marker, not
      // a real node.
      if (up->m_nColour == 0 && up->m_pParent != end) {
        EXPECT_EQ(1, up->m_pParent->m_nColour);
      }
    }
    if (blackHeight == -1) blackHeight = blacks;
    EXPECT_EQ(blackHeight, blacks);
    maxDepth = std::max(maxDepth, depth);
  }
  // Fails too if no leaf was found, since blackHeight would still be -1.
  EXPECT_GT(blackHeight, 0);
  // A red-black tree of at most 2000 keys is no deeper than 2 x log2(2001), about 21.9, so 24
  // leaves a little room.
  EXPECT_LE(maxDepth, 24);

  set.removeAll();
  EXPECT_EQ(0u, set.count());
  EXPECT_EQ(nullptr, set.first());
  set.insert("after");
  EXPECT_EQ((std::vector<std::string>{"after"}), elements(set));
}

}  // namespace
