#include "engine/format/storageflags.h"

#include <gtest/gtest.h>

namespace {

TEST(storageflags, NamespaceWordsFollowTheLogsOrder) {
  struct SCase {
    uint32_t flags;
    const char* text;
  } cases[] = {
      {0, "real names"},
      {ns_windows | ns_nospaceedges,
       "windows (escape <>\\:|?*%\\r\\n characters); names must not have spaces at the start and the end ; "},
      {ns_shortpaths | ns_windows, "windows (escape <>\\:|?*%\\r\\n characters); short name; "},
      {ns_randomnames, "encrypted (filenames encrypted)"},
      {ns_terminal, "terminal ('~!@#$%^&*()<>?/\\+-=|}{[]'\"\\r\\n#); "},
      {0x400, "UNKNOWN"},
  };
  for (const SCase& c : cases) EXPECT_STREQ(c.text, namespaceModeText(c.flags).c_str()) << c.flags;
}

TEST(storageflags, LogsNeverShowTheCredentialsOfAUrl) {
  struct SCase {
    const char* location;
    const char* shown;
  } cases[] = {
      {"/Volumes/Backup", "/Volumes/Backup"},
      {"sftp://anna:secret@host.example/backups", "sftp://host.example/backups"},
      {"ftp://anna@host.example", "ftp://host.example"},
      {"https://host.example/a@b", "https://host.example/a@b"},
  };
  for (const SCase& c : cases) EXPECT_STREQ(c.shown, redactUrl(c.location).c_str()) << c.location;
}

}  // namespace
