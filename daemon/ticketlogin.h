// The digest check of the ticket login (requests 46 and 48): the client proves that it knows a user's
// password digest by sending SHA-256 of the session's ticket followed by the user's credential (the
// user name followed by the stored digest).
#pragma once

#include "foundation/EErrorCode.h"
#include "foundation/TString.h"

// expected = SHA-256(ticket ‖ credential), 32 bytes. Failure: the hash's ("cannot compute hash").
void expectedTicketAnswer(const TString& ticket, const TString& credential, TString& expected, EErrorCode& status);

// True when the client's answer equals the expected digest in every byte. The comparison takes the
// same time wherever the first difference lies (an attacker learns nothing from the answer's timing);
// answers of another length never match.
bool ticketAnswerMatches(const TString& expected, const TString& answer);
