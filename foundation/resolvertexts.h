// The process-wide texts of the name-resolution error codes, kept with the threads' other
// process-wide objects. The application's start fills the table under its lock; the socket layer
// reads a code's text under the same lock (an absent code answers the empty text).
#pragma once

#include <cstdint>

#include "foundation/CTyCriticalSection.h"
#include "foundation/TString.h"
#include "foundation/map.h"

// The lock that guards the table. Lives until the process ends.
CTyCriticalSection& resolverTextsLock();
// The table itself; use only while holding resolverTextsLock().
map<int32_t, TString>& resolverTexts();
