// What a person can do about a failed run, added after the failure's own text: a share or another
// server that cannot be reached, a login the server refused, or a storage whose sign-in the service no
// longer takes, says so.
//
// Threads: any; no state.
#pragma once

#include "foundation/EErrorCode.h"
#include "foundation/TString.h"

// Adds the hint that fits the failure of a run on the storage at `storageUrl` after its text ("<text>;
// <hint>"); leaves every other status (success included) as it is, and a text that holds the hint
// already. The text the failure gives is kept whole.
void addActionHint(EErrorCode& status, const TString& storageUrl);

// The hints' own texts.
extern const char* const kShareUnreachableHint;
extern const char* const kSignInAgainHint;
extern const char* const kServerUnreachableHint;
extern const char* const kLoginRefusedHint;
