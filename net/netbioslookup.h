// Looking up a computer name of the local network when the name resolver does not know it.
//
// The socket layer asks this hook after a failed name lookup ("afp://" followed by the host).
// The server back-ends own the real lookup and install it; until then (and in tests that put in
// a stub) the default below serves.
#pragma once

#include "foundation/EErrorCode.h"
#include "foundation/TString.h"

class COperationFeedback;

// Fills `address` with the dotted IPv4 address of the computer the URL text names and clears the
// status, or fails with the reason. Waits in one-second steps that ask the feedback whether to stop.
using LookupNetbiosNameFunction = void (*)(const TString& url, TString& address, COperationFeedback* feedback,
                                           EErrorCode& status);

// Calls the installed lookup. Default: the name with ".local" appended through the resolver
// (multicast names, where the machine resolves them); failing that, "cannot resolve computer
// name %s" with the network-problem flag. Any thread may call it.
void lookupNetbiosName(const TString& url, TString& address, COperationFeedback* feedback, EErrorCode& status);

// Installs a lookup for the whole process (null restores the default) and returns the previous
// one. Process-wide because the socket layer below the back-ends has no other way to reach them;
// set it before connections start.
LookupNetbiosNameFunction setLookupNetbiosName(LookupNetbiosNameFunction function);
