// The start's removal of the bundle a self-update left beside the running one: a real folder goes with
// all it holds; a link of that name goes as a link; nothing a link points to is touched.
#include "app/shell/updateleftovers.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "tests/support/TempFolder.h"

namespace {

namespace fs = std::filesystem;

TEST(UpdateLeftovers, TheOldBundleGoesAndNothingALinkPointsToIsTouched) {
  struct SCase {
    const char* name;
    std::function<void(const std::string& old, const std::string& outside)> plant;
  } cases[] = {
      {"a folder with its contents",
       [](const std::string& old, const std::string&) {
         fs::create_directories(old + "/Contents/MacOS");
         ASSERT_TRUE(testsupport::writeFileBytes(old + "/Contents/MacOS/Tessaly", "old program"));
       }},
      {"a link to a folder elsewhere",
       [](const std::string& old, const std::string& outside) { fs::create_directory_symlink(outside, old); }},
      {"a folder holding a link to a folder elsewhere",
       [](const std::string& old, const std::string& outside) {
         fs::create_directories(old + "/Contents");
         fs::create_directory_symlink(outside, old + "/Contents/Resources");
       }},
      {"nothing there", [](const std::string&, const std::string&) {}},
  };
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::CTempFolder applications, outside;
    const std::string bundle = applications.sub("Tessaly.app");
    fs::create_directories(bundle + "/Contents");
    ASSERT_TRUE(testsupport::writeFileBytes(outside.sub("keep.txt"), "kept"));
    const std::string old = applications.sub("Tessaly.old.app");
    c.plant(old, outside.path());
    removeOldBundle(bundle);
    EXPECT_FALSE(fs::exists(fs::symlink_status(old)));
    EXPECT_TRUE(fs::exists(outside.sub("keep.txt")));
    EXPECT_TRUE(fs::exists(bundle + "/Contents"));
  }
  // A path without a folder part deletes nothing.
  removeOldBundle("Tessaly.app");
  removeOldBundle("");
}

}  // namespace
