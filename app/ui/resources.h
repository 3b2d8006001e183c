// The files of app/resources built into the program (layouts, the window page, images), by their path
// below app/resources ("layouts/alert.json", "web/index.html", "images/statusOk.png"). Read-only after
// start; any thread.
#pragma once

#include <string>
#include <vector>

namespace ui {

// The file's bytes, or null when no such file was built in.
const std::string* embeddedResource(const std::string& path);
std::vector<std::string> embeddedResourceNames();

// The PNG bytes of the bundled image a window names ("statusOk.png"), or null when it has none. Only
// plain names count (letters, digits, ".", "_" and "-", not starting with a dot): a name with a folder
// or a query is no image. A name without a file of its own takes the PNG of its stem ("tray.icns" ->
// "tray.png"), so the names the windows carry need no renaming. The pointer lives as long as the
// program.
const std::string* bundledImage(const std::string& name);
// The file names of the bundled images ("statusOk.png", ...), sorted; a new list the caller owns.
std::vector<std::string> bundledImageNames();

}  // namespace ui
