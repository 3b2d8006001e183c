// Text functions of the HTTP layer: percent-encoding of request paths and query values, decoding of
// percent-encoded paths, the host text of a Host header, and the reason phrase of a status code.
//
// None takes a lock or touches the network, and any thread may call any of them at any time: the
// two encode sets are built once under the language's one-time guard for function statics, the
// reason texts before main runs, and afterwards both are only read.
#pragma once

#include <cstdint>

#include "foundation/EErrorCode.h"
#include "foundation/TString.h"

// Fills output with the encoded input, read up to its first zero byte. Digits, ASCII letters and
// "-._~" are always copied; a byte below 0x21, 0x7F and every byte from 0x80 up are always encoded;
// any other printable byte is encoded when it occurs in set + extra, where an empty set means the
// default set "%<>{}|\"^`?#&,+\r\n[]" (slash, colon and semicolon pass). An encoded byte is
// written as "%" and two upper-case hex digits. Cannot fail.
void urlEncode(const TString& input, TString& output, const TString& set, const TString& extra);

// urlEncode of the input with the component set "%<>{}|\"^`?#&,/:.-;" and no extra characters: a
// query value keeps "+" and brackets but has slash, colon and semicolon encoded. Cannot fail.
TString urlEncodeComponent(const TString& input);

// Fills output with the decoded input (read up to its first zero byte): "+" becomes a blank, "%"
// followed by two hex digits (either case) becomes that byte, every other byte is copied, and the
// result ends at its first zero byte (so "%00" ends it). A "%" without two hex digits behind it
// fails with "http url decode, wrong string %s" naming the whole input (level 2, no flag); output
// then holds nothing meaningful. Success clears status.
void urlDecode(const TString& input, TString& output, EErrorCode& status);

// output = the host, in brackets when it holds a colon (an IPv6 address), followed by ":" and the
// port unless the port is -1, 80 or 443 (whatever the scheme). Cannot fail.
void formatHostPort(TString& output, const TString& host, int32_t port);

// The reason phrase of an HTTP status code ("Too Many Requests" for 429), or "HTTP unknown" for a
// code without one. The result is a shared constant text that lives until the process ends.
const TString& httpStatusText(int32_t code);
