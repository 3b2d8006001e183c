// What the programs ask the system about the computer and its user, and what they ask it to do outside
// the program: the computer's name, a text describing the system's version, the user's mail addresses,
// a volume's ownership setting (through the volume-ownership tool, platform/toolpaths.h) and opening a
// web address in the user's browser.
//
// No function keeps state; any thread may call them. enableVolumeOwnership and openUrl block their
// caller while their tool runs, at most about six seconds.
#pragma once

#include "foundation/EErrorCode.h"
#include "foundation/TString.h"
#include "platform/childprocess.h"

class CSortedStringSet;

// The name the computer's owner gave it, or defaultComputerName when none is set.
TString computerName();

// The host name, or "My Computer" when it cannot be read.
TString defaultComputerName();

// "Mac OSX <major>.<minor>.<bug fix> (<system name> <kernel version> <machine>)" from the system's
// version numbers (0 for each one the system does not give) and its kernel's description; without a
// kernel description only the first part, which ends in a blank.
TString osVersionText();

// Adds to `addresses` the text under `field` of every dictionary in the array under `listKey` of the
// mail program's account list ("~/Library/Mail/V2/MailData/Accounts.plist"). A missing or unreadable
// list, a key without a non-empty array and elements without that text add nothing.
void userEmailAddresses(const TString& field, const TString& listKey, CSortedStringSet& addresses);

// Every address of the account list's delivery and mail accounts ("CanonicalEmailAddress"), once, in
// ascending byte order, each followed by ";"; empty when there is none.
TString mailAccountAddresses();

// Runs the volume-ownership tool on `volume` ("/" for an empty path): with `enable` "-a" (switch
// ownership on), else "-c" (report the setting). `enabled` and `noEntry` are set false first.
//   - enable: no output means the setting is on (`enabled` true); any output is the failure
//     "cannot respect ownership os x volume, error <output>".
//   - check: an output that contains "enabled" in any case sets `enabled`; else one that contains
//     "no entry found" sets `noEntry`.
// In the output each line feed becomes ";" and each carriage return a blank. A tool still running
// after about five seconds counts as success with both results false; it is reaped later. A tool
// ended by a signal fails with "cannot respect ownership os x volume, vsdbutil command failed, error
// <output>", a stopped one with "..., vsdbutil command stops, error <output>". Failures to start or
// watch the tool carry the system's text. Every failure has level 2 and no flag, except a failed read
// of the output ("can not read result ..."), whose flags follow the errno rule.
void enableVolumeOwnership(bool enable, const TString& volume, bool& enabled, bool& noEntry, EErrorCode& status);

// Opens the address in the user's browser (the opener tool, platform/toolpaths.h). Fails with
// "cannot open <address>" (level 2, no flag) when the address has no scheme or holds blanks or control
// characters, or when the opener cannot be run or reports a failure.
void openUrl(const TString& address, EErrorCode& status);

// What a tool printed, as the programs show it: each line feed becomes ";", each carriage return a blank.
TString toolOutputText(const std::string& output);

// What a tool that could not be started reports after the caller's prefix, by the step that failed:
// "can create pipe", "can not fork" or "can close write end pipe".
const char* toolStartFailureText(platform::EToolStartStep step);

// Gives what is left of a tool run (a process not yet reaped, an open pipe) to a detached thread that
// reads and drops the rest of the output, closes the pipe and reaps the process; nothing waits on it.
// Cleans up at once when the process is reaped already. `tool` is empty afterwards.
void releaseToolLater(platform::SChildTool& tool);
