#include "foundation/resolvertexts.h"

// Both are made on first use and never destroyed: a name look-up left running on a thread of its own
// (a stopped look-up frees itself when its answer comes) may read them while the process ends, after
// the static destructors ran.
CTyCriticalSection& resolverTextsLock() {
  static CTyCriticalSection* lock = new CTyCriticalSection;
  return *lock;
}

map<int32_t, TString>& resolverTexts() {
  static map<int32_t, TString>* texts = new map<int32_t, TString>;
  return *texts;
}
