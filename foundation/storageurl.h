// Storage locations: an absolute local path, or a URL made of a scheme, a server part and a path
// (ftp://user@host:21/backups/mac). These functions split such a text and tidy one typed by a user;
// which back-end serves a scheme is the file-system factory's business.
//
// The schemes, compared case-sensitively: "zvf://", "afp://", "smb://", "ftp://", "ssh://",
// "scp://", "swt://", "gdr://", "gcl://", "drp://", "sftp://", "http://", "swts://", "https://".
// urlPath and urlServer also take a text beginning with "//" as a URL without a scheme.
// There is no percent-decoding and no port or password parsing: a port stays in the server part.
//
// None of the functions fails: a text they do not recognise is treated as a local path. All are
// pure apart from normalizeStoragePath, which changes only its argument; any thread may call them.
#pragma once

#include "foundation/TString.h"

// The matching scheme prefix, "://" included; empty when none matches.
TString urlScheme(const TString& location);

// The path part, beginning with its "/" (ftp://host/a -> /a; ftp://host -> empty); a local path is
// returned unchanged.
TString urlPath(const TString& location);

// The server part without a user name (ftp://u:p@host:2121/x -> host:2121; ftp://a@b@c/x -> b@c);
// "localhost" for a local path.
TString urlServer(const TString& location);

// The location without the user information of its server part, as it may be shown or written to a
// log (ftp://u:p@host:2121/x -> ftp://host:2121/x, split where urlServer splits); other locations
// unchanged.
TString urlWithoutLogin(const TString& location);

// Tidies a location in place: removes one trailing "/" (but keeps "/" itself) and expands a leading
// "~" or "~/" to the home folder (HOME, or the account's home when HOME is not set); "~user" is not
// expanded. Returns true when the result begins with a known scheme or "/"; false for an empty or
// relative text (which keeps its changes).
bool normalizeStoragePath(TString& location);

// The text before the first apostrophe (the whole text when it has none), and the text after it
// (empty when it has none). An OpenStack Swift location keeps two values in its server part this way.
TString textBeforeQuote(const TString& text);
TString textAfterQuote(const TString& text);
