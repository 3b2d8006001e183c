// The encryption settings a caller hands to the settings-file frame and to the file copies between file
// systems.
#pragma once

#include <cstdint>

#include "foundation/TString.h"

struct SEncryptionParams {
  // The AES key text; empty: nothing is encrypted or decrypted. Shorter keys are extended with zero bytes.
  TString key;
  // The text from which the chained mode derives its IVs.
  TString ivName;
  // The direction of a file copy: true, the source is plain and the destination receives cipher text;
  // false, the source holds cipher text and the destination receives plain bytes. The frame of the
  // settings files neither reads nor sets it.
  bool encrypt = false;
  // 0: chained mode (AES-256-CBC with ciphertext stealing); any other value: counter mode.
  int32_t counterMode = 0;
};
