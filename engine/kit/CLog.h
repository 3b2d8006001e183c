// The log file of a job (or of a storage check): one file in the log folder, named by the time in
// seconds at which it was opened, "-", the job's name escaped with escapeNameHex and ".log". It is
// created at the first line written and collects every later line until it is closed (the owner's
// destruction). Lines come from every thread of a run and a file handle belongs to the thread that
// opened it, so each line is appended through a handle of its own. All file work goes through the
// process-wide local file system.
//
// Threads: no lock of its own; the owner serialises the calls (the run feedback holds its lock across
// each line).
#pragma once

#include <cstdint>

#include "foundation/EErrorCode.h"
#include "foundation/TString.h"

// The text m_path holds while no log file is open.
extern const char* const kLogsNotCreated;

class CLog {
 public:
  // `folder` is normalised ("~" expanded, one trailing "/" removed); `name` must outlive the log.
  CLog(const TString& folder, const TString* name);
  // Closes the file; a failure is dropped.
  virtual ~CLog();
  CLog(const CLog&) = delete;
  CLog& operator=(const CLog&) = delete;

  // Appends the text to the file, opening it first when none is open. A failed open is returned and
  // the text is lost; the next write tries to open again. When the file cannot be reached for the
  // line, the failure is returned and the next line opens a new file.
  void write(const TString& text, EErrorCode& status);
  // Closes an open file, then creates the log folder, names the file by the clock and the job's name,
  // and creates it (an existing file keeps its contents). On failure no file is open.
  void open(EErrorCode& status);
  // Forgets the path (and closes a handle still open, without a full sync; a failed close still
  // forgets it).
  void close(EErrorCode& status);
  // A file is open: the path names it.
  bool isOpen() const { return !(m_path == kLogsNotCreated); }

  bool m_suspended = false;    // while true, open, write and close do nothing and succeed
  const TString* m_name;       // the job's name (not owned)
  TString m_folder;            // the log folder
  TString m_path;              // the open file's path; "logs have not been created" while none is open
  int32_t m_handle = -1;       // the handle of the line being written; -1 between lines
};
