// The helper daemon's description of itself, sent in the login answers (47 and 75).
#pragma once

#include "foundation/TString.h"

// The daemon's version as it reports it.
constexpr const char* kServerVersion = "2.5.104242";

// "server version: 2.5.104242, system version:" followed directly by osVersionText() (no blank).
TString makeServerDescription();

// The text made once when the process starts; only read afterwards (any thread).
extern const TString g_serverDescription;
