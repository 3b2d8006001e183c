// Name patterns, and the resolution of paths through symbolic links and alias files.
//
// matchPattern serves the inclusion and exclusion rules and the file browser's name filter. The
// resolve functions turn a path whose components may be symbolic links (or, where the platform has
// them, alias files) into the path of the item they lead to; the file browser uses
// stringByResolvingSymlinksAndAliases when it opens or restores a chosen path.
//
// Everything here is reentrant and may run on any thread at the same time.
#pragma once

#include <cstdint>

#include "foundation/TString.h"

// Matches a whole name against a whole wildcard pattern, byte by byte and case-sensitively; 0 when
// it matches, 1 when not. "*" matches any run of bytes ("/" included, so it crosses slashes), "?"
// one byte, "[...]" one byte of a set ("^" or "!" first negates; "]" as the first member is a
// member; "a-z" ranges compare signed bytes; "-" before "]" is a member; "\" makes the next byte a
// member), "\x" the byte x. Malformed patterns fall back to literal bytes: a set the pattern ends
// inside is a literal "[", a final "\" a literal backslash.
uint8_t matchPattern(const char* pattern, const char* name);

// Every function below answers "nil" by returning false; out is then left as it was.

// Resolves every component of a path in turn through links and alias files. The path is
// standardised first (stringByStandardizingPath); a path that is not absolute then is nil, and so is
// a link that cannot be read or leads nowhere, or a chain of more than 40 links (a cycle). A missing
// component is kept as it is. "/" gives "/".
bool stringByResolvingSymlinksAndAliases(const TString& path, TString& out);

// Follows the last component of a path through links and alias files until it reaches a folder, a
// plain item or a missing path (which is returned unchanged). nil when a link cannot be read, leads
// to nothing, or the chain is longer than 40 steps.
bool stringByIterativelyResolvingSymlinkOrAlias(const TString& path, TString& out);

// The link's target (a relative target is taken from the link's folder and standardised); nil when
// the path is no link or cannot be read.
bool stringByConditionallyResolvingSymlink(const TString& path, TString& out);

// The alias file's target; nil when the path is no alias file. This platform has no alias files,
// so the answer is always nil.
bool stringByConditionallyResolvingAlias(const TString& path, TString& out);

// The conditional forms, giving the path itself where those answer nil.
TString stringByResolvingSymlink(const TString& path);
TString stringByResolvingAlias(const TString& path);

// The path in standard form: a leading "~" or "~/" becomes the home folder, repeated slashes and "."
// components are removed, ".." takes away the component before it in an absolute path ("/.." stays
// "/") and stays in a relative one, and a trailing "/" is dropped (except for "/"). Does not touch
// the disk.
TString stringByStandardizingPath(const TString& path);
