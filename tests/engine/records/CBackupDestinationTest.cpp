/*
 * Checks how a backup destination record is loaded from and saved to a real file in a temporary
 * folder. The input files come from the record itself, from small helper classes that write some
 * of its tags, or from bytes put together by hand. A separate record at the same location then
 * loads them, so the compared values have passed through the file. Cases within a test share that
 * one file, and a later case overwrites what an earlier one left. The last test works on the
 * deletion run counter in memory alone.
 */
#include "engine/records/CBackupDestination.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "filesystem/CUnixFileSystem.h"
#include "tests/support/TempFolder.h"

using testsupport::CTempFolder;
using testsupport::readFileBytes;
using testsupport::writeFileBytes;

namespace {

// A description written by an older or foreign writer: only some of the fields.
struct SPartialFields {
  TString m_ticket;
  TGenerationArray m_generations;
  TGenerationArray m_times;
  int64_t m_next = 3;
};

// Writes a file under the tags of the full record but leaves some of them out, so that the rules
// for absent fields can be tested.
class CPartialDestination : public TSettingsFile<CPartialDestination> {
 public:
  CPartialDestination(const TString& location, CBaseFileSystem* fs) : TSettingsFile(location, fs, nullptr, nullptr) {}
  template <class TVisitor>
  void fieldList(TVisitor& visit) {
    visit('c', m_fields.m_generations);
    // An empty array leaves 'r' out of the file altogether, which is the situation of the "no
    // times" case below.
    if (!m_fields.m_times.isEmpty()) visit('r', m_fields.m_times);
    visit('y', m_fields.m_next);
    // The test leaves this ticket empty, so no 'z' reaches the file and the loading record has to
    // make a ticket itself.
    if (!m_fields.m_ticket.isEmpty()) visit('z', m_fields.m_ticket);
  }
  SPartialFields m_fields;
};

// The same with the group 'x' holding only a version.
struct SVersionOnly {
  int32_t m_version = 0;
  template <class TVisitor>
  void fieldList(TVisitor& visit) {
    // This 'f' lies inside the group 'x' and is separate from the top-level 'f' that holds the
    // pending deletes.
    visit('f', m_version);
  }
};
class CVersionedDestination : public TSettingsFile<CVersionedDestination> {
 public:
  CVersionedDestination(const TString& location, CBaseFileSystem* fs) : TSettingsFile(location, fs, nullptr, nullptr) {}
  template <class TVisitor>
  void fieldList(TVisitor& visit) {
    visit('z', m_ticket);
    visit.group('x', m_info);
  }
  // With a ticket in the file the load has none to make, so the version alone decides the outcome.
  TString m_ticket = "T";
  SVersionOnly m_info;
};

TGenerationArray numbers(std::initializer_list<int64_t> values) {
  TGenerationArray out;
  for (int64_t v : values) out.add(v);
  return out;
}

// Copies into a std::vector, which the test macros can compare and print element by element.
std::vector<int64_t> vec(const TGenerationArray& a) { return std::vector<int64_t>(a.begin(), a.end()); }

class CBackupDestinationTest : public ::testing::Test {
 protected:
  // The same path as file(), in the string type that the record's constructor takes.
  TString location() const { return TString(m_folder.sub(".computer/backup.destination").c_str()); }
  std::string file() const { return m_folder.sub(".computer/backup.destination"); }

