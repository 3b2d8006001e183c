// The installation of an update image on real install folders: a signed ZIP image replaces the bundle
// through "Tessaly.new.app" and "Tessaly.old.app" and keeps its program a program; every bad image
// (unsigned, re-signed by another key, replaced after signing, truncated, escaping its folder, with a
// link, without the bundle) and every failing step (a full disk while the new copy is placed, the
// last rename) leaves the installed bundle as it was, with the text the user is shown.
#include "app/shell/updateinstall.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "filesystem/CLocalFileSystem.h"
#include "filesystem/CUnixFileSystem.h"
#include "tests/support/CFaultFileSystem.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TreeSnapshot.h"
#include "tests/support/UpdateSigningKey.h"

namespace {

using testsupport::CTempFolder;

// One entry of a test image: "d <name>" a folder, "f <name> <octal mode> <content>" a file,
// "l <name> <target>" a link.
std::string makeImage(const std::string& path, const std::vector<std::string>& entries) {
  // The system's interpreter starts at once; a version manager's shim in PATH takes seconds.
  std::string command = std::string(access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3") +
      " -c 'import sys, zipfile\n"
      "z = zipfile.ZipFile(sys.argv[1], \"w\", zipfile.ZIP_DEFLATED)\n"
      "for e in sys.argv[2:]:\n"
      "    kind, name, rest = e[0], e[2:].split(\" \", 1)[0], (e[2:].split(\" \", 1) + [\"\"])[1]\n"
      "    i = zipfile.ZipInfo(name)\n"
      "    if kind == \"d\": i.external_attr = (0o40755 << 16) | 0x10; z.writestr(i, \"\")\n"
      "    elif kind == \"l\": i.external_attr = 0o120777 << 16; z.writestr(i, rest)\n"
      "    else:\n"
      "        mode, content = (rest.split(\" \", 1) + [\"\"])[:2]\n"
      "        i.external_attr = (0o100000 | int(mode, 8)) << 16; i.compress_type = zipfile.ZIP_DEFLATED\n"
      "        z.writestr(i, content)\n"
      "z.close()' '" +
      path + "'";
  for (const std::string& entry : entries) command += " '" + entry + "'";
  return system(command.c_str()) == 0 ? path : "";
}

const std::vector<std::string> kNewBundle = {"d Tessaly.app/", "d Tessaly.app/Contents/",
                                             "d Tessaly.app/Contents/MacOS/",
                                             "f Tessaly.app/Contents/MacOS/Tessaly 755 new program",
                                             "f Tessaly.app/Contents/Info.plist 644 new list"};

std::string readText(const std::string& path) {
  std::string bytes;
  return testsupport::readFileBytes(path, bytes) ? bytes : "<missing>";
}

int modeOf(const std::string& path) {
  struct stat info {};
  return lstat(path.c_str(), &info) == 0 ? static_cast<int>(info.st_mode & 07777) : -1;
}

class UpdateInstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(testsupport::updateSigningKey().ok) << "openssl could not make the test keys";
    m_key = testsupport::updateSigningKey().publicPem;
    const char* tmp = getenv("TMPDIR");
    m_oldTmp = tmp ? tmp : "";
    m_hadTmp = tmp != nullptr;
    setenv("TMPDIR", m_tmp.path().c_str(), 1);
    m_image = m_download.sub("tessaly.dmg");
  }
  void TearDown() override {
    if (m_hadTmp) setenv("TMPDIR", m_oldTmp.c_str(), 1);
    else unsetenv("TMPDIR");
  }
  // An installed bundle of that name in the install folder.
  std::string install(const std::string& name = "Tessaly.app") {
    const std::string bundle = m_apps.sub(name);
    std::filesystem::create_directories(bundle + "/Contents/MacOS");
    EXPECT_TRUE(testsupport::writeFileBytes(bundle + "/Contents/MacOS/Tessaly", "old program"));
    EXPECT_TRUE(testsupport::writeFileBytes(bundle + "/Contents/Info.plist", "old list"));
    chmod((bundle + "/Contents/MacOS/Tessaly").c_str(), 0755);
    return bundle;
  }
  testsupport::TTreeSnapshot snapshot(const std::string& root) {
    CUnixFileSystem unix;
    testsupport::TTreeSnapshot tree;
    std::string error;
    EXPECT_TRUE(testsupport::snapshotTree(&unix, root, tree, error)) << error;
    return tree;
  }
  bool privateFoldersGone() { return std::filesystem::is_empty(m_tmp.path()); }

