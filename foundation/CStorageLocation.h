// CStorageLocation: a storage's location parsed once. The text stays exactly as it was written
// (stored job lists keep it, and it is what `text()` answers); the parts are split when the value is
// made, so no later user re-parses the text.
//
// Two forms are accepted:
//   - an absolute local path ("/Volumes/Disk/backup"): no scheme, no server, the path is the text;
//   - a URL: one of the schemes of storageurl.h ("ftp://", "sftp://", "swts://", ...) or a leading
//     "//" without a scheme, a server part up to the first "/" after it, and the path from that "/"
//     on (empty when there is none). The server part is "[user[:password]@]host[:port]['region]":
//     the user information ends at the first "@", the region (an OpenStack Swift location's second
//     value) follows the first apostrophe, the port the colon after the host ("[v6 address]:port"
//     keeps the colons of a bracketed host). There is no percent-decoding.
// The splits are those of urlScheme, urlPath, urlServer, urlWithoutLogin, textBeforeQuote and
// textAfterQuote, which stay for texts that are not storage locations (an item's path on a storage).
//
// Refused, with a failure that names the reason and, when printable, the location without its login
// (level 2, "never retry" set): the empty text; a NUL or another control character (below 0x20, or
// 0x7f); a text that is neither an absolute path nor one of the schemes (a relative path, an unknown
// or capitalised scheme); a port that is not a decimal number from 1 to 65535; an "@" left in the host
// after the user information; a ".." path component. A refused value keeps its text, answers false
// from isValid() and empty parts.
//
// A value is immutable once made; any thread may read it, and copies share their texts.
#pragma once

#include <cstdint>

#include "foundation/EErrorCode.h"
#include "foundation/TString.h"

class CStorageLocation {
 public:
  // The empty location: not valid, every part empty.
  CStorageLocation() = default;

  // Parses `text`; on a refusal sets `status` as above and answers a value that is not valid but
  // keeps the text. On success `status` is cleared.
  static CStorageLocation parse(const TString& text, EErrorCode& status);

  // Parses without reporting: a refused text gives a value that is not valid. For callers that only
  // read the parts of a text that was checked when it was stored.
  explicit CStorageLocation(const TString& text);

  bool isValid() const { return m_valid; }
  // The refusal `parse` reported (success for a valid value; "the location is empty" for the
  // default-made one).
  EErrorCode parseStatus() const;
  // True for an absolute local path (no scheme and no leading "//").
  bool isLocal() const { return m_valid && !m_hasServer; }

  // The text exactly as written.
  const TString& text() const { return m_text; }
  // The scheme prefix with its "://" ("ftp://"); empty for a local path or a "//" text.
  const TString& scheme() const { return m_scheme; }
  // The user information's user name (before its first ":"), and its password (after it); empty
  // when the server part has no user information.
  const TString& user() const { return m_user; }
  const TString& password() const { return m_password; }
  // The host without brackets, port or region; empty for a local path.
  const TString& host() const { return m_host; }
  // The port written in the server part, 0 when none is.
  uint16_t port() const { return m_port; }
  // The port, or `fallback` when none is written.
  uint16_t portOr(uint16_t fallback) const { return m_port != 0 ? m_port : fallback; }
  // The server part without the user information, as written ("host:2121", "auth'region");
  // "localhost" for a local path (urlServer's answer).
  const TString& server() const { return m_server; }
  // The server part without user information and region ("host:2121").
  const TString& serverWithoutRegion() const { return m_serverWithoutRegion; }
  // The text after the first apostrophe of the server part; empty when it has none.
  const TString& region() const { return m_region; }
  // The path, beginning with its "/" ("ftp://host/a" -> "/a", "ftp://host" -> empty); the whole
  // text for a local path.
  const TString& path() const { return m_path; }
  // The text without the user information, as it may be shown or written to a log.
  const TString& withoutLogin() const { return m_withoutLogin; }
  // The text up to the path: scheme and server part as written ("ftp://u@host:21"); empty for a local
  // path. An item's URL on this storage begins with it.
  const TString& root() const { return m_root; }

  // An item's path and server part on this storage, for a back-end's operation on one of its items.
  // An item URL that begins with root() followed by "/" or nothing is split at root()'s end without
  // reading the server part again (the path is the rest, the server is server()); any other text is
  // split as urlPath and urlServer split it. Either way the answers equal urlPath and urlServer's.
  TString itemPath(const TString& itemUrl) const;
  TString itemServer(const TString& itemUrl) const;
  // The path a request to the server names for an item: itemPath, or "/" when that is empty.
  TString itemTarget(const TString& itemUrl) const;

 private:
  TString m_text;
  TString m_scheme;
  TString m_user;
  TString m_password;
  TString m_host;
  TString m_server;
  TString m_serverWithoutRegion;
  TString m_region;
  TString m_path;
  TString m_withoutLogin;
  TString m_root;
  TString m_refusal;  // the refusal's message; empty when valid
  uint16_t m_port = 0;
  bool m_hasServer = false;
  bool m_valid = false;
};

bool operator==(const CStorageLocation& a, const CStorageLocation& b);
