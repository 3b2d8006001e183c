/*
 * Encodes the continue state's special members, names its file, and resets, writes and checks the
 * record. Statistics and monitor padding are laid out as fixed 80-byte blocks and then passed to
 * the field writers, while the change and size trees go through the record-map helpers. serialize
 * refreshes salt and digest before the inherited writer runs, because the field list takes both
 * from the members. passwordMatches later repeats the same digest with the stored salt.
 */
#include "engine/records/SContinue.h"

#include "engine/records/nodefields.h"
#include "foundation/crypto.h"
#include "foundation/textutil.h"

namespace {

constexpr size_t kStatisticBytes = 80;
constexpr size_t kSaltBytes = 16;

// The 80 bytes of an empty set that the monitor group's field 'e' carries.
void monitorPaddingBytes(uint8_t bytes[80]) {
  // Zeroing comes first, since the puts below leave bytes 0-15, 36-55 and 60-79 untouched.
  for (size_t i = 0; i < 80; ++i) bytes[i] = 0;
  auto put32 = [&](size_t at, uint32_t value) {
    // Low byte first whatever the host's byte order: 17 at offset 16 becomes 11 00 00 00 in hex.
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
  };
  auto putFloat = [&](size_t at, float value) {
    uint32_t raw = 0;
    // The copy below moves exactly 4 bytes, so a float of another size must not compile. The bit
    // pattern is stored, not a converted number: 0.75f is 0x3F400000 and gives 00 00 40 3F.
    static_assert(sizeof(raw) == sizeof(value));
    __builtin_memcpy(&raw, &value, 4);
    put32(at, raw);
  };
  put32(16, 17);
  putFloat(20, 0.75f);
  putFloat(24, 0.25f);
  putFloat(28, 2.25f);
  put32(32, 38);  // uint64 38: low word, high word 0
  put32(56, 10);
}

void statisticBytes(const CStatistic& value, uint8_t bytes[80]) {
  // This order is the stored format and must stay in step with the assignments in readField;
  // swapping two entries would silently exchange counters in existing files.
  const int64_t counters[10] = {value.m_size,          value.m_process,           value.m_estimatedSize,
                                value.m_estimatedProcess, value.m_fileCount,     value.m_folderCount,
                                value.m_nodeFileCount, value.m_estimatedFileCount, value.m_estimatedFolderCount,
                                value.m_estimatedNodeFileCount};
  // Each counter takes 8 bytes, low byte first. A m_fileCount of 258 is counter 4 and so puts 02
  // in byte 32 and 01 in byte 33. The unsigned cast lets a negative value keep its two's
  // complement bits.
  for (int c = 0; c < 10; ++c)
    for (int i = 0; i < 8; ++i) bytes[c * 8 + i] = static_cast<uint8_t>(static_cast<uint64_t>(counters[c]) >> (8 * i));
}

// Writing and checking share this function, so the order of salt and password cannot drift apart.
// The length is passed explicitly because the random salt may contain zero bytes.
void passwordDigest(const TString& salt, const TString& password, TString& digest, EErrorCode& status) {
  TString input = salt + password;
  sha256Buffer(input.data(), static_cast<uint32_t>(input.length()), digest, status);
}

}  // namespace

// ---- codecs -------------------------------------------------------------------------------------------

size_t fieldSize(const CStatistic& value) {
  // The block is built just to be measured: fields are stored escaped, so the size depends on the
  // byte values.
  uint8_t bytes[kStatisticBytes];
  statisticBytes(value, bytes);
  return 2 + fieldPartSize(bytes, kStatisticBytes);
}

uint8_t* writeField(uint8_t* out, uint8_t tag, const CStatistic& value) {
  uint8_t bytes[kStatisticBytes];
  statisticBytes(value, bytes);
  return writeFieldPart(writeFieldMarker(out, tag), bytes, kStatisticBytes);
}

bool readField(const uint8_t* field, size_t fieldLength, CStatistic& member) {
  uint8_t bytes[kStatisticBytes];
  const SFieldPart part = unescapeField(field, fieldLength, 0, bytes, kStatisticBytes);
  // Demands an undamaged part of exactly 80 bytes with nothing after it. The member is assigned
  // only after this test, so a rejected field leaves its counters unchanged.
  if (part.broken || part.dataLength != kStatisticBytes || part.next != fieldLength) return false;
  int64_t counters[10];
  for (int c = 0; c < 10; ++c) {
    uint64_t value = 0;
    for (int i = 0; i < 8; ++i) value |= static_cast<uint64_t>(bytes[c * 8 + i]) << (8 * i);
    counters[c] = static_cast<int64_t>(value);
  }
  member.m_size = counters[0];
  member.m_process = counters[1];
  member.m_estimatedSize = counters[2];
  member.m_estimatedProcess = counters[3];
  member.m_fileCount = counters[4];
  member.m_folderCount = counters[5];
  member.m_nodeFileCount = counters[6];
  member.m_estimatedFileCount = counters[7];
  member.m_estimatedFolderCount = counters[8];
  member.m_estimatedNodeFileCount = counters[9];
  return true;
}

size_t fieldSize(const SMonitorPadding&) {
  uint8_t bytes[80];
  monitorPaddingBytes(bytes);
  return 2 + fieldPartSize(bytes, 80);
}

uint8_t* writeField(uint8_t* out, uint8_t tag, const SMonitorPadding&) {
  uint8_t bytes[80];
  monitorPaddingBytes(bytes);
  return writeFieldPart(writeFieldMarker(out, tag), bytes, 80);
}

// Accepts any content and length, so differing padding bytes do not make a file unreadable.
bool readField(const uint8_t*, size_t, SMonitorPadding&) { return true; }

