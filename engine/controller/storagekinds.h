// The built-in storage kinds of the storage set-up dialog's protocol list, and the name under which
// every list shows a storage URL.
//
// The position of a kind in the list is its protocol index: 0 local folder, 1 USB drive, 2 Google
// Drive, 3 Dropbox, 4 network share, 5 SSH, 6 FTP, 7 WebDAV, 8 Google Cloud Storage, 9 Swift. The
// lookups here know these ten; any other index (the provider presets behind them among it) gives an
// empty text, and the caller that knows the presets answers for those.
//
// All functions are pure apart from storageDisplayName, which looks at local paths; the tables are
// constant. Any thread may call them.
#pragma once

#include <cstdint>

#include "foundation/TString.h"

// The number of built-in kinds (protocol indices 0 to 9).
constexpr int32_t kBuiltInStorageKinds = 10;

// The default port of each built-in kind, by protocol index (80 for the local, drive and share kinds,
// 443 for the cloud kinds, WebDAV and Swift, 22 for SSH, 21 for FTP).
extern const int32_t protocolDefaultPort[kBuiltInStorageKinds];

// The title of the kind's row in the protocol list; empty for an index outside 0 to 9.
TString protocolTitle(int32_t index);

// The image file name of the kind ("local.png", ...); empty for an index outside 0 to 9.
TString protocolIcon(int32_t index);

// The one-line description shown under the title; empty for an index outside 0 to 9.
TString protocolDescription(int32_t index);

// The default storage URL of the kind: empty for 0, 1 and 4; `secured` chooses between "http://" and
// "https://" for 7 and between "swt://" and "swts://" for 9 and is ignored elsewhere; the cloud kinds
// carry their provider's API host ("gdr://www.googleapis.com"). Empty for an index outside 0 to 9.
TString protocolDefaultUrl(int32_t index, bool secured);

// The name under which a storage is shown in lists. By the URL's scheme, with *last* the text after
// the URL's last "/" and *server* its server part (urlServer):
//   gdr:// "Google Drive - " last; drp:// "Dropbox - " last; gcl:// "Google Cloud Files - " last;
//   swts:// and swt:// "Open Stack Swift - " server " - " last; https:// and http:// "WebDav - "
//   server " - " last; ftp:// "FTP - " server " - " last; ssh://, scp:// and sftp:// "SSH - " server " - " last;
//   anything else (a local path, also smb://, afp:// and zvf://) the local rule:
// a path below one of the folders where removable volumes are mounted (platform's
// removableVolumeRoots: "/media/<user>", "/run/media/<user>", "/mnt") that lies on another device than
// that folder is "Drive - " + the volume's folder name, followed by ", " + the path's last component
// when the path goes deeper than the volume ("Drive - Backup, mine" for /mnt/Backup/Macs/mine);
// every other path, and one that cannot be examined (missing, unreadable), is "Local - " + last.
// Never fails.
TString storageDisplayName(const TString& url);
