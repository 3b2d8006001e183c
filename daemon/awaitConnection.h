// The daemon's accept loop: every connection to a port is served by a session object of its own on
// a detached thread of its own (the command port 5642, the status page's port 8085).
#pragma once

#include "foundation/EErrorCode.h"
#include "foundation/TString.h"
#include "net/CSession.h"

class CSocket;

// Makes a new session for the argument; never null apart from running out of memory.
using FSessionFactory = CSession* (*)(void* argument);

// Listens on the port on every IPv4 address and accepts connections until the feedback asks to stop
// (polled at least once a second) or something fails. For each connection: a new session from the
// factory, its feedback set to `feedback`, its socket taking over the connection with no time-out,
// run on a new detached thread by sessionThreadMain. A lack of descriptors or memory at the accept
// does not end it: one line through the feedback, and the accept is tried again shortly (CSocket::listen).
// Never succeeds: the status holds why it ended ("stopped by user", "cannot bind socket: ..." and the
// other listening failures, or "failed to create new thread", after which the unstarted session has
// been destroyed and its connection closed).
// The listening socket is closed on return. Runs on one thread (main for 5642).
void awaitConnection(FSessionFactory factory, int port, EErrorCode& status, void* argument,
                     COperationFeedback* feedback);

// The thread function of one connection: runs the session with the calling thread's character type
// set to UTF-8, writes a failure's message as one line through the session's feedback, destroys the
// session and answers null.
void* sessionThreadMain(void* session);

// "ip: %s, port: %i": the socket's remote IPv4 address in dotted notation and its remote port.
TString peerAddressText(const CSocket& socket);

// The socket's remote address is a loopback address (127.0.0.0/8): the peer runs on this computer.
bool peerIsLoopback(const CSocket& socket);
