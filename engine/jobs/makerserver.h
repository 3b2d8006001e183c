// The client side of the maker's server: its addresses, the set-up of the client file system through
// which every operation reaches it, and the sending of one text with request 70
// (protocol/vendorcommand.h).
//
// Every operation keeps its own CZvfFileSystem (its own pool and connections) on its thread's stack:
// two operations never share a connection. The pool never takes the local helper's road, whatever the
// host, so the credentials of "local.server" never leave this computer.
//
// Any thread may call these functions for its own file system.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/CStorageLocation.h"
#include "foundation/EErrorCode.h"
#include "foundation/TString.h"

class COperationFeedback;
class CZvfFileSystem;

// The maker's fixed port (moved by TESSALY_PORT_5742).
constexpr int kMakerServerPort = 5742;

// "zvf://<host>:<port>" followed by `folder` ("" for the root, "/tessaly_crashes", "/tessaly_logs"); a
// host that names its port keeps it. Empty when the host is empty: nothing is to be sent.
TString makerServerUrl(const std::string& host, const char* folder);

// Steps of every operation before its first transfer: the feedback for the file system and its pool,
// set-up with `location` (makerServerUrl's text, parsed once by the caller for all its transfers), an
// empty user name and an empty password, the TLS flag, the local helper's road off, and `timeout`
// seconds for each new connection (-1: the pool's default).
void setupMakerFileSystem(CZvfFileSystem& fileSystem, const CStorageLocation& location, bool tls,
                          COperationFeedback* feedback, int32_t timeout);

// Sends `text` with request 70 on the calling thread's connection of the file system's pool (its
// session with the server of `url`), with the identifier of this computer (CComputer, through the
// process-wide local file system) as 'a', and answers the server's level and message in the status.
// Failures: the session's ("cannot request session for ..."), the computer record's, and those of
// sendVendorCommand. Nothing is retried; the file system stays set up for further transfers.
void sendMakerText(CZvfFileSystem& fileSystem, const TString& url, const TString& text, EErrorCode& status);
