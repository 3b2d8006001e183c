/*
 * Binds the generic record-list codec to the three list types of the job file, so that field
 * visitors reach it by overload. Jobs nest: reading a job list reads each job's schedule, which
 * reads its event list through the overload here. All readers report malformed lists to one
 * counter per thread.
 */
#include "engine/jobs/jobfields.h"

namespace {
// Per thread, so readers on different threads never see each other's findings.
thread_local int t_brokenRecordLists = 0;
}  // namespace

// Needed because a list's reader still returns true when a list nested in one of its elements is
// malformed. Reset it before reading, test it after.
int brokenRecordLists() { return t_brokenRecordLists; }
void resetBrokenRecordLists() { t_brokenRecordLists = 0; }
void countBrokenRecordList() { ++t_brokenRecordLists; }

size_t fieldSize(const list<SBackupEvent>& events) { return recordListFieldSize<SEventFields>(events); }
uint8_t* writeField(uint8_t* out, uint8_t tag, const list<SBackupEvent>& events) {
  return writeRecordListField<SEventFields>(out, tag, events);
}
bool readField(const uint8_t* field, size_t fieldLength, list<SBackupEvent>& events) {
  return readRecordListField<SEventFields>(field, fieldLength, events);
}

// The size includes every job's event history, so the schedules must stay locked from sizing to
// writing, or the buffer may not fit.
size_t fieldSize(const list<CBackupOutward>& jobs) { return recordListFieldSize<SJobFields>(jobs); }
uint8_t* writeField(uint8_t* out, uint8_t tag, const list<CBackupOutward>& jobs) {
  return writeRecordListField<SJobFields>(out, tag, jobs);
}
bool readField(const uint8_t* field, size_t fieldLength, list<CBackupOutward>& jobs) {
  return readRecordListField<SJobFields>(field, fieldLength, jobs);
}

size_t fieldSize(const list<CBackupStorage>& storages) { return recordListFieldSize<SStorageFields>(storages); }
uint8_t* writeField(uint8_t* out, uint8_t tag, const list<CBackupStorage>& storages) {
  return writeRecordListField<SStorageFields>(out, tag, storages);
}
bool readField(const uint8_t* field, size_t fieldLength, list<CBackupStorage>& storages) {
  return readRecordListField<SStorageFields>(field, fieldLength, storages);
}