  CTempFolder m_folder;
  CUnixFileSystem m_fs;
};

TEST_F(CBackupDestinationTest, NoFileOrAnEmptyFileIsANewRecordAndNothingIsWritten) {
  // The pass without a file must come first. If its load created the folder, the mkdir of the
  // second pass would fail.
  for (bool emptyFile : {false, true}) {
    if (emptyFile) {
      ASSERT_EQ(mkdir(m_folder.sub(".computer").c_str(), 0755), 0);
      ASSERT_TRUE(writeFileBytes(file(), ""));
    }
    CBackupDestination record(&m_fs, nullptr, nullptr, location());
    EErrorCode status;
    record.load(status);
    ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
    // The load succeeds, yet this flag stays false, which is how a new record is told from one
    // read from a file.
    EXPECT_FALSE(record.m_bloaded);
    // A new record starts at the current version, unlike a file without the group 'x', which loads
    // as version 0.
    EXPECT_EQ(record.m_storageInfo.m_version, 2);
    EXPECT_EQ(record.m_lastBackupTime, -1);
    EXPECT_EQ(record.m_nextGeneration, 0);
    // The ticket already exists in memory although nothing has been written for it.
    EXPECT_EQ(record.m_backupTicket.length(), 44);
    std::string bytes;
    // The read succeeds for the empty file and fails for the missing one, so this also proves that
    // the load did not create a file.
    EXPECT_EQ(readFileBytes(file(), bytes), emptyFile);
    EXPECT_TRUE(bytes.empty());
  }
}

TEST_F(CBackupDestinationTest, ANewRecordSavedWithoutALoadIsOfTheCurrentVersion) {
  ASSERT_EQ(mkdir(m_folder.sub(".computer").c_str(), 0755), 0);
  EErrorCode status;
  {
    CBackupDestination fresh(&m_fs, nullptr, nullptr, location());
    fresh.m_backupTicket = "T";
    fresh.save(status);
    ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  }
  CBackupDestination record(&m_fs, nullptr, nullptr, location());
  record.load(status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  EXPECT_TRUE(record.m_bloaded);
  // No load ran on the saved record and the test set no version on it, so the 2 comes from the
  // record itself.
  EXPECT_EQ(record.m_storageInfo.m_version, 2);
}

TEST_F(CBackupDestinationTest, LoadRulesForTicketsVersionsAndGenerationTimes) {
  struct SCase {
    const char* name;
    TGenerationArray generations, times;
    // Stored as 3 in each case, so the result shows whether the load kept the stored number or
    // replaced it.
    int64_t storedNext;
    std::vector<int64_t> expectedTimes;
    int64_t expectedNext;
  } cases[] = {
      {"no times", numbers({7, 5}), {}, 3, {7, 5}, 8},
      {"times kept", numbers({7, 5}), numbers({700, 500}), 3, {700, 500}, 3},
      {"nothing", {}, {}, 3, {}, 0},
  };
  // In "no times" the generations 7 and 5 also become the times, and the next generation is 8, one
  // past generation 7, instead of the stored 3. In "times kept" the file has its own times, so the
  // stored 3 stands although generation 7 exists. In "nothing" there is no generation to count
  // from, and the stored 3 gives way to 0.
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.name);
    EErrorCode status;
    {
      CPartialDestination written(location(), &m_fs);
      written.m_fields.m_generations = c.generations;
      written.m_fields.m_times = c.times;
      written.m_fields.m_next = c.storedNext;
      written.save(status);
      ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
    }
    CBackupDestination record(&m_fs, nullptr, nullptr, location());
    record.load(status);
    ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
    EXPECT_TRUE(record.m_bloaded);
    EXPECT_EQ(record.m_storageInfo.m_version, 0) << "a record without 'x' is of version 0";
    EXPECT_EQ(vec(record.m_generationTimes), c.expectedTimes);
    EXPECT_EQ(record.m_nextGeneration, c.expectedNext);
    // The missing ticket was made and written at once.
    ASSERT_EQ(record.m_backupTicket.length(), 44);
    // Had the first load kept its new ticket in memory alone, this one would find no 'z' and have
    // to make another.
    CBackupDestination second(&m_fs, nullptr, nullptr, location());
    second.load(status);
    EXPECT_TRUE(second.m_backupTicket == record.m_backupTicket);
  }

