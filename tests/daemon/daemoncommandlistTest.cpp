// Every command wardend registers crosses between the two forms: written from the application's bound
// form, read by the owning command wardend's factory makes, written back unchanged, and read into a
// bound form again with equal values.
#include "daemon/daemoncommandlist.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "daemon/commandregistry.h"
#include "tests/protocol/FrameBytes.h"
#include "tests/support/FrameDecoder.h"
#include "tests/support/HexBytes.h"

using testsupport::frameOf;
using testsupport::hexOf;

namespace {

// Random values with plenty of 0xAA bytes.
struct SRandom {
  // A fixed seed gives the same values in each run, so a failure can be repeated.
  std::mt19937 random{7};

  // About one byte in four is 0xAA, the byte that frames escape, so runs of it and places next to
  // field borders come up often.
  uint8_t byte() { return random() % 4 == 0 ? 0xAA : static_cast<uint8_t>(random()); }
  // Gives 0 to 39 bytes, so empty texts occur as well. About a third of the bytes are 0xAA, the
  // others small letters.
  TString text() {
    std::vector<uint8_t> b(random() % 40);
    for (uint8_t& x : b) x = random() % 3 == 0 ? 0xAA : static_cast<uint8_t>('a' + random() % 26);
    return TString::fromBytes(b.data(), static_cast<int32_t>(b.size()));
  }
  // Unused slots have the type nothing; this overload lets roundTrip fill all six slots without
  // asking which are in use.
  void fill(nothing&) {}
  void fill(uint8_t& v) { v = byte(); }
  // The cast keeps the low 32 bits, that is the first four bytes drawn by wide.
  void fill(int32_t& v) { v = static_cast<int32_t>(wide()); }
  void fill(uint32_t& v) { v = static_cast<uint32_t>(wide()); }
  void fill(int64_t& v) { v = static_cast<int64_t>(wide()); }
  // Puts eight drawn bytes together, the first in the lowest place, so that 0xAA can appear at
  // each position of a number.
  uint64_t wide() {
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v |= static_cast<uint64_t>(byte()) << (8 * i);
    return v;
  }
  void fill(TString& v) { v = text(); }
  void fill(SFileId& v) {
    for (uint8_t& b : v.bytes) b = byte();
  }
  void fill(list<TString>& v) {
    // The count of 0 to 3 is drawn once, when the loop starts, and each element is filled in place
    // after it is added.
    for (int i = random() % 4; i > 0; --i) v.addTail()->m_element = text();
  }
  void fill(list<int32_t>& v) {
    for (int i = random() % 4; i > 0; --i) v.addTail(static_cast<int32_t>(wide()));
  }
  // Counting down gives distinct keys, key3, key2 and key1 for a count of 3, so the map gets as
  // many entries as were drawn.
  void fill(map<TString, TString>& v) {
    // Keys are texts: no zero byte.
    for (int i = random() % 4; i > 0; --i) v[TString("key%d", i)] = text();
  }
  void fill(SNode& v) {
    v.type = static_cast<ENodeType>(random() % 5);
    fill(v.mtime);
    fill(v.size);
    fill(v.device);
  }
  void fill(SAttributes& v) {
    fill(v.attributes);
    fill(v.extendedAttributes);
  }
  void fill(list<SUsnRecord>& v) {
    for (int i = random() % 3; i > 0; --i) {
      SUsnRecord& r = v.addTail()->m_element;
      fill(r.fileId);
      fill(r.parentId);
      fill(r.name);
      fill(r.usn);
      fill(r.reason);
    }
  }
};

bool same(const nothing&, const nothing&) { return true; }
// Limited to arithmetic types, so that texts, nodes and the other structures must have their own
// overload below instead of falling back on ==.
template <class T>
bool same(const T& a, const T& b) requires std::is_arithmetic_v<T> {
  return a == b;
}
bool same(const TString& a, const TString& b) { return a.equalBytes(b); }
bool same(const SFileId& a, const SFileId& b) { return memcmp(a.bytes, b.bytes, 16) == 0; }
bool same(const SNode& a, const SNode& b) {
  return a.type == b.type && a.mtime == b.mtime && a.size == b.size && a.device == b.device;
}
bool same(const SUsnRecord& a, const SUsnRecord& b) {
  return same(a.fileId, b.fileId) && same(a.parentId, b.parentId) && same(a.name, b.name) && a.usn == b.usn &&
         a.reason == b.reason;
}
// The counts are compared first, so the iterator over a cannot run past its end while b is walked.
// The order of the elements matters.
template <class T>
bool same(const list<T>& a, const list<T>& b) {
  if (a.count() != b.count()) return false;
  auto i = a.begin();
  for (const T& element : b) {
    if (!same(*i, element)) return false;
    ++i;
  }
  return true;
}
// With equal counts, finding each key of a in b with the same value is enough for equality. The
// order of the entries plays no part.
bool same(const map<TString, TString>& a, const map<TString, TString>& b) {
  if (a.count() != b.count()) return false;
  for (const auto& entry : a) {
    const TString* other = b.lookup(entry.m_key);
    if (!other || !other->equalBytes(entry.m_value)) return false;
  }
  return true;
}
bool same(const SAttributes& a, const SAttributes& b) {
  return same(a.attributes, b.attributes) && same(a.extendedAttributes, b.extendedAttributes);
}

// The form names and value texts of the independent reader (tests/support/framedecode.py).
std::string compactHex(const void* data, size_t n) {
  // The leading x keeps an empty value visible: no bytes give "x", while the bytes AA 07 give
  // "xaa07".
  std::string out = "x";
  const auto* p = static_cast<const uint8_t*>(data);
  for (size_t i = 0; i < n; ++i) {
    char pair[3];
    snprintf(pair, sizeof pair, "%02x", p[i]);
    out += pair;
  }
  return out;
}
std::string hexValue(const TString& s) { return compactHex(s.data(), static_cast<size_t>(s.length())); }
std::string hexValue(const SFileId& v) { return compactHex(v.bytes, 16); }

// The argument only selects the overload; its value is not used. A field type without an overload
// here fails to compile in addSlot.
const char* formOf(const uint8_t&) { return "u8"; }
const char* formOf(const int32_t&) { return "i32"; }
const char* formOf(const uint32_t&) { return "u32"; }
const char* formOf(const int64_t&) { return "i64"; }
const char* formOf(const SFileId&) { return "block16"; }
const char* formOf(const TString&) { return "str"; }
const char* formOf(const list<TString>&) { return "strlist"; }
const char* formOf(const list<int32_t>&) { return "intlist"; }
const char* formOf(const map<TString, TString>&) { return "strmap"; }
const char* formOf(const SNode&) { return "node"; }
const char* formOf(const SAttributes&) { return "attrs"; }
const char* formOf(const list<SUsnRecord>&) { return "usnlist"; }

std::string describe(const uint8_t& v) { return std::to_string(v); }
std::string describe(const int32_t& v) { return std::to_string(v); }
std::string describe(const uint32_t& v) { return std::to_string(v); }
std::string describe(const int64_t& v) { return std::to_string(v); }
std::string describe(const SFileId& v) { return hexValue(v); }
std::string describe(const TString& v) { return hexValue(v); }
// Joins the entries in the map's own order, as in {x6b:x61;x6c:x}, where the second value is
// empty.
std::string describe(const map<TString, TString>& v) {
  std::string out = "{";
  bool first = true;
  for (const auto& entry : v) {
    out += (first ? "" : ";") + hexValue(entry.m_key) + ":" + hexValue(entry.m_value);
    first = false;
  }
  return out + "}";
}
// The numbers stand in a fixed order: a node of type 2 with time 5, size 9 and device -1 gives
// (2;5;9;-1).
std::string describe(const SNode& v) {
  return "(" + std::to_string(static_cast<int>(v.type)) + ";" + std::to_string(v.mtime) + ";" +
         std::to_string(v.size) + ";" + std::to_string(v.device) + ")";
}
std::string describe(const SAttributes& v) { return "(" + describe(v.attributes) + ";" + describe(v.extendedAttributes) + ")"; }
std::string describe(const SUsnRecord& v) {
  return "(" + hexValue(v.fileId) + ";" + hexValue(v.parentId) + ";" + hexValue(v.name) + ";" + std::to_string(v.usn) +
         ";" + std::to_string(v.reason) + ")";
}
// This template must stay below the overloads for its elements: for plain numbers such as int32_t
// only functions declared before it are found. An empty list gives [].
template <class T>
std::string describe(const list<T>& v) {
  std::string out = "[";
  bool first = true;
  for (const T& element : v) {
    out += (first ? "" : ";") + describe(element);
    first = false;
  }
  return out + "]";
}

// Pairs a frame and its signature, which tells the independent reader the fields to expect, with
// the line that reader has to print.
struct SDecodeCase {
  testsupport::SFrameToDecode frame;
  std::string expected;
};

// Adds one field to both texts and skips unused slots. For a uint8_t of 7 under tag 0xf2 the
// signature gets f2:u8 and the expected line gets f2=7 after a space. A comma separates the
// signature's fields, but none stands before the first.
template <class T>
void addSlot(uint8_t tag, const T& value, std::string& signature, std::string& expected) {
  if constexpr (!std::is_same_v<T, nothing>) {
    char tagText[3];
    snprintf(tagText, sizeof tagText, "%02x", tag);
    signature += std::string(signature.empty() ? "" : ",") + tagText + ":" + formOf(value);
    expected += std::string(" ") + tagText + "=" + describe(value);
  }
}

// Takes the command by its base template, so the compiler deduces types, tags and identifier and
// one function serves all commands. The expected line is thus built from the declared types, not
// from the frame's bytes.
template <class T1, uint8_t c1, class T2, uint8_t c2, class T3, uint8_t c3, class T4, uint8_t c4, class T5, uint8_t c5,
          class T6, uint8_t c6, int kId>
SDecodeCase decodeCaseOf(TDataContainerCommand<kId, T1, c1, T2, c2, T3, c3, T4, c4, T5, c5, T6, c6>& command,
                         const std::vector<uint8_t>& frame) {
  SDecodeCase c;
  c.expected = "id=" + std::to_string(kId) + " size=" + std::to_string(frame.size()) +
               " length=" + std::to_string(frame.size());
  // The slots are added in the order 1 to 6, which has to be the order in which the reader prints
  // the fields.
  addSlot(c1, command.template value<1>(), c.frame.signature, c.expected);
  addSlot(c2, command.template value<2>(), c.frame.signature, c.expected);
  addSlot(c3, command.template value<3>(), c.frame.signature, c.expected);
  addSlot(c4, command.template value<4>(), c.frame.signature, c.expected);
  addSlot(c5, command.template value<5>(), c.frame.signature, c.expected);
  addSlot(c6, command.template value<6>(), c.frame.signature, c.expected);
  // A command without fields gets "-", so that its signature is not an empty text.
  if (c.frame.signature.empty()) c.frame.signature = "-";
  c.frame.bytes = frame;
  return c;
}

// Filled by roundTrip and read after the last round, when all frames are decoded together. The
// position in this list ties each decoded line to its expected text.
std::vector<SDecodeCase> g_decodeCases;

// Takes one command type through both forms: a bound command writes random values, the factory's
// owning command reads and rewrites them, and a second bound command reads them back. A failing
// ASSERT leaves only this call, so the commands after it are still tried.
template <class C>
void roundTrip(SRandom& random, int round) {
  typename C::SValueStorage sent;
  random.fill(sent.m_value1);
  random.fill(sent.m_value2);
  random.fill(sent.m_value3);
  random.fill(sent.m_value4);
  random.fill(sent.m_value5);
  random.fill(sent.m_value6);
  // The bound command works on the values inside sent rather than on its own, so sent must live as
  // long as it does.
  C bound(nullptr, sent);
  // An answer's level and message belong to the command itself, not to the storage, and are set
  // after it is built.
  if constexpr (C::kIsAnswer) {
    bound.m_level = random.byte();
    bound.m_message = random.text();
  }
  std::vector<uint8_t> frame = frameOf(bound);
  g_decodeCases.push_back(decodeCaseOf(bound, frame));

  CDataCommand* made = nullptr;
  IDataContainer* container = nullptr;
  ASSERT_TRUE(commandFactoryTable[C::kIdentifier](nullptr, made, container)) << C::kIdentifier;
  // Created before the checks that may leave the function, so that the made command is released on
  // those paths too.
  CAutoRefPtr<CDataCommand> owner(made);
  ASSERT_NE(container->read(frame.data(), frame.size()), nullptr) << C::kIdentifier;
  // Compared as hex, so that a difference is readable in the output. A field the owning form lost
  // or changed would alter the rewritten frame.
  EXPECT_EQ(hexOf(frameOf(*made)), hexOf(frame)) << C::kIdentifier;

  // Every cut of the frame is read without reading past it; a refused cut changes nothing.
  if (round == 0) {
    CDataCommand* fresh = nullptr;
    IDataContainer* freshContainer = nullptr;
    commandFactoryTable[C::kIdentifier](nullptr, fresh, freshContainer);
    CAutoRefPtr<CDataCommand> freshOwner(fresh);
    // The frame of an untouched command is the measure for "changes nothing": a refused read must
    // leave a target that writes exactly these bytes.
    const std::string initial = hexOf(frameOf(*fresh));
    for (size_t cut = 0; cut < frame.size(); ++cut) {
      // The part is copied into a vector of its own, so a read past the cut leaves the buffer and
      // can be caught by a sanitizer instead of quietly finding the rest of the frame.
      std::vector<uint8_t> part(frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(cut));
      CDataCommand* target = nullptr;
      IDataContainer* targetContainer = nullptr;
      // Each cut gets a new command, so values taken in by an earlier cut cannot hide or cause a
      // difference.
      commandFactoryTable[C::kIdentifier](nullptr, target, targetContainer);
      CAutoRefPtr<CDataCommand> targetOwner(target);
      // A cut that is accepted is not checked further; only a refused one has to leave the initial
      // values in place.
      if (!targetContainer->read(part.data(), part.size())) {
        EXPECT_EQ(hexOf(frameOf(*target)), initial) << C::kIdentifier << " cut at " << cut;
      }
    }
  }

  typename C::SValueStorage received;
  // Reading into this command fills received, which can then be compared slot by slot with sent.
  C back(nullptr, received);
  ASSERT_NE(back.read(frame.data(), frame.size()), nullptr) << C::kIdentifier;
  EXPECT_EQ(back.id(), C::kIdentifier);
  // Slots 3 to 6 are compared alike for both kinds. Slots 1 and 2 belong to the storage only in
  // requests; answers compare level and message on the commands instead.
  bool equal = same(received.m_value3, sent.m_value3) && same(received.m_value4, sent.m_value4) &&
               same(received.m_value5, sent.m_value5) && same(received.m_value6, sent.m_value6);
  if constexpr (C::kIsAnswer) {
    equal = equal && back.m_level == bound.m_level && same(back.m_message, bound.m_message);
  } else {
    equal = equal && same(received.m_value1, sent.m_value1) && same(received.m_value2, sent.m_value2);
  }
  EXPECT_TRUE(equal) << "command " << C::kIdentifier;
}

// The list argument only carries the types. The fold calls roundTrip for each command in list
// order, and as they share one random source, the values of a command depend on those drawn before
// it.
template <class... TCommands>
void roundTripAll(TCommandList<TCommands...>, SRandom& random, int round) {
  (roundTrip<TCommands>(random, round), ...);
}

TEST(DaemonCommandList, EveryCommandCrossesBetweenBoundAndOwningForm) {
  SRandom random;
  // Ten rounds give each command ten sets of values; the cuts are tried in round 0 alone, as they
  // need a new command for each byte of the frame.
  for (int round = 0; round < 10; ++round) roundTripAll(TDaemonCommandList(), random, round);

  // The independent reader decodes every frame written above to the values that were written.
  std::vector<testsupport::SFrameToDecode> frames;
  for (const SDecodeCase& c : g_decodeCases) frames.push_back(c.frame);
  // All frames go to the reader in one call, and its lines are expected in the same order.
  std::vector<std::string> lines = testsupport::decodeFramesWithPython(frames);
  // Must hold before the loop indexes both lists by the same number. On a mismatch the first line
  // is shown, as it may tell what went wrong.
  ASSERT_EQ(lines.size(), g_decodeCases.size()) << (lines.empty() ? "" : lines[0]);
  for (size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i], g_decodeCases[i].expected);
}

}  // namespace
