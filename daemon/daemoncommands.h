// The commands only wardend knows: copy between two of its open files, the server set-up, the
// discovery query and answer, and the local-only request. Their classes live with the daemon; the
// application never builds them.
#pragma once

#include "protocol/commandshapes.h"

// copyFile: source handle, target handle, a third number; the answer's 'a' is one byte.
using CCopyFileRequest = TRequestCommand<20, int32_t, 'a', int32_t, 'b', int32_t, 'c'>;
using CCopyFileAnswer = TAnswerCommand<21, uint8_t, 'a'>;
// Server set-up: one byte; status only.
using CServerSetupRequest = TRequestCommand<76, uint8_t, 'a'>;
using CServerSetupAnswer = TAnswerCommand<77>;
// Discovery query (no field) and its answer: the server's host name and version.
using CDiscoveryRequest = TRequestCommand<91>;
using CDiscoveryAnswer = TAnswerCommand<92, TString, 'a', TString, 'b'>;
// Local-only request: two texts and an 8-byte value, which wardend does not read; status only.
using CLocalOnlyRequest = TRequestCommand<109, TString, 'a', TString, 'b', int64_t, 'c'>;
using CLocalOnlyAnswer = TAnswerCommand<110>;
