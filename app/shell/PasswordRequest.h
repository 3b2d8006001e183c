// The carrier of a storage password request: an engine thread asks, the main thread's password sheet
// answers in the same object, and the engine thread reads the answer once the hand-back has returned.
//
// Threads: filled by the sender, then read and written by the main thread only while the sender waits,
// then read by the sender. Held by a shared pointer that the posted work captures, so it lives as long
// as the longer of the two needs it. The password never goes into a log line or a trace.
#pragma once

#include "foundation/TString.h"

struct PasswordRequest {
  TString m_backupStorage;  // the storage whose password is asked
  TString m_password;       // the answer
  bool m_ok = false;        // the user gave a password (an empty one counts)
};
