// The change collector an estimating folder upload hands to the source change test: every change is
// accepted and nothing is recorded.
#pragma once

#include "filesystem/CChangeMonitor.h"

class CAcceptAllCollecter : public CMonitorCollecter {
 public:
  bool collectChange(const TString&, bool, bool) override { return true; }
};
