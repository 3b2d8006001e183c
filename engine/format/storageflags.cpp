#include "engine/format/storageflags.h"

TString namespaceModeText(uint32_t flags) {
  if (flags == 0) return TString("real names");
  static const struct {
    uint32_t bit;
    const char* words;
  } kWords[] = {
      {ns_windows, "windows (escape <>\\:|?*%\\r\\n characters); "},
      {ns_shortpaths, "short name; "},
      {ns_terminal, "terminal ('~!@#$%^&*()<>?/\\+-=|}{[]'\"\\r\\n#); "},
      {ns_randomnames, "encrypted (filenames encrypted)"},
      {ns_nospaceedges, "names must not have spaces at the start and the end ; "},
      {ns_nocrlf, "names must not have caret control symbols(\\r\\n); "},
      {ns_notrailingdot, "names must not have dots at the end; "},
      {ns_dropbox, "Dropbox rules; "},
      {ns_webdav, "Webdav rules; "},
  };
  TString text;
  for (const auto& entry : kWords)
    if (flags & entry.bit) text.append(entry.words);
  if (text.isEmpty()) return TString("UNKNOWN");
  return text;
}

TString redactUrl(const TString& location) {
  const int32_t scheme = location.find("://");
  if (scheme < 0) return location;
  const int32_t hostStart = scheme + 3;
  int32_t end = location.find('/', hostStart);
  if (end < 0) end = location.length();
  int32_t at = -1;
  for (int32_t i = hostStart; i < end; ++i)
    if (location[i] == '@') at = i;
  if (at < 0) return location;
  TString shown = TString::fromBytes(location.data(), hostStart);
  shown.append(location.data() + at + 1, location.length() - at - 1);
  return shown;
}
