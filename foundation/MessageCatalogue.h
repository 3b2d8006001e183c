// The process-wide message catalogue: message keys (each beginning "tmsg_") to their English texts.
//
// The object exists before main with the map's defaults and stays empty until the catalogue library
// fills it, once, at the very start of main before any other thread runs; afterwards it is only read
// (valueForKey, which never inserts), so readers need no lock. At process exit it is emptied again.
#pragma once

#include "foundation/TString.h"
#include "foundation/map.h"

extern map<TString, TString> g_messageCatalogue;
