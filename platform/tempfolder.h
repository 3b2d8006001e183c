// Temporary folders from a template whose trailing X characters (any number, at least one) are
// replaced, keeping the template's length, as the system's templates ("/tmp/uploadzipXXXXX") need.
#pragma once

namespace platform {

// Replaces the trailing X's of `templ` (a zero-terminated, writable text) in place with random letters
// and digits from the system's secure generator and creates that folder with mode 0700, trying new
// names while the name is taken. Returns 0, or an errno value (EINVAL when the template has no
// trailing X; the creation's error otherwise; EEXIST when every try met an existing name). On failure
// the template's X's may have been replaced. Any thread may call it.
int mkdtempAnyX(char* templ);

}  // namespace platform
