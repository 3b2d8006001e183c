// Flushing many files a run wrote, together: the step that makes a batch of already closed files
// durable at once, instead of a flush per file while each was written.
#pragma once

#include "foundation/EErrorCode.h"
#include "foundation/TString.h"
#include "foundation/array.h"

class CBaseFileSystem;

// Flushes the closed file at `path` to the device: opened for reading, closed with sync. A failure
// carries "cannot flush file %s, " in front of the file system's message; nothing left open.
void flushClosedFile(CBaseFileSystem* fileSystem, const TString& path, EErrorCode& status);

// Flushes each file of `paths` to the device (flushClosedFile), the calling thread and up to sixteen
// threads of the process's flushing pool at once, each pool thread giving up its file-system state
// when it leaves the batch (`destroyThread`). The pool's threads are started when a batch wants more
// than wait idle; they wait for the next batch until the program waits for its threads to end
// (waitForThreadsToEnd), and from then on the caller flushes alone. A child of fork starts a pool of
// its own. With `folders` the paths are folders, flushed with `flushFolder`. Every path is tried,
// once; the status is the first failure, else cleared. `each`, when not null, receives every path's
// own status, in the order of `paths` (a failed flush must not simply be tried again: the data it
// failed to write may be gone while a second flush succeeds).
// Nothing on the file system changes. Any thread may call it; the file system must allow calls
// from several threads and outlive the call (no pool thread touches it after the call returned).
// While a restore's flush group is open for the file system (filesystem/flushgroup.h), folders only go
// into that group, which flushes them later: the call returns at once (with the status of a flush the
// full group made then, else cleared). Through a commit group they are flushed before it returns, as
// with flushBeforeNextStep.
void flushTogether(CBaseFileSystem* fileSystem, const array<TString>& paths, bool folders, EErrorCode& status,
                   array<EErrorCode>* each = nullptr);

// flushTogether for a caller whose next step relies on the flush: the paths are durable when it
// returns, in every case (a restore's group holds none of them back). Through an open commit group
// (filesystem/flushgroup.h) the flush may serve other threads' callers as well; otherwise it is
// flushTogetherAtOnce.
void flushBeforeNextStep(CBaseFileSystem* fileSystem, const array<TString>& paths, bool folders, EErrorCode& status,
                         array<EErrorCode>* each = nullptr);

// flushTogether without a flush group: the paths are flushed now in every case.
void flushTogetherAtOnce(CBaseFileSystem* fileSystem, const array<TString>& paths, bool folders, EErrorCode& status,
                         array<EErrorCode>* each = nullptr);
