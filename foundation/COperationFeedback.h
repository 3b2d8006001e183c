// The feedback interface of an operation. Every long operation (an engine operation, a file-system call,
// a settings-file write, a storage check) reports through the feedback its caller hands in: log lines,
// progress, the question whether to stop, questions to the user, and the results of a backup. Each
// operation has a default behaviour, so an implementation overrides only what it needs; this class with
// nothing overridden reports nothing and never stops.
//
// Threads: any thread of a running operation may call a feedback, several at once. The defaults keep no
// state; implementations that keep state guard it themselves.
// Ownership: holders keep plain pointers and never free a feedback; its owner frees it after every
// operation that uses it has ended.
#pragma once

#include <cstdint>

#include "foundation/EErrorCode.h"
#include "foundation/TString.h"
#include "foundation/array.h"

class COperationFeedback {
 public:
  constexpr COperationFeedback() = default;
  virtual ~COperationFeedback() = default;

  // One log line without line end at a message level (0 ordinary, 1 detail, higher finer detail); `error`
  // marks an error line. Default: nothing.
  virtual void message(const int& level, bool error, const TString& text);

  // Formats the text (printf rules), traces it at level 1 and passes it to message with the same level and
  // error false: exactly one message call. Not virtual: every feedback formats the same way.
  void messagef(const int& level, const char* format, ...) __attribute__((format(printf, 3, 4)));

  // True when the operation must stop; the status then holds the feedback's stop text and a level of 2
  // or more. False leaves the status alone. Default: false.
  virtual bool checkStop(EErrorCode& status);

  // `bytes` of data were processed (-1: a text without an amount); a non-empty item text names the current
  // item; flag bit 0: the bytes do not count for the speed measurement. Default: nothing.
  virtual void progress(const TString& item, int64_t bytes, const int& flags);

  // Formats the item text and calls progress with it, the bytes and flags 0: exactly one progress call.
  void progressf(const char* format, int64_t bytes, ...) __attribute__((format(printf, 2, 4)));

  // A new progress count begins with this total; the done counters go to 0. Default: nothing.
  virtual void resetProgress(uint64_t total);
  // The secondary progress value of the current count. Default: nothing.
  virtual void setProgressValue(uint64_t value);
  // Hands over the lines collected so far (a collecting feedback writes them into `text`). Default: nothing.
  virtual void takeMessages(TString& text);
  // The job's state changed; views must refresh. Default: nothing.
  virtual void updateInterface(const TString& reason);
  // The storage's generations (newest first) with their backup times (seconds since 1970), the storage
  // device's description, the stored size in bytes and the time of the last backup. Default: nothing.
  virtual void backupInfoProvided(bool valid, const array<int64_t>& times, const array<int64_t>& generations,
                                  const TString& device, int64_t storedSize, int64_t lastBackupTime);
  // Records a schedule event with the current time; the leading word is ignored. Default: nothing.
  virtual void addEvent(const TString& word, const TString& event);
  // Asks the user for credentials to reach `path`; true when they were supplied. Default: false.
  virtual bool askAccess(const TString& path, const TString& prompt, TString& user, TString& password);
  // The credentials for `path` changed; the holder updates its stored copy. Default: nothing.
  virtual void updateAccessParam(const TString& path, const TString& user, const TString& password);
  // Reserved; a forwarding feedback passes them on unchanged. Default: 0.
  virtual int64_t reservedOperation13(int64_t a, int64_t b, int64_t c, int64_t d, int64_t e, int64_t f,
                                      int64_t g);
  virtual int64_t reservedOperation14(int64_t a, int64_t b, int64_t c, int64_t d, int64_t e);
};

// The process-wide feedback with the default behaviour: it writes nothing and never asks to stop.
extern COperationFeedback g_defaultFeedback;
