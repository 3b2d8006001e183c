// The archive back-end of the suites that pack, unpack or zip through the engine or the bundles: the programs
// register it at start (registerStorageKinds), and a suite that links this object has it registered
// before its first test, as its tests start no program start-up of their own.
#include "storage/servers/zip/CZipFileSystem.h"

namespace {

[[maybe_unused]] const bool kArchiveBackEndRegistered = (registerZipFileSystem(), true);

}  // namespace
