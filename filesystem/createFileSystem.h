// The file-system factory: turns a storage's name (a URL whose scheme names the kind of storage, or an
// absolute local path) into a new file-system object of the matching class.
//
// The scheme table is fixed here, in its order of comparison:
//   1 "afp://", "smb://"            mounted AFP or SMB share        CNetworkShareFileSystem
//   2 "zvf://"                      another computer's wardend      CZvfFileSystem
//   3 "ssh://", "scp://", "sftp://" SFTP                            CSshFileSystem
//   4 "ftp://"                      FTP                             CFtpFileSystem
//   5 "http://", "https://"         WebDAV                          CWebdavFileSystem
//   6 "swt://", "swts://"           OpenStack Swift                 COpenStackFileSystem
//   7 "gdr://"                      Google Drive                    CGoogleDriveV2FileSystem
//   8 "gcl://"                      Google Cloud Storage            CGoogleCloudFileSystem
//   9 "drp://"                      Dropbox                         CDropboxFileSystem
//  10 first character "/"           local path                      CLocalFileSystem
// A text matches a scheme when it begins with exactly that scheme text (case matters, nothing is
// trimmed).
//
// The classes of rows 1 to 9 live in libraries above this layer. Each such library offers a
// registration function that calls registerFileSystemFactory for its schemes, and a program calls the
// registration functions of the back-ends it links, at start, before any file system is made. A row
// whose back-end was not registered fails like an unknown text, with the back-end's name in the
// message. Row 10 is built in.
//
// The helper daemon's client (row 2) is also the daemon side of every CLocalFileSystem: a local file
// system made while no client is registered repeats refused operations through a stand-in that fails
// them ("helper tool: cannot send command: ...").
#pragma once

#include "foundation/EErrorCode.h"
#include "foundation/TString.h"

class CBaseFileSystem;
class CStorageLocation;

// Builds a new object of one back-end class in its constructed state; the caller owns it.
using TFileSystemMaker = CBaseFileSystem* (*)();

// Registers `maker` for the table row that holds `scheme` (every scheme of that row: registering
// "http://" also serves "https://"); null removes the registration. Answers false, changing nothing,
// for a text that is not one of the schemes of rows 1 to 9. Call it at program start (tests: around
// each test), not while other threads make file systems.
bool registerFileSystemFactory(const char* scheme, TFileSystemMaker maker);

// A new file-system object for the storage `location` (parsed once, where the job list or the set-up
// read its text), in its constructed state (no location, no credentials, no feedback): the caller then
// calls `setup` with the same value, the user name and the password, then `setFeedback`, and deletes
// the object after `destroy`. Never null.
// A row matching the location's text clears the status, whatever it held. A location that did not
// parse, in a form some row serves (an absolute path or a known scheme), fails with its refusal
// (`parseStatus`: a control character, a bad port, an "@" in the host, a ".." component) and answers a
// new CNullFileSystem that refuses every operation with that reason. A text that matches no row (an
// unknown or capitalised scheme, a relative path, the empty text) fails with "cannot create file system
// for path %s" (the whole text without its login; level 2, no flags) and answers a new CNullFileSystem
// that refuses every operation with that failure (its existence checks too). A row whose back-end is
// not registered fails the same way, with ": the <kind> back-end <class> is not part of this program"
// added, and also answers such a refusing CNullFileSystem.
// Any thread may call it.
CBaseFileSystem* createFileSystem(const CStorageLocation& location, EErrorCode& status);

// A new client of the helper daemon (the maker registered for "zvf://"), or null when none is
// registered. The caller owns it.
CBaseFileSystem* createHelperDaemonClient();
