// The two words that describe what a storage accepts, found by the probes of CBackup
// (detectFileSystemNamespace, detectFileSystemAbilities) and kept in the storage description so that
// later runs do not probe again. The ability bits are CBackupDestination.h's ability* constants:
// abilityProbed (the probe ran to its end), abilityNoLinks, abilityNoFolderRename, abilityNoFileRename.
#pragma once

#include <cstdint>

#include "foundation/TString.h"

// Bits of the namespace word.
constexpr uint32_t ns_shortpaths = 0x1;      // a 190-character folder nested in one of the same name fails
constexpr uint32_t ns_windows = 0x2;         // the characters that Windows forbids are refused
constexpr uint32_t ns_randomnames = 0x4;     // stored items get random names; never set by the probe
constexpr uint32_t ns_terminal = 0x8;        // shell punctuation in names is refused
constexpr uint32_t ns_nospaceedges = 0x10;   // names may not begin or end with spaces
constexpr uint32_t ns_nocrlf = 0x20;         // names may not hold carriage return or line feed
constexpr uint32_t ns_notrailingdot = 0x40;  // a name may not end with a dot
constexpr uint32_t ns_dropbox = 0x80;        // the storage's reserved-name rules of its kind apply
constexpr uint32_t ns_webdav = 0x100;        // WebDAV name rules apply

// A storage URL as logs and messages show it: a user name and password in it ("scheme://user:pass@host")
// are left out; a plain path is shown as it is.
TString redactUrl(const TString& location);

// The words of the run log for a namespace word: "real names" for 0, the words of each set bit in
// the log's order, or "UNKNOWN" when the bits set have no words.
TString namespaceModeText(uint32_t flags);
