// The ready-made cloud offers of outside providers that the storage set-up lists after its ten own
// storage kinds: kinds 10, 11 and 12 are rows 0, 1 and 2 of g_providerPresets (row = kind - 10). The
// set-up must not ask for a kind above 12. The table is built before main runs and only read
// afterwards, by any thread.
#pragma once

#include <cstdint>

#include "foundation/TString.h"

struct SProviderPreset {
  TString name;        // the provider's name in the list of storage kinds
  TString url;         // the start of the storage URL the set-up fills in (scheme, host, path where needed)
  TString kindText;    // the description line of the kind
  TString signUpUrl;   // where an account is opened (empty would hide the link)
  TString userLabel;   // caption of the user-name field
  TString keyLabel;    // caption of the key or password field
  TString icon;        // file name of the kind's icon
  int32_t port = 443;  // the default port of the set-up's port field
};

inline constexpr int32_t kFirstPresetKind = 10;
inline constexpr int32_t kPresetCount = 3;

extern const SProviderPreset g_providerPresets[kPresetCount];

// The row of a storage kind from 10 to 12; null for any other kind.
const SProviderPreset* providerPresetForKind(int32_t kind);
