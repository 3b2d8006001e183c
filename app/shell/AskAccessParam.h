// The carrier of an access request: a place that needs a user name and password, the explanation to
// show, and where the answer goes. The result pointers name the sender's own variables; the sender
// waits until the main thread has handled the request, so they stay valid for as long as the receiver
// may write them.
//
// Threads: filled by the sender, used by the main thread only while the sender waits. Held by a shared
// pointer that the posted work captures.
#pragma once

#include "foundation/TString.h"

struct AskAccessParam {
  TString m_path;
  TString m_text;
  TString* m_puserName = nullptr;      // receives the entered user name
  TString* m_puserPassword = nullptr;  // receives the entered password
  bool* m_result = nullptr;            // receives whether access was granted
};
