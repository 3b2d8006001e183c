#include "engine/backup/CTransactionJournal.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/engine/backup/TransactionFixture.h"
#include "tests/support/HexBytes.h"

using testsupport::text;
using testsupport::tstring;

namespace {

// One operation with a chain of two children, every string holding the byte 0xAA.
void fillChain(CTransactionJournal& journal) {
  CTransOper& op = journal.m_operations.addTail()->m_element;
  op.m_type = oper_serialize;
  op.m_renameFrom = tstring("from\xAA");
  op.m_target = tstring("\xAA\xAA" "target");
  op.m_flags = kTransOperOverwrite | kTransOperLastFlag;
  op.m_offset = 0x1122334455667788LL;
  op.m_sourcePath = tstring("/src/\xAA");
  op.m_child = new CTransOper();
  op.m_child->m_type = oper_delete;
  op.m_child->m_target = tstring("child\xAA");
  op.m_child->m_offset = -1;
  op.m_child->m_child = new CTransOper();
  op.m_child->m_child->m_type = oper_upload_part;
  op.m_child->m_child->m_target = tstring("grand");
  op.m_child->m_child->m_flags = static_cast<int32_t>(0xAAAAAAAA);
  op.m_child->m_child->m_offset = 0xAA;
}

std::string describe(const CTransOper& op) {
  std::string out;
  for (const CTransOper* link = &op; link; link = link->m_child) {
    out += std::to_string(link->m_type) + "|" + text(link->m_renameFrom) + "|" + text(link->m_target) + "|" +
           std::to_string(link->m_flags) + "|" + std::to_string(link->m_offset) + "|" + text(link->m_sourcePath) +
           "|" + std::to_string(link->m_status) + ";";
  }
  return out;
}

}  // namespace

class TransactionJournalCodecTest : public TransactionTest {};

TEST_F(TransactionJournalCodecTest, OperationFieldsHaveTheirStoredForm) {
  list<CTransOper> operations;
  CTransOper& op = operations.addTail()->m_element;
  op.m_type = oper_rename;
  op.m_target = "x";
  op.m_flags = 1;
  std::string bytes(fieldSize(operations), '\0');
  uint8_t* end = writeField(reinterpret_cast<uint8_t*>(bytes.data()), 'a', operations);
  EXPECT_EQ(end, reinterpret_cast<uint8_t*>(bytes.data()) + bytes.size());
  const std::string expected = std::string("\xAA" "a\x01\x00\x00\x00", 6) + "\xAA" "n\xAA\xA9" +
                               std::string("\xAA" "a\x03", 3) + std::string("\xAA" "b\x00\x00\x00\x00\xAA" "n", 8) +
                               std::string("\xAA" "c\x01\x00\x00\x00\xAA" "nx", 9) +
                               std::string("\xAA" "d\x01\x00\x00\x00", 6) + std::string("\xAA" "e", 2) +
                               std::string(8, '\0') + std::string("\xAA" "f\x00\x00\x00\x00\xAA" "n", 8) +
                               std::string("\xAA" "g\x00", 3) + "\xAA\xA8";
  EXPECT_EQ(testsupport::hexOf(bytes), testsupport::hexOf(expected));
}

TEST_F(TransactionJournalCodecTest, ChainOfChildrenRoundTripsByteForByteInBothFrames) {
  for (int32_t compressed : {0, 1}) {
    SCOPED_TRACE(compressed);
    CTransactionJournal written(0, true, compressed);
    fillChain(written);
    const std::string first = "first" + std::to_string(compressed);
    const std::string second = "second" + std::to_string(compressed);
    EErrorCode status;
    SSha256 sha;
    written.serialize(compressed != 0, p(first), SEncryptionParams(), sha, &unix, nullptr, &feedback, status, true,
                      false);
    ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();

    CTransactionJournal readBack(0, true, compressed);
    readBack.deserialize(compressed != 0, p(first), SEncryptionParams(), sha, &unix, nullptr, &feedback, status);
    ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
    ASSERT_EQ(readBack.m_operations.count(), 1u);
    const CTransOper& op = readBack.m_operations.head()->m_element;
    // Only the stored members come back; the status starts at 0 until check derives it.
    EXPECT_EQ(describe(op), describe(written.m_operations.head()->m_element));
    EXPECT_EQ(op.m_child->m_child->m_child, nullptr);

    readBack.serialize(compressed != 0, p(second), SEncryptionParams(), sha, &unix, nullptr, &feedback, status, true,
                       false);
    ASSERT_TRUE(status.isSuccess());
    EXPECT_EQ(testsupport::hexOf(read(first)), testsupport::hexOf(read(second)));
  }
}

