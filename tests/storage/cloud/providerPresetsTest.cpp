// The provider presets as the set-up reads them by storage kind.
#include <gtest/gtest.h>

#include <string>

#include "storage/cloud/providerPresets.h"

// Each row is looked up through providerPresetForKind and compared field by field; port 443 and a
// filled sign-up address are asked of the three alike. The lines after the loop read
// g_providerPresets by index, so they also depend on the table's order.
TEST(ProviderPresets, KindsTenToTwelveGiveTheThreeRows) {
  struct {
    int32_t kind;
    const char* name;
    const char* scheme;
    const char* kindText;
    const char* userLabel;
    const char* keyLabel;
    const char* icon;
  } rows[] = {
      {10, "Rackspace", "swts://", "OpenStack Swift cloud provider", "Username:", "API key:", "rackspace.png"},
      {11, "DreamHost", "swts://", "OpenStack Swift cloud provider", "Username:", "Key:", "dreamhost.png"},
      {12, "Box", "https://", "WebDav cloud provider", "Username:", "Password:", "boxcom.png"},
  };
  for (const auto& row : rows) {
    const SProviderPreset* preset = providerPresetForKind(row.kind);
    ASSERT_NE(preset, nullptr) << row.kind;
    EXPECT_EQ(preset->name, row.name);
    EXPECT_TRUE(preset->url.startsWith(row.scheme)) << preset->url.c_str();
    EXPECT_EQ(preset->kindText, row.kindText);
    EXPECT_EQ(preset->userLabel, row.userLabel);
    EXPECT_EQ(preset->keyLabel, row.keyLabel);
    EXPECT_EQ(preset->icon, row.icon);
    EXPECT_EQ(preset->port, 443);
    EXPECT_FALSE(preset->signUpUrl.isEmpty());
  }
  // The Swift rows carry no region and no identity path; Box's WebDAV address ends in "/dav".
  EXPECT_EQ(std::string(g_providerPresets[0].url.c_str()).find_first_of("'/", 7), std::string::npos);
  EXPECT_EQ(std::string(g_providerPresets[1].url.c_str()).find_first_of("'/", 7), std::string::npos);
  EXPECT_TRUE(g_providerPresets[2].url.endsWith("/dav"));
  // Kinds 9 and 13 lie just outside the range; the lookup answers null there.
  EXPECT_EQ(providerPresetForKind(9), nullptr);
  EXPECT_EQ(providerPresetForKind(13), nullptr);
}
