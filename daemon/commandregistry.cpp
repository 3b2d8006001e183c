/*
 * Instantiates the registrar of each class in TDaemonCommandList, so that static initialisation
 * registers them all, and keeps a hand-written list of their identifiers for other code to walk.
 * Initialising s_registered runs the fold in count(). Compile-time checks hold the class count at
 * 78 and the list at the same length, so a new class means changing both.
 */
#include "daemon/commandregistry.h"

#include "daemon/daemoncommandlist.h"

namespace {

// Naming a class's registrar registers the class (once per process, before main).
template <class TList>
struct TRegistration;

template <class... TCommands>
struct TRegistration<TCommandList<TCommands...>> {
  static constexpr int identifiers[] = {TCommands::kIdentifier...};
  static int count() {
    // A static member of a class template is instantiated only where it is used, so naming
    // commandRegister here brings each registrar into being; the sum itself decides nothing.
    int named = 0;
    ((named += TCommands::commandRegister.m_id >= 0 ? 1 : 0), ...);
    return named;
  }
};

using TDaemonCommands = TRegistration<TDaemonCommandList>;

static_assert(sizeof(TDaemonCommands::identifiers) / sizeof(int) == 78, "wardend registers 78 commands");
[[gnu::used]] const int s_registered = TDaemonCommands::count();

}  // namespace

const int g_daemonCommandIdentifiers[] = {
    10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 32, 33, 34, 35, 36, 37,
    38, 39, 40, 41, 42, 43, 44, 45, 46, 47, 48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62, 63,
    64, 65, 66, 67, 68, 69, 72, 73, 74, 75, 76, 77, 84, 85, 86, 87, 88, 89, 91, 92, 93, 94, 96, 97, 109, 110};
const size_t g_daemonCommandCount = sizeof g_daemonCommandIdentifiers / sizeof g_daemonCommandIdentifiers[0];

// The list above and the classes registered must be the same.
static_assert(sizeof g_daemonCommandIdentifiers / sizeof(int) == sizeof(TDaemonCommands::identifiers) / sizeof(int));
