// What a self-update leaves beside the application bundle: the replaced bundle, moved aside as
// "Tessaly.old.app" in the bundle's folder, goes at the next start.
//
// Threads: any; the start calls it on the main thread. Nothing is reported: every failure is ignored
// and leaves what could not be deleted in place.
#pragma once

#include <string>

// The name the replaced bundle is moved to, in the folder that holds the bundle.
constexpr const char kOldBundleName[] = "Tessaly.old.app";

// Deletes "Tessaly.old.app" in the folder that holds the bundle at `bundlePath`, if it exists. A link
// of that name is removed as a link and nothing it points to is touched; no link inside the folder is
// followed either. Only a real folder of this process's user may be deleted with the helper daemon's
// rights (when this user's own rights do not suffice): a folder of anyone else, or a link, never is.
void removeOldBundle(const std::string& bundlePath);

// Deletes the item at `path` by the same rules, if it exists: a link as a link, the helper daemon's
// rights only for a real folder of this process's user. Answers false when something is left there.
bool removeLeftoverBundle(const std::string& path);
