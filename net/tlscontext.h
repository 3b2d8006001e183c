// The class-wide state of the socket layer, made once by CSocket::initilization.
#pragma once

#include "foundation/CTyCriticalSection.h"

struct ssl_ctx_st;

// Serialises the class-wide set-up with the creation of TLS connection objects. Lives until the
// process ends.
CTyCriticalSection& socketLock();

// The one TLS client context of the process; null before CSocket::initilization made it. Never
// freed. Call it under socketLock(), right before making a connection object: the first call adds
// the system's certificate locations to the context.
ssl_ctx_st* tlsContext();
