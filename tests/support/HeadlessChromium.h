// Headless Chromium for tests that check what a real browser makes of a page: the program when it is
// installed, a run that prints the page's DOM, a run that takes a screenshot, and a runner for
// playwright-core scripts that drive the browser. Runs are bounded and end what they started by its
// pid (a script's whole process group: node and the browser it launched). Every run gets the profile
// folder the caller made (empty), and the browser is always Debian's: nothing is ever downloaded.
#pragma once

#include <string>
#include <vector>

namespace testsupport {

// The Chromium program, or empty when it is not installed (tests then skip).
std::string chromiumProgram();

// Makes the browser of `profile` (an empty folder, used as the browser's home and profile) trust the
// certificate authority in the PEM file `caFile`, through the NSS store "<profile>/.pki/nssdb" that
// certutil (libnss3-tools) writes. False with the reason when certutil is missing or failed.
bool chromiumTrustAuthority(const std::string& profile, const std::string& caFile, std::string& reason);

// Runs headless Chromium on the address with a profile folder of its own and answers what it printed
// of the page (its DOM), or empty when it did not finish within a minute.
std::string chromiumDump(const std::string& program, const std::string& address, const std::string& profile);

// Takes a screenshot of the page at the window size into pngPath, three seconds after it began to load
// (so a page that keeps a stream open is shown as it stands then); true when the file was written
// within a minute.
bool chromiumScreenshot(const std::string& program, const std::string& address, const std::string& profile,
                        const std::string& pngPath, int width, int height);

// Why playwright-core cannot run here (no node, a node older than playwright-core's "engines" entry
// asks for, the project's node_modules lacks playwright-core, which scripts/install-deps installs
// from the lock file, or no Chromium), or empty when it can.
std::string playwrightUnavailableReason(const std::string& sourceDir);

struct SScriptRun {
  int m_status = -1;   // node's exit status; -1 when it could not start or ran out of time
  std::string m_output;  // what it printed (standard output and error)
};

// Runs `node script` with NODE_PATH at the project's node_modules and, in its environment,
// TESSALY_CHROMIUM (chromiumProgram()), TESSALY_PROFILE (the profile folder), the flags every browser
// of the tests gets in TESSALY_CHROMIUM_FLAGS (one per line), and the extra "NAME=value" entries.
// Ends the script's process group after `seconds`.
SScriptRun runPlaywrightScript(const std::string& sourceDir, const std::string& script, const std::string& profile,
                               const std::vector<std::string>& environment, int seconds);

// The flags every headless browser of the tests starts with (no sandbox, GPU, QUIC, first-run, background
// networking, component update or sync).
const std::vector<std::string>& chromiumTestFlags();

}  // namespace testsupport