// These maps use TStoredFields, which finds the field list through the storedFields overloads in
// the header, so the element types need no fieldList of their own.
size_t fieldSize(const map<TString, SChangesNode>& value) { return recordMapSize<TStoredFields<SChangesNode>>(value); }
uint8_t* writeField(uint8_t* out, uint8_t tag, const map<TString, SChangesNode>& value) {
  return writeRecordMap<TStoredFields<SChangesNode>>(out, tag, value);
}
bool readField(const uint8_t* field, size_t fieldLength, map<TString, SChangesNode>& member) {
  return readRecordMap<TStoredFields<SChangesNode>>(field, fieldLength, member);
}
size_t fieldSize(const map<TString, SChangesFolder>& value) { return recordMapSize<TStoredFields<SChangesFolder>>(value); }
uint8_t* writeField(uint8_t* out, uint8_t tag, const map<TString, SChangesFolder>& value) {
  return writeRecordMap<TStoredFields<SChangesFolder>>(out, tag, value);
}
bool readField(const uint8_t* field, size_t fieldLength, map<TString, SChangesFolder>& member) {
  return readRecordMap<TStoredFields<SChangesFolder>>(field, fieldLength, member);
}
size_t fieldSize(const map<TString, SSizesFolder>& value) { return recordMapSize<TStoredFields<SSizesFolder>>(value); }
uint8_t* writeField(uint8_t* out, uint8_t tag, const map<TString, SSizesFolder>& value) {
  return writeRecordMap<TStoredFields<SSizesFolder>>(out, tag, value);
}
bool readField(const uint8_t* field, size_t fieldLength, map<TString, SSizesFolder>& member) {
  return readRecordMap<TStoredFields<SSizesFolder>>(field, fieldLength, member);
}

// ---- file names ---------------------------------------------------------------------------------------

const char* continueOperationName(int32_t operation) {
  switch (operation) {
    case operationBackup: return "backup";
    case operationRestore: return "restore";
    case operationDelete: return "delete";
    case operationVerify: return "verify";
    case operationNone: return "none";
    default: return "unknown";
  }
}

// Each of the four operations has its own suffix, so a job's interrupted backup and restore do not
// overwrite each other's state. The leading "~" is returned unexpanded.
TString continueFilePath(int32_t operation, const TString& jobName) {
  const char* suffix = ".continue";
  switch (operation) {
    case operationBackup: suffix = ".continue.backup"; break;
    case operationRestore: suffix = ".continue.restore"; break;
    case operationDelete: suffix = ".continue.delete"; break;
    case operationVerify: suffix = ".continue.verify"; break;
    default: break;
  }
  return TString(kContinueFolder) + "/" + escapeNameHex(jobName) + suffix;
}

// ---- the record -----------------------------------------------------------------------------------------

SContinue::SContinue() : IFileSerialize<SContinue>(this) { reset(); }

void SContinue::reset() {
  m_folderChanges.clear();
  m_monitor.clearState();
  m_nextItem.clear();
  // CNextItemTree::clear keeps the prefix, and a leftover one would stop setNextItem from adopting
  // the next run's server.
  m_nextItem.m_locationPrefix = TString();
  m_mode = operationNone;
  m_statistic.reset();
  // Fresh options also drop the password held in the old ones.
  CBackupOption fresh;
  m_option = fresh;
  m_matchList.clear();
  m_folderModes.clear();
  // Salt and digest are emptied together; passwordMatches takes that pair as a record without a
  // password.
  m_passwordSalt = TString();
  m_passwordDigest = TString();
}

void SContinue::serialize(bool compressed, const TString& path, const SEncryptionParams& params, SSha256& sha,
                          CBaseFileSystem* fileSystem, CCalculate* calculate, COperationFeedback* feedback,
                          EErrorCode& status, bool overwrite, bool sync) {
  uint8_t salt[kSaltBytes];
  // A new salt for every write means the same password yields a different digest each time.
  randomBytes(salt, kSaltBytes, status);
  if (status.isFailure()) {
    status.addPrefix("cannot serialize, ");
    return;
  }
  // Stored in the members because fieldList writes them from there as the option fields 'v' and
  // 'c'. They stay changed even if the write below fails.
  m_passwordSalt = TString::fromBytes(salt, kSaltBytes);
  passwordDigest(m_passwordSalt, m_option.m_storagePassword, m_passwordDigest, status);
  if (status.isFailure()) {
    status.addPrefix("cannot serialize, ");
    return;
  }
  // The qualified name is needed: a plain call would enter this override again.
  IFileSerialize<SContinue>::serialize(compressed, path, params, sha, fileSystem, calculate, feedback, status,
                                      overwrite, sync);
  if (status.isFailure()) return;
  SAttributes attributes;
  // The attribute is decimal text, so octal 0600 is passed as "384". It is set after the write, so
  // a failure here is reported although the file already exists.
  attributes.attributes["attr_mode"] = TString("%i", kContinueFileMode);
  fileSystem->setAttr(path, attributes, status);
  if (status.isFailure()) status.addPrefix("cannot serialize, ");
}

bool SContinue::passwordMatches(const TString& password) const {
  // A record written with an empty password does not end here: its digest covers the salt alone,
  // and the comparison below matches it.
  if (m_passwordDigest.isEmpty()) return password.isEmpty() && m_passwordSalt.isEmpty();
  TString digest;
  EErrorCode status;
  passwordDigest(m_passwordSalt, password, digest, status);
  // A failed hash counts as no match.
  return status.isSuccess() && digest == m_passwordDigest;
}
