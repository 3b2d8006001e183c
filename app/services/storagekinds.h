// The kinds of storage this application offers: every back-end it links is registered with the
// file-system factory (filesystem/createFileSystem.h) by one call at program start.
//
// Threads: the main thread, before any file system is made.
#pragma once

#include "foundation/EErrorCode.h"

// Registers the back-ends of the server storages (mounted shares, another computer's wardend, SFTP,
// FTP, WebDAV) and of the cloud storages (Swift, Google Drive) for their schemes, and the archive
// back-end (filesystem/CArchiveFileSystem.h), after the process-wide set-up of the sockets and of the SSH library
// (first in main, before any other thread exists). Local paths need no registration. Failure: the
// sockets' or the SSH library's set-up failed (the kinds are registered all the same; the program
// should end).
void registerStorageKinds(EErrorCode& status);
