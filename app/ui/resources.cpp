/*
 * Finds bundled images among the embedded files by putting the image folder before a checked plain
 * name.
 */
#include "app/ui/resources.h"

#include <cctype>

namespace ui {

namespace {
const char kImageFolder[] = "images/";
}

const std::string* bundledImage(const std::string& name) {
  // Plain file names only: no folder, no dot file, nothing a request could smuggle along.
  if (name.empty() || name[0] == '.') return nullptr;
  for (char c : name)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '_' && c != '-') return nullptr;
  if (const std::string* own = embeddedResource(kImageFolder + name)) return own;
  size_t dot = name.rfind('.');
  // The exact name has already failed, so a ".png" name ends here. Otherwise the last extension is
  // swapped: "a.b.icns" tries "a.b.png", and "tray", with no dot, tries "tray.png".
  if (dot == 0 || name.compare(dot == std::string::npos ? name.size() : dot, std::string::npos, ".png") == 0)
    return nullptr;
  return embeddedResource(kImageFolder + name.substr(0, dot) + ".png");
}

std::vector<std::string> bundledImageNames() {
  std::vector<std::string> names;
  const std::string folder = kImageFolder;
  for (const std::string& path : embeddedResourceNames())
    if (path.compare(0, folder.size(), folder) == 0) names.push_back(path.substr(folder.size()));
  return names;
}

}  // namespace ui
