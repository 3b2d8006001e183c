// The rows of a job's file tree that were expanded when the user left the job, so that the tree can
// expand them again when the job is selected: one small settings file per job,
// "~/Library/Application Support/tessaly/state/<job name escaped with escapeNameHex>".
//
// File: plain frame; 'a' the paths (string array), 'b' their outline levels (count, then per element
// AA 'n' and the int32). Reading replaces both arrays (an absent field empties its array); the reader
// does not require them to have the same length, so a user of the arrays takes the shorter count.
//
// Threads: the main thread only; no lock.
#pragma once

#include <cstdint>

#include "filesystem/TSettingsFile.h"
#include "foundation/array.h"

using TLevelArray = array<int32_t>;

size_t fieldSize(const TLevelArray& levels);
uint8_t* writeField(uint8_t* out, uint8_t tag, const TLevelArray& levels);
bool readField(const uint8_t* field, size_t fieldLength, TLevelArray& levels);

class CExpandState : public TSettingsFile<CExpandState> {
 public:
  // The state file of the job whose name is given already escaped, on the process-wide local file
  // system; both arrays empty.
  explicit CExpandState(const TString& escapedJobName);

  // Appends the row when it is expanded; a collapsed row is not remembered.
  void addItem(const TString& path, int32_t level, bool expanded);
  // Rows that both arrays describe (the shorter count, for a foreign or damaged file).
  uint64_t rowCount() const;

  void deserialize(bool compressed, const TString& path, const SEncryptionParams& params, SSha256& sha,
                   CBaseFileSystem* fileSystem, CCalculate* calculate, COperationFeedback* feedback,
                   EErrorCode& status) override;

  template <class TVisitor>
  void fieldList(TVisitor& visit) {
    visit('a', m_paths);
    visit('b', m_levels);
  }

  TStringArray m_paths;  // paths of the expanded rows, in the tree's order
  TLevelArray m_levels;  // outline level of each row
};