  struct SVersion {
    int32_t version;
    // An empty text stands for a load that succeeds; the failure check below is derived from it.
    const char* message;
  } versions[] = {{2, ""},
                  {3, "This backup storage was created with newer Tessaly version. Backup storage version 3, "
                      "Maximum supported backup storage version 2"}};
  for (const SVersion& v : versions) {
    EErrorCode status;
    CVersionedDestination written(location(), &m_fs);
    written.m_info.m_version = v.version;
    written.save(status);
    CBackupDestination record(&m_fs, nullptr, nullptr, location());
    record.load(status);
    EXPECT_EQ(status.isFailure(), *v.message != 0);
    EXPECT_STREQ(status.m_message.c_str(), v.message);
    // Holds for the refused version 3 as well: the version check comes after the fields were taken
    // over, so a failed load can leave a filled record here, unlike the damaged file further down.
    EXPECT_EQ(record.m_storageInfo.m_version, v.version);
  }
}

TEST_F(CBackupDestinationTest, EveryFieldRoundTripsInTheWrittenOrderAndCompressedFilesAreRead) {
  CBackupDestination record(&m_fs, nullptr, nullptr, location());
  // The zero byte needs the explicit length, since a C string would end there. 0xAA is the byte
  // that introduces a tag in the stream, and it appears in many values here so that a reader
  // mistaking data for a tag would be caught.
  record.m_computerId = TString::fromBytes("\x00\xAA\x01", 3);
  record.m_computerName = "Mac \xAA";
  record.m_generationList = numbers({9, 0xAA});
  record.m_generationTimes = numbers({1700000000, 0x1AA});
  record.m_deletingGenerations = numbers({5});
  record.m_pendingDeletes[0xAA] = ".computer/prefix_3";
  record.m_storageSize = 0xAAAA;
  record.m_lastBackupTime = 1700000001;
  record.m_deleteRun = -2;
  record.m_namespaceMode = 0x4;
  record.m_abilities = abilityProbed | abilityNoLinks;
  record.m_nodesMode = 3;
  record.m_nextPrefix = 12;
  record.m_nextGeneration = 10;
  record.m_backupTicket = "ticket";
  record.m_encryptionTicket = "enc";
  record.m_storageInfo.m_runTotal1 = 1;
  record.m_storageInfo.m_runTotal2 = 2;
  record.m_storageInfo.m_runTotal3 = 3;
  // This key and the counter below do not fit in 32 bits. Cut to 32 bits, both would become 0.
  record.m_storageInfo.m_committedTransactions[0x100000000ull] = true;
  record.m_storageInfo.m_copyFolderTransactionCounter = 0x200000000ull;
  // Must not exceed 2, or the load further down would refuse the file.
  record.m_storageInfo.m_version = 2;
  // The three states cover a whole-tree include, no include at all and a single folder.
  const char* selections[] = {"/", "", "/Users/bo"};
  for (const char* rule : selections) {
    CChangeState& state = record.m_changeStates.addTail()->m_element;
    if (*rule) state.m_matchList.m_include.addPath(TString(rule));
    state.m_matchList.m_exclude.addPath(TString("/tmp"));
    if (*rule == 0) state.m_matchList.m_patterns.add(TString("*.o"));
    state.m_events[TString(rule) + "dev"] = 0xAAull;
    // True for "/" and "/Users/bo", false for the empty rule, so both values of the flag pass
    // through the file.
    state.m_pending = *rule == '/';
    state.m_forcedFolders.addPath(TString("/forced"));
  }
  EErrorCode status;
  record.save(status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();

  // The stream's top-level tags, in the order the record writes them.
  std::string bytes;
  ASSERT_TRUE(readFileBytes(file(), bytes));
  // The tagged stream starts after the 16 bytes of the frame header.
  const uint8_t* stream = reinterpret_cast<const uint8_t*>(bytes.data()) + 16;
  const size_t length = bytes.size() - 16;
  size_t previous = 0;
  // The order is not alphabetical: 'f' follows 'g', and 's', 't', 'o' and 'x' follow 'z'. Each
  // search starts where the previous field ended, so a tag written too early is not found and the
  // test stops there.
  for (char tag : std::string("abcegfkmqrvwyzstox")) {
    size_t fieldLength = 0;
    const size_t at = findField(stream, length, static_cast<uint8_t>(tag), previous, fieldLength);
    ASSERT_NE(at, kNoField) << tag;
    EXPECT_GE(at, previous) << tag;
    previous = at + fieldLength;
  }

  // The first pass reads the plain file that save left. The second overwrites it with a compressed
  // frame, and the same load call has to read both without being told which one it gets.
  for (bool compressed : {false, true}) {
    SCOPED_TRACE(compressed ? "compressed frame" : "plain frame");
    if (compressed) {
      SEncryptionParams params;
      params.counterMode = 1;
      SSha256 sha;
      record.serialize(true, location(), params, sha, &m_fs, nullptr, nullptr, status, true, false);
      ASSERT_TRUE(status.isSuccess());
    }
    CBackupDestination read(&m_fs, nullptr, nullptr, location());
    read.m_generationList = numbers({99});  // containers are replaced, not merged
    read.load(status);
    ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
    EXPECT_TRUE(read.m_computerId == record.m_computerId);
    EXPECT_TRUE(read.m_computerName == record.m_computerName);
    EXPECT_EQ(vec(read.m_generationList), vec(record.m_generationList));
    EXPECT_EQ(vec(read.m_generationTimes), vec(record.m_generationTimes));
    EXPECT_EQ(vec(read.m_deletingGenerations), std::vector<int64_t>{5});
    EXPECT_TRUE(read.m_pendingDeletes.valueForKey(0xAA) == ".computer/prefix_3");
    EXPECT_EQ(read.m_storageSize, 0xAAAA);
    EXPECT_EQ(read.m_lastBackupTime, 1700000001);
    EXPECT_EQ(read.m_deleteRun, -2);
    EXPECT_EQ(read.m_namespaceMode, 0x4u);
    // The two ability flags set above combine to 3.
    EXPECT_EQ(read.m_abilities, 0x3u);
    EXPECT_EQ(read.m_nodesMode, 3);
    EXPECT_EQ(read.m_nextPrefix, 12);
    EXPECT_EQ(read.m_nextGeneration, 10);
    EXPECT_TRUE(read.m_backupTicket == "ticket");
    EXPECT_TRUE(read.m_encryptionTicket == "enc");
    EXPECT_EQ(read.m_storageInfo.m_runTotal3, 3);
    EXPECT_TRUE(read.m_storageInfo.m_committedTransactions.valueForKey(0x100000000ull));
    EXPECT_EQ(read.m_storageInfo.m_copyFolderTransactionCounter, 0x200000000ull);
    ASSERT_EQ(read.m_changeStates.count(), 3u);
    int i = 0;
    // The states must come back in the order they were added, because the index pairs them with
    // the selections.
    for (const CChangeState& state : read.m_changeStates) {
      const char* rule = selections[i++];
      TString matched;
      int64_t value = 0;
      // ["/"] covers everything, the empty tree nothing; restored rules carry -1.
      EXPECT_EQ(state.m_matchList.m_include.m_matchAll, std::string(rule) == "/");
      // A result above 0 means a match. "/" and "/Users/bo" both cover the path, while the empty
      // tree must not. The value is checked for the matching rules alone.
      EXPECT_EQ(state.m_matchList.m_include.findMatch(TString("/Users/bo/x"), matched, value) > 0, *rule != 0);
      if (*rule) {
        EXPECT_EQ(value, -1);
      }
      EXPECT_EQ(state.m_matchList.m_patterns.count(), *rule ? 0u : 1u);
      EXPECT_EQ(state.m_events.valueForKey(TString(rule) + "dev"), 0xAAull);
      EXPECT_EQ(state.m_pending, *rule == '/');
      // The path is stored as a tree, so "/forced" appears as the item "forced" of the top folder,
      // without its slash.
      EXPECT_TRUE(state.m_forcedFolders.m_folder.m_items.contains(TString("forced")));
    }
  }
}

TEST_F(CBackupDestinationTest, AKeyWrittenTwiceKeepsTheLaterValue) {
  // 'f' with two entries of the key 7, then 'z'.
  std::string stream;
  auto put = [&](std::initializer_list<int> b) { for (int x : b) stream.push_back(static_cast<char>(x)); };
  // Tag 'f' is followed by the number of entries, 2, as four bytes with the lowest first.
  put({0xAA, 'f', 2, 0, 0, 0});
  for (const char* text : {"first", "later"}) {
    // One entry: the key 7 in eight bytes, then the text's length 5 in four bytes and the marker
    // before its characters. Both texts have five letters, so the same length fits them.
    put({0xAA, 'n', 7, 0, 0, 0, 0, 0, 0, 0, 0xAA, 'n', 5, 0, 0, 0, 0xAA, 'n'});
    stream += text;
  }
  put({0xAA, 'z', 1, 0, 0, 0, 0xAA, 'n', 'T'});
  TString buffer;
  // Leaves room for the frame header in front of the stream. The length is passed because the
  // bytes are all zero.
  buffer.append(std::string(16, '\0').c_str(), 16);
  buffer.append(stream.data(), static_cast<int32_t>(stream.size()));
  SEncryptionParams params;
  params.counterMode = 1;
  SSha256 sha;
  EErrorCode status;
  TString target;
  TString place = location();
  prepareSettingsSave(place, &m_fs, target, status);
  serializeSettingsStream({false, location(), params, sha, &m_fs, nullptr, nullptr}, buffer, status, true, false);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  CBackupDestination record(&m_fs, nullptr, nullptr, location());
  record.load(status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  // The file announces two entries, but the equal keys fall together into one.
  EXPECT_EQ(record.m_pendingDeletes.count(), 1u);
  EXPECT_TRUE(record.m_pendingDeletes.valueForKey(7) == "later");
}

TEST_F(CBackupDestinationTest, BadInputsFailClearlyAndChangeNothing) {
  EErrorCode status;
  CBackupDestination relative(&m_fs, nullptr, nullptr, TString("relative/backup.destination"));
  relative.load(status);
  EXPECT_STREQ(status.m_message.c_str(), "cannot load settings relative/backup.destination, path is not valid");
  // The status still holds the load's failure here, so the text below also proves that save puts
  // its own message in place.
  relative.save(status);
  EXPECT_STREQ(status.m_message.c_str(), "cannot save settings relative/backup.destination, not a valid path");

  CBackupDestination good(&m_fs, nullptr, nullptr, location());
  good.m_backupTicket = "kept";
  good.save(status);
  std::string bytes;
  ASSERT_TRUE(readFileBytes(file(), bytes));
  // Flipping one bit leaves the length as it was, so the damage shows in the content alone.
  bytes[bytes.size() - 1] ^= 1;
  ASSERT_TRUE(writeFileBytes(file(), bytes));
  CBackupDestination damaged(&m_fs, nullptr, nullptr, location());
  // A value that is not in the file, so any field taken over from the damaged file would replace
  // it.
  damaged.m_storageSize = 77;
  damaged.load(status);
  EXPECT_TRUE(status.isFailure());
  EXPECT_FALSE(damaged.m_bloaded);
  EXPECT_EQ(damaged.m_storageSize, 77);
  std::string after;
  ASSERT_TRUE(readFileBytes(file(), after));
  EXPECT_EQ(after, bytes) << "a damaged record is left as it is";
}

TEST_F(CBackupDestinationTest, DeletionRunsAreNumberedAcrossRestarts) {
  CBackupDestination record(&m_fs, nullptr, nullptr, location());
  // Two completed runs, the second interrupted once and resumed under its number.
  struct SStep {
    bool finish;
    int64_t expected;
  } steps[] = {{false, 1}, {true, -1}, {false, 2}, {false, 2}, {true, -2}};
  for (const SStep& step : steps) {
    if (step.finish) {
      record.finishDeleteRun();
      EXPECT_EQ(record.m_deleteRun, step.expected);
    } else {
      EXPECT_EQ(record.beginDeleteRun(), step.expected);
    }
  }
}

}  // namespace
