// The maker's settings of this installation: "/etc/tessaly/maker.conf" (a fixed path, platform/paths.h),
// lines "key=value" (blanks around both trimmed; empty lines and lines starting with "#" skipped).
// Keys read here: "promotion_page" and "twitter_page", the two pages the promotion offers; "host", the
// maker's server ("name" or "name:port"; empty: nothing is ever sent to it), "tls" (the connections
// to it use TLS unless the value is "off", "no", "false" or "0") and "update-key", the public key
// that must have signed an update image: a PEM key written on one line (its armour lines and the
// Base64 body run together, blanks allowed) or the Base64 body alone. "storage_help_page" is the
// page where a person asks for help with setting up a storage; the user's mail address and the
// failed attempt's error go into its query, so only an "https://" address is taken (any other value
// counts as empty, and an empty page hides the dialog's support button). "web_site" is the maker's
// web site, under which the help pages and "support.html" lie: taken only when it starts with
// "https://" (a page opened from the application is never fetched in the clear), without the "/" at
// its end; any other value counts as empty, and then no such page is opened.
//
// The file counts only when it is a plain file owned by root or by this process's user and no one
// else may write it; otherwise it is passed over with a trace line, as if missing.
//
// Any thread may call it; it keeps no state.
#pragma once

#include <string>

// The maker's own update-signing key, the default of "update-key".
extern const char* const kMakerUpdateKey;

struct SMakerSettings {
  std::string promotionPage;  // "Facebook": the maker's promotion page
  std::string twitterPage;    // "Twitter": the maker's page there
  std::string host;           // the maker's server; empty: no update check, upload or usage report
  bool tls = true;            // connect to the maker's server over TLS
  std::string updateKey = kMakerUpdateKey;  // PEM of the key that signs update images
  std::string storageHelpPage;  // the storage set-up help page, "https://..." only; empty: none
  std::string webSite;          // the maker's web site, "https://..." without the last "/"; empty: none
};

// Fills `settings` from the file (keys it lacks keep their defaults). False when the file is missing,
// cannot be read or is not trusted.
bool readMakerSettings(SMakerSettings& settings);

// The fixed path of the file, before platform::resolveFixedPath.
extern const char* const kMakerSettingsPath;
