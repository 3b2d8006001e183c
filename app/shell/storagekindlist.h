// The thirteen storage kinds of the storage set-up dialog's protocol list: the ten built-in kinds
// (engine/controller/storagekinds.h) and, behind them, the three provider presets
// (storage/cloud/providerPresets.h). The position in the list is the kind's protocol index, 0 to 12;
// callers pass an index in that range (any other gives an empty text, port 0 or false).
//
// The lookups carry the same names as the built-in ones and live in their own namespace so that both
// can be seen at once; the list's code calls these.
//
// All are pure apart from requestOAuth2Url, which makes a file system; any thread may call them.
#pragma once

#include <cstdint>

#include "foundation/TString.h"

namespace storagekindlist {

// The number of rows of the protocol list.
inline constexpr int32_t kStorageKindCount = 13;

// The title of the kind's row: the built-in title, or the preset's provider name.
TString protocolTitle(int32_t index);

// The image file name of the kind ("local.png" ... "boxcom.png").
TString protocolIcon(int32_t index);

// The second line of the kind's row: the built-in description, or the preset's kind text.
TString protocolDescription(int32_t index);

// The default storage URL of the kind, the start of every address the credentials page accepts:
// empty for 0, 1 and 4; `secured` chooses between "http://" and "https://" for 7 and between
// "swt://" and "swts://" for 9 and is ignored elsewhere; a preset gives its own URL whatever
// `secured` says.
TString protocolDefaultUrl(int32_t index, bool secured);

// The port the credentials page's port field starts with: the built-in table, or the preset's port.
int32_t protocolDefaultPort(int32_t index);

// The kind of a storage URL whose storage signs in through a browser, by its scheme: "gdr://" 2,
// "drp://" 3, "gcl://" 8; any other scheme, a local path and the empty text 0.
int32_t protocolIndexForOAuthUrl(const TString& url);

// Asks a fresh file system for the kind's secured default URL (file-system factory, filesystem/
// createFileSystem.h, with the back-ends the program registered) for the address of its provider's
// consent page. True: `consentUrl` holds it (the caller opens it in the browser). False: `message`
// holds the failure (the factory's, "oauth2Request, operation is not supported" for a back-end
// without a browser sign-in, or the back-end's own) and `consentUrl` is unchanged.
bool requestOAuth2Url(int32_t index, TString& consentUrl, TString& message);

}  // namespace storagekindlist
