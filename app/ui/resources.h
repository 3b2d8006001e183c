// The files of app/resources built into the program (layouts, the window page), by their path below
// app/resources ("layouts/alert.json", "web/index.html"). Read-only after start; any thread.
#pragma once

#include <string>
#include <vector>

namespace ui {

// The file's bytes, or null when no such file was built in.
const std::string* embeddedResource(const std::string& path);
std::vector<std::string> embeddedResourceNames();

}  // namespace ui
