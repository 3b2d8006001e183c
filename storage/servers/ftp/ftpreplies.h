// Readers of the FTP server replies that name a data connection's port. Both read only the text they
// are given and never fail; a text they cannot read gives a port no connection can use (0 and the like).
#pragma once

#include <cstdint>

#include "foundation/TString.h"

// The port of an EPSV reply's text, "Entering Extended Passive Mode (|||6446|)": after the first "(",
// the delimiter character and up to two more of it, the decimal digits (stopping at any other
// character). No "(", nothing after it or no digit: 0. At most 999999.
int32_t epsvPort(const TString& text);

// The port of a PASV reply's text, "Entering Passive Mode (192,168,1,2,19,137)": after the first "(", four
// groups of digits (the address, which is not used: the data connection goes to the control
// connection's peer), then the high and the low byte of the port, each read into 16 bits;
// port = high × 256 + low. Missing parts read as 0.
int32_t pasvPort(const TString& text);
