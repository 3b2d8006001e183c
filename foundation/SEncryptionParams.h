// The encryption settings a caller hands to a record's serialize and deserialize and to the file
// copies between file systems.
#pragma once

#include <cstdint>

#include "foundation/TString.h"

struct SEncryptionParams {
  // The AES key text (raw bytes, see foundation/crypto.h); empty means the data is not encrypted.
  TString key;
  // The text from which the chained mode derives its IV.
  TString ivName;
  // The direction of a file copy (what each value means is the copy's business); the settings-file
  // frame neither reads nor sets it.
  bool encrypt = false;
  // 0 selects the chained mode (AES-256 CBC with ciphertext stealing), any other value the counter mode.
  int32_t counterMode = 0;
};
