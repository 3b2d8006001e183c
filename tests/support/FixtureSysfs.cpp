/*
 * Builds a small sysfs look-alike in a temporary folder: real folders under devices/, with links
 * from class/block and dev/block pointing into them. Disks and partitions go through the same two
 * helpers, which create missing parent folders.
 */
#include "tests/support/FixtureSysfs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace testsupport {

void CFixtureSysfs::disk(const std::string& name, const std::string& removable, const char* device,
                         const std::string& bus) {
  const std::string folder = "devices/" + bus + "/block/" + name;
  makeFolders(folder);
  // A folder under the name of the file makes reading it fail even for root, which permission bits
  // would not.
  if (removable == "dir") {
    makeFolders(folder + "/removable");
  } else if (!removable.empty()) {
    ASSERT_TRUE(writeFileBytes(sub(folder + "/removable"), removable + "\n"));
  }
  // Relative to class/block, "../../" is the fixture's root, so the link stays inside the tree.
  link("class/block/" + name, "../../" + folder);
  if (device) link(std::string("dev/block/") + device, "../../" + folder);
}

void CFixtureSysfs::partition(const std::string& disk, const std::string& name, const char* device,
                              const std::string& bus) {
  const std::string folder = "devices/" + bus + "/block/" + disk + "/" + name;
  makeFolders(folder);
  ASSERT_TRUE(writeFileBytes(sub(folder + "/partition"), "1\n"));
  link("class/block/" + name, "../../" + folder);
  if (device) link(std::string("dev/block/") + device, "../../" + folder);
}

// For "a/b" makes "a", then "a/b"; mkdir's result is ignored, so existing folders do no harm.
void CFixtureSysfs::makeFolders(const std::string& path) {
  std::string done;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    if (!done.empty()) done += '/';
    done += path.substr(start, end - start);
    ::mkdir(sub(done).c_str(), 0755);
    start = end + 1;
  }
}

void CFixtureSysfs::link(const std::string& at, const std::string& target) {
  makeFolders(at.substr(0, at.rfind('/')));
  ASSERT_EQ(::symlink(target.c_str(), sub(at).c_str()), 0) << at;
}

}  // namespace testsupport
