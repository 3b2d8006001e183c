// A settings file that holds job records: this computer's job list, and the lists of other computers
// nested in one file. Two things set it apart from the plain settings-file template:
// - the jobs' schedules change on the job threads while the main thread writes the list, so the record's
//   lockSchedules()/releaseSchedules() bracket measuring and writing its fields, never the file's input
//   and output;
// - a stream whose frame is sound but whose lists are malformed changes nothing: it is parsed into a
//   scratch record first and refused whole ("cannot deserialize, wrong serialize format in <path>");
//   a sound stream replaces the record's lists (clearLists()) rather than adding to them.
//
// TRecord derives from TJobListFile<TRecord>, is default-constructible, and provides lockSchedules(),
// releaseSchedules() and clearLists(). The frame and the bytes are those of filesystem/TSettingsFile.h.
// Threads: as the template's; load and save run on one thread, the schedules' locks guard the rest.
#pragma once

#include "engine/jobs/jobfields.h"
#include "filesystem/TSettingsFile.h"

template <class TRecord>
class TJobListFile : public TSettingsFile<TRecord> {
 public:
  using TSettingsFile<TRecord>::TSettingsFile;

  // As the template's; fails with "cannot serialize, record of %zu bytes is larger than a settings file
  // may be" when the fields do not fit a frame, writing nothing.
  void serialize(bool compressed, const TString& path, const SEncryptionParams& params, SSha256& sha,
                 CBaseFileSystem* fileSystem, CCalculate* calculate, COperationFeedback* feedback,
                 EErrorCode& status, bool overwrite, bool sync) override {
    TRecord& record = *this->serialization();
    const int32_t header = compressed ? 0 : kPlainFrameHeader;
    TString buffer;
    record.lockSchedules();
    const size_t length = sizeOfFields(record);
    if (length > static_cast<size_t>(kSettingsFrameLimit - kPlainFrameHeader)) {
      record.releaseSchedules();
      status.setFailuref("cannot serialize, record of %zu bytes is larger than a settings file may be", length);
      return;
    }
    char* out = buffer.prepareWrite(header + static_cast<int32_t>(length));
    writeFields(record, reinterpret_cast<uint8_t*>(out + header));
    buffer.finishWrite(header + static_cast<int32_t>(length));
    record.releaseSchedules();
    serializeSettingsStream({compressed, path, params, sha, fileSystem, calculate, feedback}, buffer, status,
                            overwrite, sync);
  }

  // As the template's, but all or nothing: a stream with a malformed list leaves the record unchanged.
  void deserialize(bool compressed, const TString& path, const SEncryptionParams& params, SSha256& sha,
                   CBaseFileSystem* fileSystem, CCalculate* calculate, COperationFeedback* feedback,
                   EErrorCode& status) override {
    TString stream;
    deserializeSettingsStream({compressed, path, params, sha, fileSystem, calculate, feedback}, stream, status);
    if (status.isFailure()) return;
    {
      TRecord trial;
      CFieldReader reader(stream);
      resetBrokenRecordLists();
      readFields(trial, reader);
      if (brokenRecordLists() != 0) {
        status.setFailuref("cannot deserialize, wrong serialize format in %s", path.c_str());
        return;
      }
    }
    TRecord& record = *this->serialization();
    record.clearLists();
    CFieldReader reader(stream);
    readFields(record, reader);
    status.clear();
  }
};
