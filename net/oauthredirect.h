// The loopback end of a cloud service's sign-in: the browser comes back to this computer with the
// service's code in the request target, and the sign-in checks that the request is the answer to
// its own consent page before it takes the code.
//
// Every sign-in makes a fresh state value, puts it as the last parameter "state" of its consent
// address, and accepts only a redirect that carries the same value back: a page elsewhere cannot
// slip its own code (for its own account) into this computer's sign-in. Any thread may call these.
#pragma once

#include "foundation/EErrorCode.h"
#include "foundation/TString.h"

class COperationFeedback;

// A new state value: 32 bytes from the system's secure generator, Base64url without padding (43
// characters, safe in a URL as it stands). Failure: "cannot generate random bytes".
void makeOAuthState(TString& state, EErrorCode& status);

// Checks the browser's request: a method other than GET fails with "cannot do oauth2, wrong
// method %s"; a target that holds "error=", holds no "code=" or an empty code, or whose "state"
// parameter is missing or differs from `state` fails with "cannot do oauth2, wrong request %s"
// (the whole target); both level 2, no flag. On success `code` is the text after the first
// "code=" up to the next "&" or the end, exactly as it stands in the target (not decoded).
void checkOAuthRedirect(const TString& method, const TString& target, const TString& state, TString& code,
                        EErrorCode& status);

// The whole loopback end of one sign-in: waits for the browser's one connection on 127.0.0.1 at
// the sign-in port (acceptOAuthRedirect, in one-second steps that ask the feedback, which is
// required), reads its request, checks it with checkOAuthRedirect and, when it passes, answers
// with `page` and hands out the code. A refused request gets no answer. The connection is closed
// and the port free again on return, whatever the result.
void receiveOAuthCode(const TString& state, const TString& page, TString& code, COperationFeedback* feedback,
                      EErrorCode& status);
