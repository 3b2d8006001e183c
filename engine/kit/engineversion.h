#pragma once

// Written as "version: %s" at the start of the engine's operations and of the jobs' runs.
inline constexpr const char* kEngineVersion = "2.5.104242";
