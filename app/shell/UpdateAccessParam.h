// The carrier of new credentials for a place: the main thread stores them in every storage entry of
// that place and saves the job lists. The password never goes into a log line or a trace.
//
// Threads: filled by the sender, then read by the main thread only. Held by a shared pointer that the
// posted work captures (the sender does not wait).
#pragma once

#include "foundation/TString.h"

struct UpdateAccessParam {
  TString m_path;
  TString m_userName;
  TString m_password;
};
