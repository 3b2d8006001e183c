// The read behind wardend's answer to a read request: as many bytes as asked, up to what one answer
// frame carries once the bytes are escaped (each run of 0xAA costs two more bytes on the wire, so
// the same number of bytes may or may not fit, depending on what they are).
#pragma once

#include <cstdint>

#include "foundation/EErrorCode.h"
#include "foundation/TString.h"

class CBaseFileSystem;

// Reads from the handle into `data` (replaced) at most `asked` bytes and at most `limit` bytes, and no
// more than fits into `limit` bytes once escaped. It reads in pieces that fit even if every other
// byte were 0xAA, so nothing read is ever left over. endOfFile as the file system's read reports it
// (a piece that ends the file without the flag leaves it clear; the next read finds the end). On
// failure `data` holds what was read before it.
void readForOneAnswer(CBaseFileSystem& fs, int32_t handle, uint32_t asked, int32_t limit, TString& data,
                      bool& endOfFile, EErrorCode& status);
