/*
 * Fixes the exact layout behaviour of the hash map: which prime bin counts it chooses, when it
 * grows or shrinks, and in what order a walk meets the entries. Iteration order follows from the
 * hash, the bin count and the insertion at the head of a bin, so the order tests depend on the
 * sizing tests. Integer keys are used where a bin must be predictable, because key modulo bin
 * count gives it directly. Other tests look at node addresses, shared empty values and string
 * buffers to check reuse and sharing that values alone would not reveal.
 */
#include "foundation/map.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "foundation/TString.h"

namespace {

typedef map<int32_t, int32_t> TIntMap;

template <class M>
std::vector<typename M::CNode*> nodesInOrder(const M& m) {
  std::vector<typename M::CNode*> nodes;
  for (auto& node : m) nodes.push_back(&node);
  return nodes;
}

// Keeps the map's own walk order and does not sort, as the order is what the callers compare.
std::vector<int32_t> keysInOrder(const TIntMap& m) {
  std::vector<int32_t> keys;
  for (auto& node : m) keys.push_back(node.m_key);
  return keys;
}

std::vector<std::string> keysInOrder(const map<TString, TString>& m) {
  std::vector<std::string> keys;
  for (auto& node : m) keys.push_back(node.m_key.c_str());
  return keys;
}

// Plain trial division up to the square root, independent of the table it checks and quick enough
// for values near 13 million.
bool isPrime(uint64_t n) {
  if (n < 2) return false;
  for (uint64_t d = 2; d * d <= n; ++d)
    if (n % d == 0) return false;
  return true;
}

TEST(MapPrimes, EachEntryIsTheSmallestPrimeAboveItsPowerOfTwo) {
  for (int i = 0; i < 60; ++i) {
    double bound = std::pow(2.0, 4.0 + i / 3.0);
    // Adding 1 after the floor makes the search start strictly above the bound. Entry 0 has bound
    // 16 and gives 17; entry 1 has bound 20.16, starts at 21 and gives 23.
    uint64_t expected = static_cast<uint64_t>(std::floor(bound)) + 1;
    while (!isPrime(expected)) ++expected;
    EXPECT_EQ(expected, mapPrime(i)) << "entry " << i;
  }
  // The entry after the primes is the largest 32-bit value, which is not prime and does not follow
  // the rule tested above.
  EXPECT_EQ(4294967295u, mapPrime(60));
  EXPECT_EQ(13316089u, mapPrime(59));
}

TEST(MapPrimes, BinCountIsFirstPrimeAtLeastTheEstimate) {
  // The estimate is n / 0.75 with the fraction dropped: 13 gives 17.33, so 17 still suffices,
  // while 16 gives 21 and moves on to 23. For 20000000 the estimate 26666666 lies beyond the
  // largest prime in the table and is used as it is.
  const struct {
    uint64_t n;
    uint32_t bins;
  } cases[] = {{0, 17}, {12, 17}, {13, 17}, {16, 23}, {39, 53}, {31, 41}, {120, 163},
               {9987066, 13316089}, {9987067, 13316089}, {20000000, 26666666}};
  for (const auto& c : cases) EXPECT_EQ(c.bins, mapBinCountFor(c.n, 0.75f)) << "n " << c.n;
}

TEST(Map, GrowsThroughThePrimeTableAsEntriesArrive) {
  TIntMap m;
  // No bins exist before the first insertion, yet the map already reports the 17 it will create.
  EXPECT_FALSE(m.hasBins());
  EXPECT_EQ(17u, m.binCount());
  // The steps sit on both sides of each limit, which is 2.25 entries per bin: 17 x 2.25 = 38.25,
  // so the 39th entry causes growth. The new size comes from the count: 39 / 0.75 = 52, and the
  // next prime is 53.
  const struct {
    int32_t entries;
    uint32_t bins;
  } steps[] = {{1, 17}, {38, 17}, {39, 53}, {119, 53}, {120, 163}, {366, 163}, {367, 521}};
  int32_t inserted = 0;
  for (const auto& step : steps) {
    while (inserted < step.entries) m[inserted++] = 1;
    EXPECT_TRUE(m.hasBins());
    EXPECT_EQ(step.bins, m.binCount()) << "after " << step.entries << " entries";
    EXPECT_EQ(static_cast<uint64_t>(step.entries), m.count());
  }
}

TEST(Map, RemoveAllKeepsTheBinCountForTheNextInsertion) {
  TIntMap m;
  for (int32_t i = 0; i < 39; ++i) m[i] = i;
  ASSERT_EQ(53u, m.binCount());
  m.removeAll();
  EXPECT_FALSE(m.hasBins());
  EXPECT_EQ(0u, m.count());
  // The bins are gone but their number is remembered, so refilling does not have to grow from 17
  // again.
  EXPECT_EQ(53u, m.binCount());
  m[7] = 1;
  EXPECT_TRUE(m.hasBins());
  EXPECT_EQ(53u, m.binCount());
  EXPECT_EQ(1, m.valueForKey(7));
}

TEST(Map, ShrinksOnlyFromTablesOf68BinsWhenEntriesFallBelowAQuarter) {
  TIntMap m;
  for (int32_t i = 0; i < 100; ++i) m[i] = i;
  // Sets the size directly, since growth by insertion goes from 53 to 163 and would pass over 131.
  // The limits are 131 x 2.25 and 131 x 0.25, fractions dropped.
  m.rehash(131);  // thresholds 294 and 32
  ASSERT_EQ(131u, m.binCount());
  int32_t next = 0;
  while (m.count() > 32) EXPECT_TRUE(m.removeKey(next++));
  EXPECT_EQ(131u, m.binCount()) << "32 entries are not below the threshold";
  // 69 keys are now gone, leaving 69 to 99. The new size follows from 31 / 0.75 = 41.33, and 41 is
  // itself in the prime table.
  EXPECT_TRUE(m.removeKey(next++));
  EXPECT_EQ(41u, m.binCount()) << "31 entries choose 41 bins";
  for (int32_t k = next; k < 100; ++k) EXPECT_EQ(k, m.valueForKey(k));

  TIntMap small;  // 53 bins: 0.25 x 53 is below 17, so it never shrinks
  for (int32_t i = 0; i < 39; ++i) small[i] = i;
  for (int32_t i = 0; i < 39; ++i) small.removeKey(i);
  EXPECT_EQ(53u, small.binCount());
}

TEST(Map, IteratesBinByBinEachBinNewestFirst) {
  TIntMap m;
  // Modulo 17, keys 0 and 17 share bin 0, keys 1, 18 and 35 share bin 1, and 5 and 22 share bin 5.
  for (int32_t key : {1, 18, 35, 0, 17, 5, 22}) m[key] = key * 10;
  EXPECT_EQ((std::vector<int32_t>{17, 0, 35, 18, 1, 22, 5}), keysInOrder(m));

  map<TString, TString> s;  // "a" hashes to 97 and "r" to 114: both in bin 12 of 17
  for (const char* key : {"c", "a", "b", "", "r"}) s[key] = key;
  EXPECT_EQ((std::vector<std::string>{"", "r", "a", "b", "c"}), keysInOrder(s));
}

TEST(Map, RehashWalksEachBinFromItsHeadSoACollidingChainComesOutOldestFirst) {
  TIntMap m;  // multiples of 901 = 17 x 53 share bin 0 before and after growing
  std::vector<int32_t> descending, ascending;
  // 38 entries are the most that 17 bins hold before growing, so the single chain is still in
  // insertion order, newest first.
  for (int32_t i = 0; i < 38; ++i) m[i * 901] = i;
  for (int32_t i = 37; i >= 0; --i) descending.push_back(i * 901);
  EXPECT_EQ(descending, keysInOrder(m));
  m[38 * 901] = 38;
  ASSERT_EQ(53u, m.binCount());
  // Key 34238, the one that caused the growth, comes out last. It was therefore linked at the head
  // of the old chain before the rehash turned the chain round.
  for (int32_t i = 0; i <= 38; ++i) ascending.push_back(i * 901);
  EXPECT_EQ(ascending, keysInOrder(m));
}

TEST(Map, StringHashIsTimes33PlusSignedByte) {
  // "ab" is 97 x 33 + 98 = 3299. Byte 0xFF counts as -1, so "a" followed by it gives 3201 - 1 =
  // 3200. Longer texts wrap modulo 2^32.
  const struct {
    const char* text;
    uint32_t hash;
  } cases[] = {{"", 0}, {"a", 97}, {"ab", 3299}, {"\xff", 0xFFFFFFFFu}, {"a\xff", 3200},
               {"abcdefghijklmnop", 0x3A492B88u}};
  for (const auto& c : cases) EXPECT_EQ(c.hash, hashText(c.text)) << c.text;
  EXPECT_EQ(hashText("ABC"), hashTextNoCase("abc"));
  // Folding maps ASCII letters to upper case and leaves byte 0xE9 alone.
  EXPECT_EQ(hashText("A\xe9Z"), hashTextNoCase("a\xe9z"));
}

TEST(Map, ValueForKeyOfAMissingKeyInsertsNothingAndSharesOneEmptyValue) {
  map<TString, TString> m;
  const TString& missing = m.valueForKey("absent");
  EXPECT_TRUE(missing.isEmpty());
  EXPECT_FALSE(m.hasBins());
  EXPECT_EQ(0u, m.count());
  map<TString, TString, CItemStringTrait<> > other;
  other["present"] = "x";
  // The empty value is shared even between maps with different key traits, so the reference must
  // not be used for writing.
  EXPECT_EQ(&missing, &other.valueForKey("also absent"));
  EXPECT_EQ(&missing, &m.valueForKey(TString("absent")));
  EXPECT_EQ(1u, other.count());

  m["absent"];  // operator[] inserts an empty value
  EXPECT_EQ(1u, m.count());
  EXPECT_NE(&missing, &m.valueForKey("absent"));

  map<int32_t, bool> flags;
  EXPECT_FALSE(flags.valueForKey(-1));
  // Unlike the line before, this inserts -1 with the value false, which is why contains then finds
  // it.
  EXPECT_FALSE(flags[-1]);
  EXPECT_TRUE(flags.contains(-1));
}

TEST(Map, CaseInsensitiveKeysMeetInOneBin) {
  map<TString, TString, CItemStringTrait<> > m;
  m["Content-Length"] = "12";
  EXPECT_STREQ("12", m.valueForKey("CONTENT-LENGTH").c_str());
  EXPECT_STREQ("12", m["content-length"].c_str());
  EXPECT_EQ(1u, m.count());
  uint32_t upperBin, lowerBin, upperHash, lowerHash;
  decltype(m)::CNode* prev;
  // Comparing bin and hash shows that the trait folds case while hashing. Equality without regard
  // to case would not be enough, as the two spellings would be sought in different bins.
  EXPECT_NE(nullptr, m.GetNode("CONTENT-LENGTH", upperBin, upperHash, prev));
  EXPECT_NE(nullptr, m.GetNode("content-length", lowerBin, lowerHash, prev));
  EXPECT_EQ(upperBin, lowerBin);
  EXPECT_EQ(upperHash, lowerHash);
  EXPECT_TRUE(m.removeKey("CONTENT-length"));
  EXPECT_TRUE(m.isEmpty());

  map<TString, TString> exact;
  exact["Key"] = "v";
  EXPECT_FALSE(exact.contains("KEY"));
}

TEST(Map, RemoveKeyUnlinksFromAnyPlaceInItsBin) {
  TIntMap m;
  for (int32_t key : {1, 18, 35, 52}) m[key] = key;  // one bin: 52, 35, 18, 1
  // 69 also falls in bin 1 (4 x 17 + 1), so this failed search runs through the whole chain before
  // it gives up.
  EXPECT_FALSE(m.removeKey(69));
  EXPECT_TRUE(m.removeKey(35));  // middle
  EXPECT_TRUE(m.removeKey(52));  // head
  EXPECT_TRUE(m.removeKey(1));   // tail
  EXPECT_EQ((std::vector<int32_t>{18}), keysInOrder(m));
  EXPECT_FALSE(m.removeKey(35));
}

TEST(Map, NodesComeFromBlocksOfTenAndAreReused) {
  TIntMap m;
  // One entry more than a block holds, so the eleventh node has to come from a second block.
  for (int32_t i = 0; i < 11; ++i) m[i] = i;
  std::vector<TIntMap::CNode*> nodes;
  for (int32_t i = 0; i < 11; ++i) {
    uint32_t bin, hash;
    TIntMap::CNode* prev;
    nodes.push_back(m.GetNode(i, bin, hash, prev));
  }
  for (int i = 0; i < 9; ++i)
    EXPECT_EQ(reinterpret_cast<char*>(nodes[i]) + sizeof(TIntMap::CNode), reinterpret_cast<char*>(nodes[i + 1]))
        << "the first node of a block is used first";
  EXPECT_NE(reinterpret_cast<char*>(nodes[9]) + sizeof(TIntMap::CNode), reinterpret_cast<char*>(nodes[10]));

  // The memory of key 4's node goes back to the map, and the next insertion must take it before
  // any unused node.
  m.removeKey(4);
  m[100] = 1;
  uint32_t bin, hash;
  TIntMap::CNode* prev;
  EXPECT_EQ(nodes[4], m.GetNode(100, bin, hash, prev)) << "a freed node is taken first";
}

TEST(Map, CopyTakesEveryEntryAndSharesStringValues) {
  map<TString, TString> source, target;
  for (int i = 0; i < 50; ++i) source[TString("key%i", i)] = TString("value %i", i);
  target["stale"] = "gone";
  target.copy(source);
  EXPECT_EQ(50u, target.count());
  EXPECT_FALSE(target.contains("stale"));
  for (auto& node : source) {
    // Looking up through valueForKey adds nothing to target, so a missing key would show as an
    // unequal value.
    const TString& copied = target.valueForKey(node.m_key);
    EXPECT_EQ(node.m_value, copied);
    EXPECT_TRUE(copied.sharesBufferWith(node.m_value));
  }
  map<TString, TString> constructed(source);
  EXPECT_EQ(50u, constructed.count());
  constructed = constructed;
  EXPECT_EQ(50u, constructed.count());
}

TEST(Map, RemovingDuringAWalkIsSafeWhileRehashIsLocked) {
  TIntMap m;
  for (int32_t i = 0; i < 300; ++i) m[i] = i;
  // A rehash relinks the chains, and the saved next pointer would then lead through a different
  // order, skipping or repeating entries.
  m.lockRehash();
  uint32_t bins = m.binCount();
  for (TIntMap::CNode* node = m.first(); node;) {
    // The successor must be read first, because removing the entry gives its node back to the map.
    TIntMap::CNode* next = m.next(node);
    if (node->m_key % 3 != 0) m.removeKey(node->m_key);
    node = next;
  }
  m.unlockRehash();
  // 300 entries occupy 163 bins, whose lower limit is 40; the 100 entries left are above it, so
  // unlocking gives no cause to shrink.
  EXPECT_EQ(bins, m.binCount());
  EXPECT_EQ(100u, m.count());
  for (int32_t i = 0; i < 300; i += 3) EXPECT_EQ(i, m.valueForKey(i));
}

}  // namespace
