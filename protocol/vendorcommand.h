// The one request of the maker's server that is not a file operation: request 70 carries the
// computer's identifier ('a', 32 bytes of any value) and a short text ('b'); answer 71 carries only the
// server's status level and message. The formats of the texts are the callers'; they quote their
// arguments but escape nothing.
#pragma once

#include "protocol/CZvfNetworkConnections.h"
#include "protocol/commandshapes.h"

using CVendorRequest = TRequestCommand<70, TString, 'a', TString, 'b'>;
using CVendorAnswer = TAnswerCommand<71>;

// Sends `request` on the calling thread's connection of the pool and receives `answer` into it (both
// bound to that connection's socket by the caller).
//   - The pool's connect runs first (it connects and logs in as the pool is configured); its failure
//     is returned as it is and nothing is sent.
//   - A failed send gets "cannot send command: " in front, a failed receive "cannot receive
//     command: " (a frame of another identifier: "internal error, command does not match command
//     id"); the connection stays in the pool, and its next connect finds out whether it still works.
//   - Otherwise the status becomes the answer's level and message, with no condition flag.
// Any thread may call it for its own connection; it takes no lock of its own.
void sendVendorCommand(CZvfNetworkConnections& connections, EErrorCode& status, CDataCommand& request,
                       CVendorAnswer& answer);
