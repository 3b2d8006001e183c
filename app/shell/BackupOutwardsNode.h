// The row item of one job in the backup list's outline: a stable object per job, so the outline's
// selection and expanded set, which compare items by address, see the same item for the job's whole
// life, whatever reloads happen in between. Group rows use BackupGroupItem.
//
// Threads: main thread only. Ownership: BackupList keeps the items (one per job, made on first use,
// dropped when the job is removed); the job pointer is not owned.
#pragma once

#include <string>

class CBackupOutward;

struct BackupRowItem {
  virtual ~BackupRowItem() = default;
  // True for a group row (a computer), false for a job row.
  virtual bool isGroup() const = 0;
};

// A group row: the name of a computer.
struct BackupGroupItem : BackupRowItem {
  explicit BackupGroupItem(std::string name) : m_name(std::move(name)) {}
  bool isGroup() const override { return true; }
  std::string m_name;
};

struct BackupOutwardsNode : BackupRowItem {
  bool isGroup() const override { return false; }
  CBackupOutward* m_backup = nullptr;  // none after construction
};
