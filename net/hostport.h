// Host texts with an optional port.
#pragma once

#include "foundation/TString.h"

// The text before the first ':' when what follows it reads as a decimal integer (leading blanks
// and a sign allowed, anything after the number ignored); otherwise the whole text. So
// "server:443" gives "server", "server: 8080" gives "server", and "server:abc", "[::1]:80" and
// "fe80::1" stay whole. Any thread may call it.
TString hostWithoutPort(const TString& text);
