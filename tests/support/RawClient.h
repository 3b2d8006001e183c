// A plain TCP client for tests of servers: system calls only, so it depends on nothing under test.
#pragma once

#include <string>

namespace testsupport {

// Connects to 127.0.0.1:port, first binding the socket to the source address when one is given (for
// example "127.0.0.2", to play another computer). Answers the descriptor, or -1.
int connectToLoopback(int port, const char* sourceAddress = nullptr);

// The local port of a connected descriptor (as a server logs its peer), or -1.
int localPortOf(int descriptor);

// Waits at most timeoutSeconds for the peer to end the connection, collecting what arrives before
// that into `received` (may be null). True when the peer closed or reset it.
bool waitForPeerClose(int descriptor, int timeoutSeconds, std::string* received);

}  // namespace testsupport
