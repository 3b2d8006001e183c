// The settings of the cloud services: host names, the application's client identifiers and secrets and
// the sign-in's redirect address. Every back-end reads them here and nowhere else, so a packager (or a
// test pointing the back-ends at a stand-in on loopback) changes them in one file:
// "/Users/Shared/tessaly/cloud.settings", one "name=value" per line, "#" starting a comment line.
//
// The file is taken only when it can be trusted (a regular file, not a link, owned by root or this
// process's user, writable by nobody else): any account can write in the shared folder, and a planted
// file would send tokens elsewhere. Otherwise one log line says why (never a value) and the defaults
// serve. The values are secrets or lead to them: they never reach a log line.
//
// The file is read again when it changed (its inode, size or modification time), so a change applies
// to the next request. Any thread.
#pragma once

#include "foundation/TString.h"

// The value of `name` in the settings file, or `defaultValue` when the file does not name it.
TString cloudSetting(const char* name, const char* defaultValue);
