#include "storage/cloud/providerPresets.h"

// The two Swift rows name the identity host alone: the back-end then asks "/v2.0/tokens" at its root,
// and the set-up adds a region after an apostrophe when the user picks one.
const SProviderPreset g_providerPresets[kPresetCount] = {
    {"Rackspace", "swts://identity.api.rackspacecloud.com", "OpenStack Swift cloud provider",
     "https://www.rackspace.com/cloud/", "Username:", "API key:", "rackspace.png", 443},
    {"DreamHost", "swts://objects-us-east-1.dream.io", "OpenStack Swift cloud provider",
     "http://www.dreamhost.com/cloud/storage/", "Username:", "Key:", "dreamhost.png", 443},
    {"Box", "https://dav.box.com/dav", "WebDav cloud provider", "https://www.box.com/pricing/",
     "Username:", "Password:", "boxcom.png", 443},
};

const SProviderPreset* providerPresetForKind(int32_t kind) {
  if (kind < kFirstPresetKind || kind >= kFirstPresetKind + kPresetCount) return nullptr;
  return &g_providerPresets[kind - kFirstPresetKind];
}
