/*
 * Stores the expanded rows of a file tree as two parallel arrays and supplies the field format for
 * the array of levels. Saving needs fieldSize and writeField to agree byte for byte, and readField
 * takes the same layout apart.
 */
#include "engine/controller/CExpandState.h"

#include "engine/jobs/jobfields.h"
#include "filesystem/CLocalFileSystem.h"
#include "foundation/COperationFeedback.h"

size_t fieldSize(const TLevelArray& levels) {
  uint8_t count[4];
  fieldCountBytes(static_cast<int32_t>(levels.count()), count);
  size_t size = 2 + fieldPartSize(count, 4);
  for (int32_t level : levels) {
    uint8_t bytes[4];
    fieldCountBytes(level, bytes);
    // Each level takes a two-byte marker plus its part, just as writeField emits it; three levels
    // therefore make four markers and four parts, the count included.
    size += 2 + fieldPartSize(bytes, 4);
  }
  return size;
}

uint8_t* writeField(uint8_t* out, uint8_t tag, const TLevelArray& levels) {
  uint8_t count[4];
  fieldCountBytes(static_cast<int32_t>(levels.count()), count);
  out = writeFieldMarker(out, tag);
  out = writeFieldPart(out, count, 4);
  for (int32_t level : levels) {
    uint8_t bytes[4];
    fieldCountBytes(level, bytes);
    out = writeFieldMarker(out, kFieldContinuation);
    out = writeFieldPart(out, bytes, 4);
  }
  return out;
}

bool readField(const uint8_t* field, size_t fieldLength, TLevelArray& levels) {
  size_t position = 0;
  int32_t count = 0;
  // A bad count leaves the array untouched, while a bad element later on leaves the levels read
  // before it.
  if (!readFieldCount(field, fieldLength, 6, position, count)) return false;
  levels.removeAll();
  for (int32_t i = 0; i < count; ++i) {
    uint8_t bytes[4];
    if (!readFieldFixedPart(field, fieldLength, position, bytes, 4)) return false;
    // The lowest byte comes first: 1, 2, 0, 0 gives 1 + 2 * 256 = 513. The top byte is shifted as
    // unsigned so that it can reach the sign bit.
    levels.add(static_cast<int32_t>(bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<uint32_t>(bytes[3]) << 24));
  }
  return true;
}

CExpandState::CExpandState(const TString& escapedJobName)
    : TSettingsFile<CExpandState>(TString("~/Library/Application Support/tessaly/state/") + escapedJobName,
                                  CLocalFileSystem::instance(), &g_defaultFeedback, &g_calculate) {}

void CExpandState::addItem(const TString& path, int32_t level, bool expanded) {
  if (!expanded) return;
  m_paths.add(path);
  m_levels.add(level);
}

uint64_t CExpandState::rowCount() const {
  return m_paths.count() < m_levels.count() ? m_paths.count() : m_levels.count();
}

void CExpandState::deserialize(bool compressed, const TString& path, const SEncryptionParams& params, SSha256& sha,
                               CBaseFileSystem* fileSystem, CCalculate* calculate, COperationFeedback* feedback,
                               EErrorCode& status) {
  TString stream;
  deserializeSettingsStream({compressed, path, params, sha, fileSystem, calculate, feedback}, stream, status);
  // A failed read returns before the arrays are emptied, so the earlier rows survive.
  if (status.isFailure()) return;
  m_paths.removeAll();
  m_levels.removeAll();
  CFieldReader reader(stream);
  readFields(*this, reader);
  // A status below failure left by reading the stream is dropped here.
  status.clear();
}
