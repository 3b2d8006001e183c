// What the system says about the computer: the name its owner gave it and the numbers of the system's
// version.
#pragma once

#include <string>

namespace platform {

// The computer's name as its owner set it: PRETTY_HOSTNAME of the machine information file
// "/etc/machine-info" (a fixed path: TESSALY_ROOT moves it), with its shell quoting removed. False
// (name unchanged) when the file, the key or a non-empty value is missing. Thread-safe.
bool configuredComputerName(std::string& name);

// One number of the system's version in the numbering the programs report (part 1, 2, 3: major,
// minor, bug fix). This system has no such numbering: the answer is always false (value unchanged).
bool systemVersionNumber(int part, int& value);

}  // namespace platform
