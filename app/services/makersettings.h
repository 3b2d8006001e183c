// The maker's settings of this installation: "/etc/tessaly/maker.conf" (a fixed path, platform/paths.h),
// lines "key=value" (blanks around both trimmed; empty lines and lines starting with "#" skipped).
// Keys read here: "promotion_page" and "twitter_page", the two pages the promotion offers.
//
// The file counts only when it is a plain file owned by root or by this process's user and no one
// else may write it; otherwise it is passed over with a trace line, as if missing.
//
// Any thread may call it; it keeps no state.
#pragma once

#include <string>

struct SMakerSettings {
  std::string promotionPage;  // "Facebook": the maker's promotion page
  std::string twitterPage;    // "Twitter": the maker's page there
};

// Fills `settings` from the file (keys it lacks stay empty). False when the file is missing,
// cannot be read or is not trusted.
bool readMakerSettings(SMakerSettings& settings);

// The fixed path of the file, before platform::resolveFixedPath.
extern const char* const kMakerSettingsPath;
