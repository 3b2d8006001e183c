/*
 * Exercises how a backup list is kept in a file: saving, loading, starting without a usable file,
 * and looking up jobs and their storages. In the file tests a list is first bound to the fixture's
 * path, then filled or given bytes to read, and each call reports through an EErrorCode that the
 * next call reuses. A second list bound to the same path shows what really reached the disk.
 * Expected streams are written as hex, where the byte aa introduces a field letter, and many test
 * values contain 0xAA because that byte needs escaping. The last tests need no file of their own,
 * or ask for the shared instance under a redirected home.
 */
#include "engine/jobs/CBackupList.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "tests/engine/jobs/JobListFixture.h"

using testsupport::hexOf;

namespace {

class CBackupListFile : public testsupport::JobListFixture {};

// Two jobs with schedules and run histories, two storage entries, and bytes 0xAA in texts and values.
void fill(CBackupList& list) {
  CBackupOutward& first = list.m_jobs.addTail()->m_element;
  first.m_name = TString("Documents \xAA");
  first.m_storageUrl = TString("/Volumes/Backup");
  // The number is the marker byte itself, so its lowest byte has to be escaped on saving and
  // restored on loading.
  first.m_threadNumber = 0xAA;
  // Both the highest and the lowest bit are set, so a load that lost the top bit or treated the
  // flags as a smaller type would change the value.
  first.m_jobFlags = 0x80000001u;
  first.m_backupSelection.m_include.addPath(TString("/Users/bob"));
  first.m_backupSelection.m_exclude.addPath(TString("/Users/bob/Library/Caches"));
  first.m_restoreSelection.m_include.addPath(TString("/Users/bob/Documents/\xAA"));
  first.m_schedule.m_schedulePeriod = 3600;
  first.m_schedule.m_previousBackupTime = 1700000000;
  first.m_schedule.m_firstRunTime = 1600000000;
  // Negative values differ from the defaults of 0 failures and a verify period of 604800 seconds,
  // so a field that was dropped on the way shows up as its default.
  first.m_schedule.m_backupFailures = -1;
  first.m_schedule.m_verifyPeriod = -1;
  SBackupEvent& older = first.m_schedule.m_events.addTail()->m_element;
  older.m_time = 1690000000;
  older.m_error = TString("cannot open storage");
  older.m_logPath = TString("/home/u/Library/Logs/Quorvel/1-Documents.log");
  older.m_verification = true;
  SBackupEvent problem;
  problem.m_time = 1695000000;
  problem.m_consistencyProblem = true;
  // The event joins at the head although it was created later, so the list runs from 1695000000
  // down to 1690000000. The read-back test relies on this order when it looks at head and tail.
  first.m_schedule.m_events.addHead(problem);
  CBackupOutward& second = list.m_jobs.addTail()->m_element;
  second.m_name = TString("Photos");
  second.m_storageUrl = TString("sftp://host/backups");
  // In the eight-byte field this gives four marker bytes in a row followed by four zero bytes,
  // which tests escaping of neighbouring markers.
  second.m_schedule.m_previousAttemptBackupTime = 0xAAAAAAAALL;
  // The two times differ so that a load which exchanged them would make the second save write
  // other bytes than the first.
  second.m_schedule.m_previousVerifyTime = 5;
  second.m_schedule.m_previousAttemptVerifyTime = 6;
  second.m_schedule.m_verifyFailures = 3;
  CBackupStorage& local = list.m_storages.m_storages.addTail()->m_element;
  local.m_url = TString("/Volumes/Backup");
  CBackupStorage& remote = list.m_storages.m_storages.addTail()->m_element;
  remote.m_url = TString("sftp://host/backups");
  remote.m_user = TString("bob");
  remote.m_password = TString("pa\xAAss");
  // Zero is a real setting here, not a missing one: an absent field would load as 24, so the zero
  // has to be written out.
  remote.m_retention.m_deleteAfterMonths = 0;
  remote.m_retention.m_minutesAfterMinutes = 0xAA;
  remote.m_retention.m_deleteAfterMinutes = 120;
}

// The stream is two fields of six bytes each: the marker, a letter and a four-byte count of zero,
// once for jobs (61) and once for storages (65). The remaining 16 of the 28 file bytes lie outside
// the stream.
TEST_F(CBackupListFile, EmptyListIsTwelveBytesInAPrivateFile) {
  CBackupList list;
  bind(list);
  EErrorCode status;
  list.save(status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  EXPECT_EQ(28u, fileBytes().size());
  EXPECT_EQ("aa 61 00 00 00 00 aa 65 00 00 00 00", streamHex());
  struct stat st;
  ASSERT_EQ(0, ::stat(file().c_str(), &st));
  // The mask drops the file type but keeps the special permission bits, so the comparison covers
  // the whole mode and not just the nine read, write and execute bits.
  EXPECT_EQ(0600u, st.st_mode & 07777);

  // A file someone had left readable by all becomes private with the next save.
  ASSERT_EQ(0, ::chmod(file().c_str(), 0644));
  list.save(status);
  ASSERT_EQ(0, ::stat(file().c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 07777);
  struct stat tmp;
  // A successful save must leave no file with the .tmp suffix beside the list.
  EXPECT_NE(0, ::stat((file() + ".tmp").c_str(), &tmp));
}

// Saves a filled list, loads it into a fresh one and saves that again. The single checks name the
// field that went wrong, while the final byte comparison also catches fields that have no check of
// their own.
TEST_F(CBackupListFile, PopulatedListReadsBackAndWritesTheSameBytes) {
  CBackupList list;
  bind(list);
  fill(list);
  EErrorCode status;
  list.save(status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  // The bytes must be taken now, because the second list is bound to the same path and its save
  // replaces them.
  const std::string written = fileBytes();

  CBackupList again;
  bind(again);
  again.load(status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  EXPECT_TRUE(again.m_bloaded);
  ASSERT_EQ(2u, again.m_jobs.count());
  const CBackupOutward& first = again.m_jobs.head()->m_element;
  EXPECT_STREQ("Documents \xAA", first.m_name.c_str());
  EXPECT_EQ(0xAA, first.m_threadNumber);
  EXPECT_EQ(0x80000001u, first.m_jobFlags);
  // A separately filled list supplies the expected selections, so the comparison does not depend
  // on the list that was saved.
  CBackupList original;
  fill(original);
  EXPECT_TRUE(first.m_backupSelection.isEqual(original.m_jobs.head()->m_element.m_backupSelection));
  EXPECT_TRUE(first.m_restoreSelection.isEqual(original.m_jobs.head()->m_element.m_restoreSelection));
  // A counter-check: without it, an isEqual that answered true for everything would pass the two
  // lines above.
  EXPECT_FALSE(first.m_backupSelection.isEqual(first.m_restoreSelection));
  EXPECT_EQ(3600, first.m_schedule.m_schedulePeriod);
  EXPECT_EQ(-1, first.m_schedule.m_backupFailures);
  EXPECT_EQ(-1, first.m_schedule.m_verifyPeriod);
  ASSERT_EQ(2u, first.m_schedule.m_events.count());
  EXPECT_TRUE(first.m_schedule.m_events.head()->m_element.m_consistencyProblem);
  EXPECT_EQ(1690000000, first.m_schedule.m_events.tail()->m_element.m_time);
  EXPECT_TRUE(first.m_schedule.m_events.tail()->m_element.m_verification);
  const CBackupOutward& second = again.m_jobs.tail()->m_element;
  EXPECT_EQ(0xAAAAAAAALL, second.m_schedule.m_previousAttemptBackupTime);
  EXPECT_EQ(3, second.m_schedule.m_verifyFailures);
  ASSERT_EQ(2u, again.m_storages.m_storages.count());
  const CBackupStorage& remote = again.m_storages.m_storages.tail()->m_element;
  EXPECT_STREQ("pa\xAAss", remote.m_password.c_str());
  EXPECT_EQ(0, remote.m_retention.m_deleteAfterMonths);
  EXPECT_EQ(0xAA, remote.m_retention.m_minutesAfterMinutes);

  again.save(status);
  ASSERT_TRUE(status.isSuccess());
  // Equal bytes mean that loading lost nothing the format stores, and that saving the same content
  // twice gives the same result.
  EXPECT_EQ(hexOf(written), hexOf(fileBytes()));
}

// Fixes the format byte by byte, so a change that still reads its own output but could not read
// existing files fails here. Numbers are stored lowest byte first, aa a9 opens a nested object and
// aa a8 closes it. A text is its four-byte length, aa 6e and then its bytes.
TEST_F(CBackupListFile, ValuesAreEncodedExactly) {
  struct Case {
    const char* what;
    void (*set)(CBackupList&);
    const char* expected;  // the whole stream
  };
  // In the default job the schedule period reads 08 07 00 00, which is 0x0708 or 1800, and the
  // verify period 80 3a 09 00 is 0x093a80 or 604800. The thread number ff ff ff ff is -1. Fields
  // that hold their default or an empty text are written too.
  const Case cases[] = {
      {"default job with an empty name",
       [](CBackupList& l) { l.m_jobs.addTail(); },
       "aa 61 01 00 00 00 aa 6e aa a9"
       " aa 63 aa a9 aa 61 00 00 00 00 aa 62 00 00 00 00 aa 64 00 00 00 00 aa a8"
       " aa 64 00 00 00 00 aa 6e"
       " aa 68 aa a9 aa 61 08 07 00 00 00 00 00 00 aa 63 00 00 00 00 00 00 00 00"
       " aa 64 00 00 00 00 00 00 00 00 aa 65 00 00 00 00 aa 67 00 00 00 00 00 00 00 00"
       " aa 68 00 00 00 00 aa 69 80 3a 09 00 00 00 00 00 aa 6a 00 00 00 00"
       " aa 6b 00 00 00 00 00 00 00 00 aa 6c 00 00 00 00 00 00 00 00 aa a8"
       " aa 6a 00 00 00 00 aa 6e"
       " aa 6b aa a9 aa 61 00 00 00 00 aa 62 00 00 00 00 aa 64 00 00 00 00 aa a8"
       " aa 74 ff ff ff ff aa 75 00 00 00 00 aa a8"
       " aa 65 00 00 00 00"},
      {"storage with 0xAA in a rule and a text",
       [](CBackupList& l) {
         CBackupStorage& s = l.m_storages.m_storages.addTail()->m_element;
         s.m_user = TString("\xAA");
         // The value 0xAA is stored as aa aa a9 00 00 00: the data byte aa is followed by aa a9,
         // and the three remaining bytes stay as they are. The one-byte user text is escaped
         // likewise, yet its length stays 1, so lengths count bytes before escaping.
         s.m_retention.m_dailyAfterDays = 0xAA;
       },
       "aa 61 00 00 00 00 aa 65 01 00 00 00 aa 6e aa a9"
       " aa 61 00 00 00 00 aa 6e aa 62 01 00 00 00 aa 6e aa aa a9 aa 63 00 00 00 00 aa 6e"
       " aa 64 18 00 00 00 aa 65 06 00 00 00 aa 66 aa aa a9 00 00 00 aa 67 00 00 00 00 aa 68 00 00 00 00"
       " aa a8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CBackupList list;
    bind(list);
    c.set(list);
    EErrorCode status;
    list.save(status);
    ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
    EXPECT_EQ(c.expected, streamHex());
  }
}

// A count is escaped like other values. With 170 storages its lowest byte is aa, and a reader that
// took this for the start of a field would lose the list.
TEST_F(CBackupListFile, CountWithTheMarkerByteIsEscaped) {
  CBackupList list;
  bind(list);
  for (int i = 0; i < 0xAA; ++i) list.m_storages.m_storages.addTail();
  EErrorCode status;
  list.save(status);
  ASSERT_TRUE(status.isSuccess());
  // Sixteen bytes of hex with single spaces between them make 16 * 3 - 1 = 47 characters, which
  // ends just after the aa 6e that follows the count.
  EXPECT_EQ("aa 61 00 00 00 00 aa 65 aa aa a9 00 00 00 aa 6e", streamHex().substr(0, 47));
  CBackupList again;
  bind(again);
  again.load(status);
  ASSERT_TRUE(status.isSuccess());
  EXPECT_EQ(0xAAu, again.m_storages.m_storages.count());
}

// Loading tolerates fields it does not know and fields that are missing. The thread number in the
// second job has two bytes (05 00) instead of four, so it is passed over and the job keeps -1
// rather than 5.
TEST_F(CBackupListFile, AbsentFieldsTakeTheirDefaults) {
  // One job with only a name, twice the same name (the second with an unknown field and a thread
  // number of the wrong width); one storage entry with only a URL.
  writeStream(
      "aa 61 02 00 00 00"
      " aa 6e aa a9 aa 64 01 00 00 00 aa 6e 41 aa a8"
      " aa 6e aa a9 aa 7a 01 aa 64 01 00 00 00 aa 6e 41 aa 74 05 00 aa a8"
      " aa 65 01 00 00 00 aa 6e aa a9 aa 61 01 00 00 00 aa 6e 2f aa a8");
  CBackupList list;
  bind(list);
  EErrorCode status;
  list.load(status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  ASSERT_EQ(2u, list.m_jobs.count());
  // Both jobs must come out alike, which shows that the unknown field 7a and the short number
  // neither disturb the name between them nor end the job early.
  for (const CBackupOutward& job : list.m_jobs) {
    EXPECT_STREQ("A", job.m_name.c_str());
    EXPECT_EQ(1800, job.m_schedule.m_schedulePeriod);
    EXPECT_EQ(604800, job.m_schedule.m_verifyPeriod);
    EXPECT_EQ(0, job.m_schedule.m_previousBackupTime);
    EXPECT_EQ(0, job.m_schedule.m_backupFailures);
    EXPECT_TRUE(job.m_schedule.m_events.isEmpty());
    EXPECT_EQ(-1, job.m_threadNumber);
    EXPECT_EQ(0u, job.m_jobFlags);
  }
  ASSERT_EQ(1u, list.m_storages.m_storages.count());
  const SDeleteAndCopyOption& rules = list.m_storages.m_storages.head()->m_element.m_retention;
  EXPECT_EQ(24, rules.m_deleteAfterMonths);
  EXPECT_EQ(6, rules.m_monthlyAfterMonths);
  EXPECT_EQ(30, rules.m_dailyAfterDays);
  EXPECT_EQ(0, rules.m_minutesAfterMinutes);
  EXPECT_EQ(0, rules.m_deleteAfterMinutes);

  // A file without 'a' and 'e' empties a list that held jobs and entries.
  writeStream("aa 7a 00");
  // The same list is loaded again on purpose: a sound stream replaces the content, so absent lists
  // mean empty ones and nothing is merged with the earlier jobs.
  list.load(status);
  ASSERT_TRUE(status.isSuccess());
  EXPECT_TRUE(list.m_jobs.isEmpty());
  EXPECT_TRUE(list.m_storages.m_storages.isEmpty());
}

// Neither case is a failure, but m_bloaded stays false, which lets a caller tell "nothing was
// there" from "an empty list was read". The job added beforehand must survive both loads.
TEST_F(CBackupListFile, MissingOrEmptyFileLoadsNothing) {
  CBackupList list;
  bind(list);
  EErrorCode status;
  list.addBackup(TString("Kept"), status);
  list.load(status);
  EXPECT_TRUE(status.isSuccess());
  EXPECT_FALSE(list.m_bloaded);
  writeStream("");
  // Here the file itself has no bytes at all, unlike a file whose stream merely holds no jobs.
  ASSERT_TRUE(testsupport::writeFileBytes(file(), ""));
  list.load(status);
  EXPECT_TRUE(status.isSuccess());
  EXPECT_FALSE(list.m_bloaded);
  ASSERT_EQ(1u, list.m_jobs.count());
  EXPECT_STREQ("Kept", list.m_jobs.head()->m_element.m_name.c_str());
}

// A load either succeeds as a whole or changes nothing. The first stream announces nine jobs but
// holds one, and the second breaks off inside the length of a name, so both fail after a job has
// already begun.
TEST_F(CBackupListFile, UnsoundFileLeavesTheListUnchanged) {
  const char* streams[] = {
      "aa 61 09 00 00 00 aa 6e aa a9 aa a8",          // more jobs than the field holds
      "aa 61 01 00 00 00 aa 6e aa a9 aa 64 01 00",    // an element without its end
  };
  for (const char* stream : streams) {
    SCOPED_TRACE(stream);
    writeStream(stream);
    CBackupList list;
    bind(list);
    EErrorCode status;
    // The job has to be in the list before the load, otherwise a list that was wrongly emptied
    // would look the same as one left alone.
    list.addBackup(TString("Kept"), status);
    list.load(status);
    EXPECT_TRUE(status.isFailure());
    EXPECT_FALSE(list.m_bloaded);
    ASSERT_EQ(1u, list.m_jobs.count());
    EXPECT_STREQ("Kept", list.m_jobs.head()->m_element.m_name.c_str());
  }
}

// An unreadable file must not cost the user its content. The call still succeeds and gives a
// usable list with one new job, but at note level, with a message that names the kept copy and one
// message shown through the port.
TEST_F(CBackupListFile, DamagedFileIsKeptAsideAndReported) {
  const std::string garbage = "this is not a job list, but the user's jobs were in it";
  writeStream("");
  ASSERT_TRUE(testsupport::writeFileBytes(file(), garbage));
  CBackupList list;
  bind(list);
  EErrorCode status;
  list.loadOrStart(status);
  EXPECT_TRUE(status.isSuccess());
  EXPECT_EQ(EErrorCode::levelNote, status.m_level);
  EXPECT_NE(std::string::npos, std::string(status.m_message.c_str()).find("jobs.settings.broken"));
  ASSERT_EQ(1u, list.m_jobs.count());
  EXPECT_STREQ("New backup", list.m_jobs.head()->m_element.m_name.c_str());
  auto calls = m_port.calls();
  ASSERT_EQ(1u, calls.size());
  EXPECT_EQ("message", calls[0].kind);
  EXPECT_EQ("cannot load backup list", calls[0].title);

  // Saving is the step that could destroy the old content, so the copy is checked only afterwards:
  // it holds the garbage, while the list path now holds a readable list.
  list.save(status);
  ASSERT_TRUE(status.isSuccess());
  std::string kept;
  ASSERT_TRUE(testsupport::readFileBytes(file() + ".broken", kept));
  EXPECT_EQ(garbage, kept);
  CBackupList reread;
  bind(reread);
  reread.load(status);
  ASSERT_TRUE(status.isSuccess());
  ASSERT_EQ(1u, reread.m_jobs.count());
  EXPECT_STREQ("New backup", reread.m_jobs.head()->m_element.m_name.c_str());
}

// A list path that holds a folder or a link is refused with a line saying so, by the load and by the
// save, and nothing there or behind the link is read through, moved or replaced.
TEST_F(CBackupListFile, AFolderOrALinkAtTheListPathIsRefusedAndLeftAsItIs) {
  writeStream("");
  // Clears the path so that a folder or a link can be created there in turn.
  ASSERT_EQ(0, ::unlink(file().c_str()));
  const std::string elsewhere = file() + ".elsewhere";
  ASSERT_TRUE(testsupport::writeFileBytes(elsewhere, "the user's own file"));
  struct SCase {
    const char* kind;
    bool link;
  };
  for (const SCase& item : {SCase{"a folder", false}, SCase{"a link", true}}) {
    SCOPED_TRACE(item.kind);
    ASSERT_EQ(0, item.link ? ::symlink(elsewhere.c_str(), file().c_str()) : ::mkdir(file().c_str(), 0700));
    CBackupList list;
    bind(list);
    EErrorCode status;
    list.loadOrStart(status);
    ASSERT_TRUE(status.isFailure());
    EXPECT_NE(std::string::npos, std::string(status.m_message.c_str()).find(std::string("is ") + item.kind))
        << status.m_message.c_str();
    // Gives the list something to write, so that the refusal below cannot come from having nothing
    // to save.
    list.addBackup(TString("New"), status);
    list.save(status);
    EXPECT_TRUE(status.isFailure());
    struct stat info;
    // Unlike stat, lstat looks at the link itself, so a link replaced by a regular file would be
    // noticed.
    ASSERT_EQ(0, ::lstat(file().c_str(), &info));
    EXPECT_EQ(item.link ? S_IFLNK : S_IFDIR, info.st_mode & S_IFMT);
    std::string kept;
    ASSERT_TRUE(testsupport::readFileBytes(elsewhere, kept));
    EXPECT_EQ("the user's own file", kept);
    EXPECT_FALSE(std::filesystem::exists(file() + ".broken"));
    // The next round creates its own entry at the same path, which fails if this one is still
    // there.
    ASSERT_EQ(0, item.link ? ::unlink(file().c_str()) : ::rmdir(file().c_str()));
  }
}

// A first start is no incident: the level is plain success, not the note given for a damaged file,
// and the port receives no message.
TEST_F(CBackupListFile, MissingFileStartsWithNewBackupSilently) {
  CBackupList list;
  bind(list);
  EErrorCode status;
  list.loadOrStart(status);
  EXPECT_EQ(EErrorCode::levelSuccess, status.m_level);
  ASSERT_EQ(1u, list.m_jobs.count());
  EXPECT_STREQ("New backup", list.m_jobs.head()->m_element.m_name.c_str());
  EXPECT_TRUE(m_port.calls().empty());
}

// Names are compared with regard to case: "New backup" is refused the second time, while "new
// backup" counts as another job.
TEST(CBackupList, AddAndFindJobsByExactName) {
  CBackupList list;
  EErrorCode status;
  list.addBackup(TString("New backup"), status);
  EXPECT_TRUE(status.isSuccess());
  list.addBackup(TString("New backup"), status);
  EXPECT_EQ(2, status.m_level);
  EXPECT_STREQ("cannot add backup. Backup named New backup already exists.", status.m_message.c_str());
  list.addBackup(TString("new backup"), status);
  EXPECT_TRUE(status.isSuccess());
  ASSERT_EQ(2u, list.m_jobs.count());
  EXPECT_EQ(1800, list.m_jobs.tail()->m_element.m_schedule.m_schedulePeriod);

  // Two jobs of one name (as a file may hold them): the first is found.
  list.m_jobs.addTail()->m_element.m_name = TString("new backup");
  // The list now holds "New backup", "new backup" and "new backup", so the search must pass the
  // head and stop at the second node, not the third.
  EXPECT_EQ(&list.m_jobs.head()->m_pNext->m_element, list.backupWithName(TString("new backup"), status));
  EXPECT_TRUE(status.isSuccess());
  EXPECT_EQ(nullptr, list.backupWithName(TString("Other"), status));
  EXPECT_EQ(2, status.m_level);
  EXPECT_STREQ("Can find backup with name Other", status.m_message.c_str());
}

TEST(CBackupList, StorageOfAJobIsMatchedByteForByte) {
  CBackupList list;
  EErrorCode status;
  list.addBackup(TString("A"), status);
  list.m_jobs.head()->m_element.m_storageUrl = TString("/Volumes/B");
  list.m_storages.m_storages.addTail()->m_element.m_url = TString("/volumes/b");
  // Starts as true so that the false expected below has to come from the call.
  bool found = true;
  list.hasStorageOfBackup(TString("A"), found, status);
  EXPECT_TRUE(status.isSuccess());
  EXPECT_FALSE(found);
  list.m_storages.m_storages.addTail()->m_element.m_url = TString("/Volumes/B");
  list.hasStorageOfBackup(TString("A"), found, status);
  EXPECT_TRUE(found);
  list.hasStorageOfBackup(TString("B"), found, status);
  EXPECT_STREQ("Can find backup with name B", status.m_message.c_str());
}

}  // namespace

namespace {

TEST(CBackupListInstance, ThisComputersListStartsWithNewBackupInTheHome) {
  // The redirect has to stand before the instance is asked for, because the list's location is
  // built from the home folder.
  testsupport::CRedirectedSystem redirect;
  EErrorCode status;
  CBackupList* list = CBackupList::instance(status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  EXPECT_EQ(list, CBackupList::instance(status));
  // The shared list is its own m_serialization, set without a bind call by the test.
  EXPECT_EQ(list, list->m_serialization);
  EXPECT_EQ(redirect.home() + "/Library/Application Support/tessaly/jobs.settings", list->m_location.c_str());
  ASSERT_EQ(1u, list->m_jobs.count());
  EXPECT_STREQ("New backup", list->m_jobs.head()->m_element.m_name.c_str());
}

}  // namespace
