#include "foundation/resolvertexts.h"

namespace {
CTyCriticalSection g_resolverTextsLock;
map<int32_t, TString> g_resolverTexts;
}  // namespace

CTyCriticalSection& resolverTextsLock() { return g_resolverTextsLock; }

map<int32_t, TString>& resolverTexts() { return g_resolverTexts; }
