// The update check: asks the maker's server whether a newer version exists and, when the user agrees,
// downloads its image, proves it (the MD5 that "version.txt" gives, then a signature by the update
// key of the maker's settings) and hands it to the application's self-update.
//
// The check runs on a thread of its own, at most one at a time, started by the user (manual) or by
// the application's timer; a timer check stays silent until it has something to offer. It reaches
// the windows only through the UI port's update steps (foundation/IUiPort.h), which carry themselves
// to the main thread. It cannot be stopped: a started check runs to its end.
//
// Files: "version.txt" and "tessaly.dmg" (with "tessaly.dmg.sig") in the server's root are downloaded
// into "~/Library/Application Support/tessaly/", each replacing the file there. An image that fails
// its signature is deleted again.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/TString.h"

class CAppSettings;
class CLocalFileSystem;
class IUiPort;

// The first line of "version.txt" that offers a version newer than `runningVersion`, walked as the
// update check walks it: a line is read as up to four words (a word over 1023 bytes drops the line,
// a line ends at its first zero byte); fewer than three words, a first word other than "osx" or a
// second word that is not "%i.%i.%i": next line. In the fourth word "#" becomes a line break and "!"
// a blank; missing, it is "minor fixes". Versions compare by major, then minor number; an equal
// pair goes on to the next line, an older one ends the walk without an offer.
// On an offer answers true with `updateText` "<system> <version>\n\nChanges: \n<changes>" and `md5`
// the third word as written. Pure; any thread.
bool findNewerVersion(const TString& versionText, const char* runningVersion, TString& updateText, TString& md5);

// The check itself, on the calling thread: see the file's comment. `settings` gives the first-start
// time sent with request 70; `timeout` the seconds for each new connection to the server (-1: the
// pool's default). Everything it reports goes to `target`.
void checkForUpdate(CAppSettings& settings, IUiPort& target, bool manual, int32_t timeout = -1);

// The thread entry: the argument is a start record made by startUpdateCheck, freed here. Answers null.
void* checkUpdateThread(void* startRecord);

// The starter of the window's action (manual) and of the timer: when the check in
// settings.m_updateThread still runs, nothing; otherwise the old handle is joined, a check started on
// a new thread and its handle kept in m_updateThread. Answers whether a check was started. Main thread
// only (the one that owns the settings).
bool startUpdateCheck(CAppSettings& settings, IUiPort& target, bool manual, int32_t timeout = -1);

// Whether the file `signaturePath` (at most 64 KiB) holds a signature by the key `keyPem` (PEM, as
// "update-key" gives it) over the SHA-256 of the image at `imagePath`: the proof the check asks of a
// downloaded image, asked again by the installation of its own private copy. False with `reason`
// otherwise: "the image's signature was not made with the update key", "cannot read the image's
// signature: %s", "the update key cannot be read", or the image's read failure. Reads only; any thread.
bool imageSignedWithKey(CLocalFileSystem& local, const TString& imagePath, const TString& signaturePath,
                        const std::string& keyPem, std::string& reason);

// The largest "version.txt" the check reads.
constexpr int64_t kVersionFileMaximum = 1024 * 1024;
