// The installation of a downloaded update image: a ZIP archive whose top holds the new bundle
// "Tessaly.app", signed by the maker's update key (updatecheck.h checked it when it came; it waited
// in the user's folder since, so it is checked again here, on the very bytes that get installed).
//
// The steps, each stopping the installation at its failure:
//   - a fresh private folder (0700) is made under the temporary folder; the image and its signature
//     ("<image>.sig") are copied into it, never followed through a link;
//   - the copy's signature is checked against the update key;
//   - the copy is read as a ZIP archive (CZipFileSystem: no entry may leave its folder) that must
//     hold the folder "Tessaly.app" and no link, each folder an entry of its own (as "zip -r" writes
//     them), and that folder is copied out into the private folder, a file stored with an execute
//     bit made 0755;
//   - leftovers "Tessaly.new.app" and "Tessaly.old.app" beside the bundle are removed (a link as a
//     link, updateleftovers.h);
//   - the extracted bundle is copied to "Tessaly.new.app" beside the installed one;
//   - the installed bundle is renamed to "Tessaly.old.app" (the next start removes it);
//   - "Tessaly.new.app" is renamed to the installed bundle's own name, and the folder flushed.
// When that last rename fails, "Tessaly.old.app" is renamed back, so the running version stays
// installed under its name. Until the installed bundle is renamed nothing installed is touched: a
// failure leaves the installed bundle whole (at most a partial "Tessaly.new.app" beside it, which the
// next attempt removes). The private folder is removed in every case.
//
// Threads: the application's main thread (it blocks for the whole copy).
#pragma once

#include <string>

#include "foundation/EErrorCode.h"
#include "foundation/TString.h"

class CBaseFileSystem;

// The name the new bundle is copied to while it is being placed.
constexpr const char kNewBundleName[] = "Tessaly.new.app";
// The bundle's folder inside the update image.
constexpr const char kImageBundleName[] = "Tessaly.app";

// Installs the image at `imagePath` over the bundle at `bundlePath`, the signature proven with
// `updateKey` (PEM). True once the new bundle stands at `bundlePath`. On failure `status` holds the
// text the user is shown: "cannot update: zip open error (%s)" when the image cannot be read as an
// archive (missing, truncated, an entry outside its folder), otherwise "cannot update, error %s".
// `fileSystem` (not owned; null: the local file system) places the new bundle and makes the renames.
bool installUpdateImage(const std::string& bundlePath, const TString& imagePath, const std::string& updateKey,
                        EErrorCode& status, CBaseFileSystem* fileSystem = nullptr);
