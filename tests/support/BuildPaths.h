// Where this build keeps what the tests run and read: the checkout's sources, the helper tools and the
// programs built beside the suites, the application bundle and the screenshots folder.
//
// The paths live in one source that tests/support/CMakeLists.txt generates into the build folder
// (BuildPaths.cpp.in); no other test file is compiled with a path of the checkout or the build folder
// on its command line, so a clone in another folder compiles every other test file to the same object
// and reuses the compiler cache's copy from an earlier clone.
//
// Each function answers a text fixed for the whole process (any thread may call it); a path never ends
// in a slash.
#pragma once

#include <string>

namespace testsupport {

// The checkout's root folder, and a path inside it ("tests/support/ftpstandin.py").
const char* sourceDir();
std::string sourcePath(const std::string& relative);

// The folder of the helper tools that the programs run as child processes (tessaly_tools in
// cmake/Tessaly.cmake), and one of them by name ("supervisor").
const char* toolsDir();
std::string toolPath(const std::string& name);

// The built programs: wardend, the application's Tessaly and tessaly-setup, and tessaly-run-server
// (the set-up of `make run STORAGE=<kind>`); empty when this build has no such program.
const char* wardendProgram();
const char* tessalyProgram();
const char* setupProgram();
const char* runServerProgram();

// The built application bundle (Tessaly.app), empty when this build makes none.
const char* bundleDir();

// Where the browser runs keep their screenshots for a person to look at.
const char* screenshotDir();

}  // namespace testsupport
