// Finding a computer's IPv4 address by its NetBIOS name with the system's lookup tool (nmblookup, see
// platform/toolpaths.h), its answer rewritten in the two-line form the share storage reads:
//
//   <the tool's first line>
//   IP address of <name>: <address>
//
// nmblookup asks the local network by broadcast: nothing here runs it for a test (tests put a script in
// its place through the tool-path setting).
//
// Every function may run on any thread.
#pragma once

#include <string>

namespace platform {

// A name the tool may be given: 1 to 15 bytes, none of them a control character, a blank, "/" or "\",
// and not beginning with "-" (the tool would read it as an option).
bool isNetbiosName(const std::string& name);

// The tool's output rewritten: the first line whose form is "<dotted IPv4 address> <name><xx>" (the
// name compared without regard to case) gives "<first line of the output>\nIP address of <name>:
// <address>". False, with `adapted` empty, when no line has that form. Pure.
bool adaptNetbiosAnswer(const std::string& name, const std::string& toolOutput, std::string& adapted);

// Runs the tool for `name` ("--" before the name, no shell) and waits up to about fifteen seconds,
// output and error output read together. exitStatus 0 and the rewritten answer in `output` when an
// address was found; otherwise a non-zero exitStatus and what the tool printed (or why it could not
// run: a name isNetbiosName refuses, a tool that cannot start or does not end; the tool is then ended).
void runNetbiosLookup(const std::string& name, std::string& output, int& exitStatus);

}  // namespace platform
