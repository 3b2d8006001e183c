// The receiver of a volume's changes (see filesystem/CChangeMonitor.h).
#pragma once

#include "foundation/TString.h"

// Receives the changes of a volume.
class CMonitorCollecter {
 public:
  // A changed path: with `recursively` everything below it counts as changed too; with `forced` the path
  // is taken even when the job's rules would leave it out. False asks the caller to stop delivering.
  virtual bool collectChange(const TString& path, bool recursively, bool forced) = 0;

 protected:
  ~CMonitorCollecter() = default;
};