  CTempFolder m_apps;
  CTempFolder m_download;
  CTempFolder m_tmp;
  CTempFolder m_victim;
  std::string m_image;
  std::string m_key;
  std::string m_oldTmp;
  bool m_hadTmp = false;
};

TEST_F(UpdateInstallTest, ASignedImageReplacesTheBundleUnderItsOwnNameAndRemovesLeftovers) {
  struct SCase {
    const char* name;
    const char* bundleName;
    const char* linked;  // a leftover that is a link to a victim folder, the other one a folder; null: none
  } cases[] = {
      {"the usual bundle", "Tessaly.app", nullptr},
      {"a bundle of another name keeps its name", "Backups.app", nullptr},
      {"leftovers go first, a link as a link", "Tessaly.app", kNewBundleName},
      {"an old leftover that is a link goes as a link", "Tessaly.app", "Tessaly.old.app"},
  };
  for (const SCase& one : cases) {
    SCOPED_TRACE(one.name);
    std::filesystem::remove_all(m_apps.path());
    std::filesystem::create_directories(m_apps.path());
    const std::string bundle = install(one.bundleName);
    const CTempFolder& victim = m_victim;
    if (one.linked) {
      ASSERT_TRUE(testsupport::writeFileBytes(victim.sub("keep"), "victim"));
      ASSERT_EQ(0, symlink(victim.path().c_str(), m_apps.sub(one.linked).c_str()));
      const std::string other = std::string(one.linked) == kNewBundleName ? "Tessaly.old.app" : kNewBundleName;
      std::filesystem::create_directories(m_apps.sub(other + "/Contents"));
    }
    ASSERT_FALSE(makeImage(m_image, kNewBundle).empty());
    ASSERT_FALSE(testsupport::signUpdateFile(m_image).empty());

    EErrorCode status;
    EXPECT_TRUE(installUpdateImage(bundle, TString(m_image.c_str()), m_key, status)) << status.m_message.c_str();
    EXPECT_EQ(readText(bundle + "/Contents/MacOS/Tessaly"), "new program");
    EXPECT_EQ(readText(bundle + "/Contents/Info.plist"), "new list");
    EXPECT_EQ(modeOf(bundle + "/Contents/MacOS/Tessaly") & 0111, 0111);
    EXPECT_EQ(modeOf(bundle + "/Contents/Info.plist") & 0111, 0);
    // The running version waits beside it for the next start; nothing else is left.
    EXPECT_EQ(readText(m_apps.sub("Tessaly.old.app/Contents/MacOS/Tessaly")), "old program");
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(m_apps.sub(kNewBundleName))));
    if (one.linked) {
      EXPECT_EQ(readText(victim.sub("keep")), "victim");
    }
    EXPECT_TRUE(privateFoldersGone());
  }
}

