// wardend's command registry: the factories of the 78 commands it may receive (every request it
// serves and every answer), beside the header command 0 that every program registers. They are
// entered into commandFactoryTable during static initialisation and removed at exit.
//
// Including this header links the registry into the program (the registrations sit in one source
// file of the static daemon library, which the linker would otherwise leave out). The application
// never includes it, so its table holds entry 0 only.
#pragma once

#include <cstddef>

// The registered identifiers, ascending (0 excluded).
extern const int g_daemonCommandIdentifiers[];
extern const size_t g_daemonCommandCount;

namespace {
[[gnu::used]] const int* const s_daemonCommandRegistry = g_daemonCommandIdentifiers;
}  // namespace
