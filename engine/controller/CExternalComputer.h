// Another computer whose backups this computer shows: its display name, its identifier and its own job
// list (jobs and storage entries), kept only as a record of "external_jobs.settings".
#pragma once

#include "engine/jobs/CBackupList.h"
#include "foundation/TString.h"

class CExternalComputer {
 public:
  TString m_computerName;        // title of the computer's group; unique among the entries
  TString m_computerIdentifier;  // the identifier the other computer writes into its storages
  CBackupList m_backupList;      // never loaded or saved on its own

  // The computer record: 'a' name, 'b' the job list ('a' jobs and 'e' storage entries, as at the top
  // of "jobs.settings"), 'c' identifier.
  template <class TVisitor>
  void fieldList(TVisitor& visit) {
    visit('a', m_computerName);
    visit.group('b', m_backupList);
    visit('c', m_computerIdentifier);
  }
};

struct SExternalComputerFields {
  CExternalComputer& m_computer;
  template <class TVisitor>
  void fieldList(TVisitor& visit) {
    m_computer.fieldList(visit);
  }
};

size_t fieldSize(const list<CExternalComputer>& computers);
uint8_t* writeField(uint8_t* out, uint8_t tag, const list<CExternalComputer>& computers);
bool readField(const uint8_t* field, size_t fieldLength, list<CExternalComputer>& computers);
