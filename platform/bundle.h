// The application's bundle, standing in for the system's bundle object: a folder "Tessaly.app" with
//   Contents/MacOS/<executable>                          the application's program
//   Contents/Info.plist                                  its identifier ("CFBundleIdentifier") and
//                                                        executable name ("CFBundleExecutable")
//   Contents/Library/LaunchServices/com.tessaly.wardend  the helper daemon it installs
//   Contents/MacOS/tessaly-broker                        the authorization broker (platform/authorization.h)
// The build lays the bundle out this way, so every path the programs derive from it works unchanged.
//
// The main bundle is the one the running program belongs to: the bundle path set for the process
// (tests name a bundle of their own), else the folder two levels above the program's own file when
// that lies in "Contents/MacOS", else the program's own folder (a program run from a build folder;
// it then has no identifier).
//
// All functions are thread-safe.
#pragma once

#include <string>

namespace platform {

struct SBundle {
  std::string path;            // the bundle's folder, no trailing "/"
  std::string executablePath;  // its program
  std::string identifier;      // "" when the bundle has none
};

// Reads the bundle at `path`: its identifier and its program from "Contents/Info.plist" (the program
// named "CFBundleExecutable" in "Contents/MacOS", "Tessaly" when the list names none). False when
// "Contents/Info.plist" is missing or is no readable property list holding a dictionary; `bundle`
// then holds the path and the program's default place.
bool readBundle(const std::string& path, SBundle& bundle);

// The main bundle as described above.
SBundle mainBundle();

// Sets the main bundle's path for the whole process; "" returns to the program's own place.
void setMainBundlePath(const std::string& path);

}  // namespace platform
