// The log file of a job (or of a storage check): one file in the log folder, named by the time in
// seconds at which it was opened, "-", the job's name escaped with escapeNameHex and ".log". It is
// opened at the first line written and stays open, collecting every later line, until it is closed
// (the owner's destruction). All file work goes through the process-wide local file system.
//
// Threads: no lock of its own; the owner serialises the calls (the run feedback holds its lock across
// each line).
#pragma once

#include <cstdint>

#include "foundation/EErrorCode.h"
#include "foundation/TString.h"

class CLog {
 public:
  // `folder` is normalised ("~" expanded, one trailing "/" removed); `name` must outlive the log.
  CLog(const TString& folder, const TString* name);
  // Closes the file; a failure is dropped.
  virtual ~CLog();
  CLog(const CLog&) = delete;
  CLog& operator=(const CLog&) = delete;

  // Appends the text to the file, opening it first when none is open. A failed open is returned and
  // the text is lost; the next write tries to open again. A failed write is returned; the file stays open.
  void write(const TString& text, EErrorCode& status);
  // Closes an open file, then creates the log folder, names the file by the clock and the job's name,
  // and opens it for appending (an existing file keeps its contents). m_path is set before the file is
  // opened; on failure m_handle is -1.
  void open(EErrorCode& status);
  // Forgets the path and closes the file without a full sync; a failed close still forgets the handle.
  void close(EErrorCode& status);

  bool m_suspended = false;    // while true, open, write and close do nothing and succeed
  const TString* m_name;       // the job's name (not owned)
  TString m_folder;            // the log folder
  TString m_path;              // the open file's path; "logs have not been created" while none is open
  int32_t m_handle = -1;       // handle of the open file in the process-wide local file system
};

// The text m_path holds while no log file is open.
extern const char* const kLogsNotCreated;
