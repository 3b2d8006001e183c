// "/Users/Shared/tessaly/computer.settings": the record that identifies this computer to its backup
// storages, shared by every account of the computer. It holds 32 random bytes made the first time the
// record is needed and the computer's name at that moment; a storage set up by this computer keeps
// both, and later backups and deletions compare the storage's owner with this identifier.
//
// Stored form: a settings file in the plain frame, never encrypted: 'a' m_identifier, 'b'
// m_computerName (strings). The file is written once, with mode 0644: every account reads it, only its
// creator may change the computer's identity.
//
// Threads: instance() and resetInstance() are serialised by a process-wide recursive lock; after
// instance() has answered, the members do not change and are read without a lock.
#pragma once

#include "filesystem/TSettingsFile.h"

class CComputer : public TSettingsFile<CComputer> {
 public:
  // The process-wide record, made and loaded on the first successful call with that call's file system
  // (in practice the process-wide local file system), hash engine and feedback; later calls return the
  // same object and leave the status alone. Null when the record could not be made or loaded; the
  // status then holds the failure, and the next call tries again. The object is owned by the process.
  static CComputer* instance(CBaseFileSystem* fileSystem, CCalculate* calculate, COperationFeedback* feedback,
                             EErrorCode& status);
  // Destroys the instance, so that the next instance() loads the record again (after a restored
  // configuration has rewritten the file). Pointers handed out before become invalid.
  static void resetInstance();

  CComputer(CBaseFileSystem* fileSystem, CCalculate* calculate, COperationFeedback* feedback);

  // Fills the name from the system and a fresh identifier, then reads the file: stored fields replace
  // them, so a computer keeps its first identifier and name. Without a file the record is saved and
  // its mode set. Failures: the reader's and a failed identifier with "cannot load computer settings, "
  // in front; a failed save or mode change with "cannot save computer settings, " in front.
  void load(EErrorCode& status) override;

  template <class TVisitor>
  void fieldList(TVisitor& visit) {
    visit('a', m_identifier);
    visit('b', m_computerName);
  }

  TString m_identifier;    // 32 random bytes (any byte values)
  TString m_computerName;  // the computer's name when the record was first made
};

// The record's fixed location and the mode a new file gets.
constexpr const char* kComputerSettingsLocation = "/Users/Shared/tessaly/computer.settings";
constexpr int kComputerSettingsMode = 0644;
