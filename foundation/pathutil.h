// Path utilities and the names the storage layout reserves for itself.
//
// Every path is a TString of UTF-8 bytes with "/" as the only separator: local paths, folder paths
// inside a storage, and the path part of a storage URL. All operations work on bytes (positions and
// lengths are byte counts); none resolves "." or "..", collapses repeated slashes or touches the
// disk, and only normalizeCasefoldPath checks the UTF-8.
//
// All functions may run on any thread at the same time. Results are new values (they may share the
// argument's buffer).
#pragma once

#include <cstdint>

#include "foundation/TString.h"
#include "foundation/array.h"

class EErrorCode;

// The text left of the last "/"; "/" when that text is empty; empty for "/" itself, for the empty
// path and for a path without "/" (/a/b -> /a, /a -> /, a/ -> a, a/b/ -> a/b).
TString parentFolder(const TString& path);

// True for the paths that name the root: the empty path and "/".
inline bool isRootPath(const TString& path) { return path.isEmpty() || path == "/"; }

// The text after the last "/", or the whole path when it has none (/a/b -> b; a -> a; a/ -> empty).
TString lastPathComponent(const TString& path);

// The non-empty components of the path in order, appended to `components` (/a//b/ -> a, b; "/" and
// the empty path -> none).
void appendPathComponents(const TString& path, array<TString>& components);

// The first component without a leading "/" (/a/b, a/b, /a and a -> a; "/" and //a -> empty).
TString firstPathComponent(const TString& path);

// The same, and the rest of the path for a walk over its components: the text from the first "/"
// after the path's first character ("/" included), or empty when there is none.
// (/a/b -> a and /b; a -> a and empty; "/" -> empty and empty.)
void firstPathComponent(const TString& path, TString& component, TString& rest);

// The text after the last "." when that dot stands after the last "/", else empty
// (.profile -> profile; "a." and a.b/c -> empty).
TString pathExtension(const TString& path);

// The name of an older version or a numbered file: mode 2 (a folder) gives "<number>-<name>"; any
// other mode "<number>-<stem>.<extension>" with the stem up to the last dot after the last "/" and
// the extension as pathExtension gives it, or "<number>-<stem>" without an extension
// (report.pdf, 7 -> 7-report.pdf; notes -> 7-notes; "a." -> 7-a).
TString numberedFileName(const TString& name, int64_t number, uint8_t mode);

// path + "/" + name, always exactly one "/" added (a, b -> a/b; a/, b -> a//b; "", b -> /b), except
// after the root, which ends in its slash already (/, b -> /b).
TString appendPath(const TString& path, const TString& name);

// The path with one leading "/" removed (//a -> /a).
TString withoutLeadingSlash(const TString& path);
// The path unchanged when it ends in "/", else with "/" appended; "/" for an empty path.
TString withTrailingSlash(const TString& path);
// The path with one trailing "/" removed ("/" -> empty); an empty path stays empty.
TString withoutTrailingSlash(const TString& path);

// A shortened path or storage URL for display: when the path part holds more than n + 1 slashes,
// the components after slash n up to slash K - 1 (K the last) are replaced by "  .. "
// (n = 2: /a/b/c/d/e -> "/a/  .. /d/e"; ftp://host/a/b/c/d -> "ftp://host/a/  .. /c/d").
// A text without a slash in its path part is returned unchanged.
TString abbreviatePath(const TString& path, int n);

// Sets result when the case-folded name begins with one of the storage layout names (".computer",
// "backup.destination", ".savednodes", "nodes.nds", "rollback", "nodes.journal", "rnodes.journal",
// "_files", "rnodes.rollforward.journal", "rollforward.journal"), so ".atom" copies count too.
// Clears the status; when the name cannot be case-folded, result stays false and the status holds
// normalizeCasefoldPath's failure.
void isServiceFileName(const TString& name, bool& result, EErrorCode& status);

// The case-folded form (normalizeCasefoldName, foundation/unicode.h) of a single name, or of
// ".savednodes" (in any case) followed by "/" and a name, which gives ".savednodes/<folded name>".
// Any other folder fails with "wrong folder in normalizeCasefoldPath <path>"; a path with two or more
// slashes fails in the folding of its folder part. On success the status is cleared. A failure to
// fold a single name leaves out empty; the other failures leave out as it was.
void normalizeCasefoldPath(const TString& path, TString& out, EErrorCode& status);

// Replaces the contents of out with the paths a backup never reads, in their fixed order.
void systemExcludePaths(array<TString>& out);