TEST_F(UpdateInstallTest, ABadImageLeavesTheInstalledBundleWhole) {
  enum ESign { signed_, unsigned_, otherKey, changedAfter };
  struct SCase {
    const char* name;
    std::vector<std::string> entries;  // empty: no image at all
    ESign sign;
    bool truncate;  // the image cut short before it is signed
    const char* text;  // the start of the text shown
  } cases[] = {
      {"no image", {}, signed_, false, "cannot update: zip open error ("},
      {"no signature", kNewBundle, unsigned_, false, "cannot update, error cannot read the image's signature: "},
      {"signed by another key", kNewBundle, otherKey, false,
       "cannot update, error the image's signature was not made with the update key"},
      {"replaced after signing", kNewBundle, changedAfter, false,
       "cannot update, error the image's signature was not made with the update key"},
      {"truncated, then signed", kNewBundle, signed_, true, "cannot update: zip open error (cannot read"},
      {"an entry outside its folder", {"d Tessaly.app/", "f Tessaly.app/../../escaped 644 x"}, signed_, false,
       "cannot update: zip open error (cannot read archive"},
      {"a link in the bundle", {"d Tessaly.app/", "l Tessaly.app/Contents /etc"}, signed_, false,
       "cannot update, error the image holds the link Tessaly.app/Contents"},
      {"no bundle in the image", {"d Other.app/", "f Other.app/x 644 x"}, signed_, false,
       "cannot update, error the image holds no folder Tessaly.app"},
  };
  const std::string bundle = install();
  const testsupport::TTreeSnapshot before = snapshot(m_apps.path());
  for (const SCase& one : cases) {
    SCOPED_TRACE(one.name);
    std::filesystem::remove(m_image);
    std::filesystem::remove(m_image + ".sig");
    if (!one.entries.empty()) {
      ASSERT_FALSE(makeImage(m_image, one.entries).empty());
      if (one.truncate) {
        // Cut inside the program's bytes: a reader that needs no central directory still meets the cut.
        std::string bytes;
        ASSERT_TRUE(testsupport::readFileBytes(m_image, bytes));
        const size_t name = bytes.find("MacOS/Tessaly");
        ASSERT_NE(name, std::string::npos);
        std::filesystem::resize_file(m_image, name + 13 + 4);
      }
      std::string signature = "unsigned";
      if (one.sign == signed_ || one.sign == changedAfter) signature = testsupport::signUpdateFile(m_image);
      if (one.sign == otherKey) signature = testsupport::signUpdateFile(m_image, testsupport::updateSigningKey().otherKey);
      ASSERT_FALSE(signature.empty());
      std::string replaced = "not replaced";
      if (one.sign == changedAfter) replaced = makeImage(m_image, {"d Tessaly.app/", "f Tessaly.app/evil 755 x"});
      ASSERT_FALSE(replaced.empty());
    }
    EErrorCode status;
    EXPECT_FALSE(installUpdateImage(bundle, TString(m_image.c_str()), m_key, status));
    const std::string text = status.m_message.c_str();
    EXPECT_EQ(text.rfind(one.text, 0), 0u) << text;
    EXPECT_EQ(testsupport::snapshotDifference(before, snapshot(m_apps.path())), "");
    EXPECT_FALSE(std::filesystem::exists(m_download.path() + "/escaped"));
    EXPECT_TRUE(privateFoldersGone());
  }
}

TEST_F(UpdateInstallTest, AFailingStepLeavesTheRunningVersionInstalled) {
  struct SCase {
    const char* name;
    testsupport::CFaultFileSystem::EOperation operation;
    int skip;
    const char* failure;
  } cases[] = {
      {"the disk fills while the new copy is placed", testsupport::CFaultFileSystem::op_writeFile, 0,
       "No space left on device"},
      {"the running bundle cannot be moved aside", testsupport::CFaultFileSystem::op_renameNode, 0, "cannot rename"},
      {"the new bundle cannot take its place: the old one goes back", testsupport::CFaultFileSystem::op_renameNode, 1,
       "cannot rename"},
  };
  const std::string bundle = install();
  ASSERT_FALSE(makeImage(m_image, kNewBundle).empty());
  ASSERT_FALSE(testsupport::signUpdateFile(m_image).empty());
  for (const SCase& one : cases) {
    SCOPED_TRACE(one.name);
    CLocalFileSystem local;
    testsupport::CFaultFileSystem faults(&local);
    EErrorCode failure;
    failure.setFailure(one.failure);
    faults.failNext(one.operation, failure, 1, one.skip);
    EErrorCode status;
    EXPECT_FALSE(installUpdateImage(bundle, TString(m_image.c_str()), m_key, status, &faults));
    const std::string text = status.m_message.c_str();
    EXPECT_EQ(text.rfind("cannot update, error ", 0), 0u) << text;
    EXPECT_NE(text.find(one.failure), std::string::npos) << text;
    EXPECT_EQ(readText(bundle + "/Contents/MacOS/Tessaly"), "old program");
    EXPECT_FALSE(std::filesystem::exists(m_apps.sub("Tessaly.old.app")));
    EXPECT_TRUE(privateFoldersGone());
  }
  // The next attempt clears what a failed one left and installs.
  EErrorCode status;
  EXPECT_TRUE(installUpdateImage(bundle, TString(m_image.c_str()), m_key, status)) << status.m_message.c_str();
  EXPECT_EQ(readText(bundle + "/Contents/MacOS/Tessaly"), "new program");
}

}  // namespace
