// The commands of the two logins to a wardend and the two control commands (users list, restart).
#pragma once

#include "protocol/commandshapes.h"

// Ticket exchange: ask for a ticket; the answer carries it (32 bytes) and the server's text.
using CLoginTicketRequest = TRequestCommand<46>;
using CLoginTicketAnswer = TAnswerCommand<47, TString, 'a', TString, 'b'>;
// Ticket login: user name, SHA-256(ticket + user name + SHA-256(password)); 1 when accepted.
using CTicketLoginRequest = TRequestCommand<48, TString, 'a', TString, 'b'>;
using CTicketLoginAnswer = TAnswerCommand<49, uint8_t, 'a'>;
// Users list: user name to the SHA-256 digest of the password; status only.
using CUsersListRequest = TRequestCommand<50, map<TString, TString>, 'a'>;
using CUsersListAnswer = TAnswerCommand<51>;
// RSA exchange: client ticket, client public key; server signature, encrypted secret, server key.
using CRsaExchangeRequest = TRequestCommand<72, TString, 'a', TString, 'b'>;
using CRsaExchangeAnswer = TAnswerCommand<73, TString, 'a', TString, 'b', TString, 'c'>;
// RSA login: encrypted user name and password; 1 when accepted, the server's text.
using CRsaLoginRequest = TRequestCommand<74, TString, 'a', TString, 'b'>;
using CRsaLoginAnswer = TAnswerCommand<75, uint8_t, 'a', TString, 'b'>;
// Restart of the helper daemon; status only.
using CRestartRequest = TRequestCommand<93>;
using CRestartAnswer = TAnswerCommand<94>;
