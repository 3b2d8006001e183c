// The records of the job list file and their field lists: the job, its schedule with the run
// history, the storage entry, and the codecs of the lists of such records. "jobs.settings" holds them
// at its top level and "external_jobs.settings" once per other computer.
//
//   job record       'c' backup selection, 'd' name, 'h' schedule, 'j' storage URL,
//                    'k' restore selection, 't' thread number (int32), 'u' job flags (uint32)
//   schedule record  'a' period, 'c' last backup, 'd' last attempt, 'e' backup failures,
//                    'g' first run, 'h' events, 'i' verify period, 'j' verify failures,
//                    'k' last verification, 'l' last verification attempt
//   event record     'a' time, 'b' error, 'c' log path, 'd' consistency problem, 'e' verification
//   storage record   'a' URL, 'b' user, 'c' password, 'd' to 'h' the five retention rules (int32)
//   list of records  the int32 count; per element AA 'n' AA A9, the element's fields, AA A8
//
// Reading a list empties it first and appends one new element (built with its defaults) per record,
// in file order; an absent field leaves the element's default, and so does an integer field of
// another width than its member's. A malformed list (a count beyond the field, an element without its
// group) is rejected (the list then holds what was read up to it) and counted in
// brokenRecordLists(), which the file readers test to refuse the whole stream.
//
// Pure functions over buffers the caller owns; the caller holds the schedules' locks.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/jobs/CBackupOutward.h"
#include "engine/jobs/CBackupStorage.h"
#include "engine/records/recordfields.h"
#include "foundation/fieldlist.h"
#include "foundation/fieldstream.h"
#include "foundation/list.h"

struct SEventFields {
  SBackupEvent& m_event;
  template <class TVisitor>
  void fieldList(TVisitor& visit) {
    visit('a', m_event.m_time);
    visit('b', m_event.m_error);
    visit('c', m_event.m_logPath);
    visit('d', m_event.m_consistencyProblem);
    visit('e', m_event.m_verification);
  }
};

size_t fieldSize(const list<SBackupEvent>& events);
uint8_t* writeField(uint8_t* out, uint8_t tag, const list<SBackupEvent>& events);
bool readField(const uint8_t* field, size_t fieldLength, list<SBackupEvent>& events);

struct SScheduleFields {
  CBackupSchedule& m_schedule;
  template <class TVisitor>
  void fieldList(TVisitor& visit) {
    visit('a', m_schedule.m_schedulePeriod);
    visit('c', m_schedule.m_previousBackupTime);
    visit('d', m_schedule.m_previousAttemptBackupTime);
    visit('e', m_schedule.m_backupFailures);
    visit('g', m_schedule.m_firstRunTime);
    visit('h', m_schedule.m_events);
    visit('i', m_schedule.m_verifyPeriod);
    visit('j', m_schedule.m_verifyFailures);
    visit('k', m_schedule.m_previousVerifyTime);
    visit('l', m_schedule.m_previousAttemptVerifyTime);
  }
};

struct SJobFields {
  CBackupOutward& m_job;
  template <class TVisitor>
  void fieldList(TVisitor& visit) {
    visit('c', m_job.m_backupSelection);
    visit('d', m_job.m_name);
    SScheduleFields schedule{m_job.m_schedule};
    visit.group('h', schedule);
    visit('j', m_job.m_storageUrl);
    visit('k', m_job.m_restoreSelection);
    visit('t', m_job.m_threadNumber);
    visit('u', m_job.m_jobFlags);
  }
};

size_t fieldSize(const list<CBackupOutward>& jobs);
uint8_t* writeField(uint8_t* out, uint8_t tag, const list<CBackupOutward>& jobs);
bool readField(const uint8_t* field, size_t fieldLength, list<CBackupOutward>& jobs);

struct SStorageFields {
  CBackupStorage& m_storage;
  template <class TVisitor>
  void fieldList(TVisitor& visit) {
    visit('a', m_storage.m_url);
    visit('b', m_storage.m_user);
    visit('c', m_storage.m_password);
    visit('d', m_storage.m_retention.m_deleteAfterMonths);
    visit('e', m_storage.m_retention.m_monthlyAfterMonths);
    visit('f', m_storage.m_retention.m_dailyAfterDays);
    visit('g', m_storage.m_retention.m_minutesAfterMinutes);
    visit('h', m_storage.m_retention.m_deleteAfterMinutes);
  }
};

size_t fieldSize(const list<CBackupStorage>& storages);
uint8_t* writeField(uint8_t* out, uint8_t tag, const list<CBackupStorage>& storages);
bool readField(const uint8_t* field, size_t fieldLength, list<CBackupStorage>& storages);

// ---- lists of records, for other files of the job layer ---------------------------------------------
// TFields is an adapter like those above: built from an element, with a fieldList template. Lists are
// sized and written by recordListFieldSize and writeRecordListField (engine/records/recordfields.h).

// The malformed lists met by readers of this thread since the last reset.
int brokenRecordLists();
void resetBrokenRecordLists();
void countBrokenRecordList();

inline void fieldCountBytes(int32_t count, uint8_t bytes[4]) {
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(static_cast<uint32_t>(count) >> (8 * i));
}

template <class TFields, class T>
bool readRecordListField(const uint8_t* field, size_t fieldLength, list<T>& items) {
  size_t position = 0;
  int32_t count = 0;
  // The smallest element is AA 'n' AA A9 AA A8.
  if (!readFieldCount(field, fieldLength, 6, position, count)) {
    countBrokenRecordList();
    return false;
  }
  items.removeAll();
  for (int32_t i = 0; i < count; ++i) {
    size_t contentOffset = 0, contentLength = 0;
    if (!readFieldGroupPart(field, fieldLength, position, contentOffset, contentLength)) {
      countBrokenRecordList();
      return false;
    }
    T& item = items.addTail()->m_element;
    CFieldReader reader(field + contentOffset, contentLength);
    TFields fields{item};
    readFields(fields, reader);
  }
  return true;
}