TEST_F(TransactionJournalCodecTest, EmptyListAndDamagedFiles) {
  EErrorCode status;
  SSha256 sha;
  CTransactionJournal empty;
  empty.serialize(false, p("empty"), SEncryptionParams(), sha, &unix, nullptr, &feedback, status, true, false);
  ASSERT_TRUE(status.isSuccess());

  CTransactionJournal journal;
  fillChain(journal);
  journal.deserialize(false, p("empty"), SEncryptionParams(), sha, &unix, nullptr, &feedback, status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  EXPECT_TRUE(journal.m_operations.isEmpty());

  // A bad digest leaves the list as it was.
  fillChain(journal);
  journal.serialize(false, p("bad"), SEncryptionParams(), sha, &unix, nullptr, &feedback, status, true, false);
  ASSERT_TRUE(status.isSuccess());
  std::string bytes = read("bad");
  bytes[bytes.size() - 3] ^= 0x01;
  write("bad", bytes);
  CTransactionJournal other;
  fillChain(other);
  other.deserialize(false, p("bad"), SEncryptionParams(), sha, &unix, nullptr, &feedback, status);
  EXPECT_TRUE(status.isFailure());
  EXPECT_EQ(text(status.m_message).rfind("cannot deserialize, ", 0), 0u) << status.m_message.c_str();
  ASSERT_EQ(other.m_operations.count(), 1u);
  EXPECT_EQ(describe(other.m_operations.head()->m_element), describe(journal.m_operations.head()->m_element));
}

TEST_F(TransactionJournalCodecTest, MalformedListIsRefusedWithoutTouchingTheOperations) {
  // A count far beyond the bytes, and a chain whose child group never closes.
  const std::string cases[] = {
      std::string("\xAA" "a\xFF\xFF\x00\x00", 6),
      std::string("\xAA" "a\x01\x00\x00\x00", 6) + "\xAA" "n\xAA\xA9" + std::string("\xAA" "g\x01", 3) +
          "\xAA" "n\xAA\xA9" + std::string("\xAA" "a\x02", 3) + "\xAA\xA8",
  };
  for (const std::string& stream : cases) {
    list<CTransOper> operations;
    EXPECT_FALSE(readField(reinterpret_cast<const uint8_t*>(stream.data()), stream.size(), operations));
  }
}

TEST(TransactionJournalNames, PathsOfBothPlaces) {
  struct {
    int32_t place;
    const char* journal;
    const char* atom;
    const char* forward;
    const char* rollback;
  } cases[] = {
      {0, "/f/.savednodes/nodes.journal", "/f/.savednodes/nodes.journal.atom", "/f/.savednodes/rollforward.journal",
       "/f/.savednodes/rollback"},
      {1, "/f/rnodes.journal", "/f/rnodes.journal.atom", "/f/rnodes.rollforward.journal", "/f/rollback"},
      {7, "", "", "", "/f/rollback"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text(CTransactionJournal::journalPath("/f", c.place)), c.journal);
    EXPECT_EQ(text(CTransactionJournal::journalAtomPath("/f", c.place)), c.atom);
    EXPECT_EQ(text(CTransactionJournal::rollforwardJournalPath("/f", c.place)), c.forward);
    EXPECT_EQ(text(CTransactionJournal::rollbackFolderPath("/f", c.place)), c.rollback);
  }
  CTransOper op;
  op.m_target = "a/b/c.nds";
  EXPECT_EQ(text(CTransactionJournal::rollbackCopyPath(op, "/f", 1)), "/f/rollback/c.nds");
  op.m_target = "single";
  EXPECT_EQ(text(CTransactionJournal::rollbackCopyPath(op, "/f", 0)), "/f/.savednodes/rollback/single");
}

TEST(TransactionJournalCollect, AddRegistersEachObjectOnce) {
  CTransactionJournal journal;
  EErrorCode status;
  journal.add("a", "b", status);
  EXPECT_TRUE(status.isSuccess());
  journal.add("", "c", status);
  EXPECT_TRUE(status.isSuccess());
  journal.add("d", "a", status);
  EXPECT_EQ(text(status.m_message),
            "cannot add transaction for object a (only one operation in transaction with single object allowed)");
  // The first path of the failed call stays registered.
  journal.add("d", "", status);
  EXPECT_TRUE(status.isFailure());

  CTransOper* rename = journal.addRename("x", "y", nullptr, 5, status);
  ASSERT_NE(rename, nullptr);
  EXPECT_EQ(rename->m_type, oper_rename);
  EXPECT_EQ(rename->m_status, oper_pending);
  EXPECT_EQ(rename->m_context[0], 5);
  EXPECT_EQ(journal.addRename("y", "z", nullptr, 0, status), nullptr);
  EXPECT_EQ(journal.m_operations.count(), 1u);
}

// The storage conformance suite comes with the shared test support; this suite instantiates none.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(StorageConformance);
