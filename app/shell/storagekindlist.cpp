/*
 * Answers what a storage kind shows and defaults to, and fetches the consent address for kinds
 * that sign in through OAuth. Each lookup asks the provider presets first and falls back to the
 * global function or table of the same name. requestOAuth2Url builds a short-lived file system
 * from the kind's default address.
 */
#include "app/shell/storagekindlist.h"

#include "engine/controller/storagekinds.h"
#include "filesystem/CBaseFileSystem.h"
#include "filesystem/createFileSystem.h"
#include "foundation/CStorageLocation.h"
#include "foundation/EErrorCode.h"
#include "foundation/storageurl.h"
#include "storage/cloud/providerPresets.h"

namespace storagekindlist {

TString protocolTitle(int32_t index) {
  const SProviderPreset* preset = providerPresetForKind(index);
  // The leading :: is needed: without it the call would find this namespace's own function and
  // recurse endlessly.
  return preset ? preset->name : ::protocolTitle(index);
}

TString protocolIcon(int32_t index) {
  const SProviderPreset* preset = providerPresetForKind(index);
  return preset ? preset->icon : ::protocolIcon(index);
}

TString protocolDescription(int32_t index) {
  const SProviderPreset* preset = providerPresetForKind(index);
  return preset ? preset->kindText : ::protocolDescription(index);
}

TString protocolDefaultUrl(int32_t index, bool secured) {
  const SProviderPreset* preset = providerPresetForKind(index);
  // A preset has a single address, so `secured` matters only for the other kinds.
  return preset ? preset->url : ::protocolDefaultUrl(index, secured);
}

int32_t protocolDefaultPort(int32_t index) {
  if (const SProviderPreset* preset = providerPresetForKind(index)) return preset->port;
  // The range check guards the array index; a kind outside the table gets port 0.
  return index >= 0 && index < kBuiltInStorageKinds ? ::protocolDefaultPort[index] : 0;
}

int32_t protocolIndexForOAuthUrl(const TString& url) {
  const TString scheme = urlScheme(url);
  if (scheme == "gdr://") return 2;
  if (scheme == "drp://") return 3;
  if (scheme == "gcl://") return 8;
  return 0;
}

bool requestOAuth2Url(int32_t index, TString& consentUrl, TString& message) {
  EErrorCode status;
  CBaseFileSystem* fileSystem = createFileSystem(CStorageLocation(protocolDefaultUrl(index, true)), status);
  // The address lands in a text of its own, so a back-end that fails half-way never reaches the
  // caller's.
  TString address;
  if (status.m_level < 2) fileSystem->oauth2Request(address, status);
  // Nothing was set up on it, so there is nothing to end whose failure would matter here.
  EErrorCode ending;
  fileSystem->destroy(ending);
  delete fileSystem;
  // Levels below 2 count as success, so consentUrl is set then and message stays untouched; on
  // failure it is the reverse.
  if (status.m_level >= 2) {
    message = status.m_message;
    return false;
  }
  consentUrl = address;
  return true;
}

}  // namespace storagekindlist
