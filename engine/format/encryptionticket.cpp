#include "engine/format/encryptionticket.h"

#include <cstring>

#include "foundation/SEncryptionParams.h"
#include "foundation/crypto.h"
#include "foundation/settingsframe.h"

void makeEncryptionTicket(const TString& key, TString& ticket, EErrorCode& status) {
  TString random;
  randomKeyText(random, status);
  if (status.isFailure()) return;
  TString plain(kEncryptionTicketMarker);
  plain.append(random);
  SEncryptionParams params;
  params.key = key;
  TString encrypted;
  cryptBuffer(0, plain, encrypted, params, TString(), true, status);
  if (status.isFailure()) return;
  ticket = encrypted;
  status.clear();
}

void ticketProvesKey(const TString& ticket, const TString& key, bool& proves, EErrorCode& status) {
  proves = false;
  SEncryptionParams params;
  params.key = key;
  TString plain;
  cryptBuffer(0, ticket, plain, params, TString(), false, status);
  if (status.isFailure()) return;
  const int32_t markerLength = static_cast<int32_t>(strlen(kEncryptionTicketMarker));
  proves = plain.length() >= markerLength && memcmp(plain.data(), kEncryptionTicketMarker, markerLength) == 0;
  status.clear();
}
