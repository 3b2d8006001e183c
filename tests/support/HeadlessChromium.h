// Headless Chromium for tests that check what a real browser makes of a page: the program when it is
// installed, and a run that prints the page's DOM. Runs are bounded and end the browser by its pid.
#pragma once

#include <string>

namespace testsupport {

// The Chromium program, or empty when it is not installed (tests then skip).
std::string chromiumProgram();

// Runs headless Chromium on the address with a profile folder of its own and answers what it printed
// of the page (its DOM), or empty when it did not finish within a minute.
std::string chromiumDump(const std::string& program, const std::string& address, const std::string& profile);

}  // namespace testsupport
