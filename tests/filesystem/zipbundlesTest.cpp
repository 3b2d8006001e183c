// Bundles of small files packed from a real folder into a real archive, checked by unzip and read
// back with the archive file system.
#include "filesystem/zipbundles.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "filesystem/CLocalFileSystem.h"
#include "filesystem/CUnixFileSystem.h"
#include "foundation/crypto.h"
#include "platform/paths.h"
#include "storage/servers/zip/CZipFileSystem.h"
#include "tests/support/CFaultFileSystem.h"
#include "tests/support/CHelperDaemonStandIn.h"
#include "tests/support/HexBytes.h"
#include "tests/support/SystemTools.h"
#include "tests/support/TStringText.h"
#include "tests/support/TempFolder.h"

using testsupport::text;
using namespace zipbundle;

namespace {

// Provides a source folder with a 20-byte file, an empty file, a subfolder and a symbolic link. A
// test describes items with add, calls pack once and reads the outcome through the references into
// made.
class ZipBundleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    source.setup(CStorageLocation(folder.path().c_str()), "", "");
    ASSERT_TRUE(testsupport::writeFileBytes(folder.sub("a.txt"), "the first small file"));
    ASSERT_TRUE(testsupport::writeFileBytes(folder.sub("empty"), ""));
    ASSERT_EQ(mkdir(folder.sub("sub").c_str(), 0755), 0);
    ASSERT_EQ(symlink("a.txt", folder.sub("ln").c_str()), 0);
  }
  void TearDown() override {
    // A successful packing leaves its temporary folder to the caller, so it is removed here. After
    // a listing the path is empty and nothing is run; after a failed packing the folder is already
    // gone, which rm -f accepts.
    if (!tmpFolder.isEmpty()) testsupport::runTool({"rm", "-rf", tmpFolder.c_str()});
  }

  // Appends an item named `name` of the temporary folder; its owner is the item's number from 1.
  void add(const std::string& name, uint8_t type, int64_t size = -1, const char* zipFolder = "bundle") {
    SToZipFile& item = items.addTail()->m_element;
    item.sourcePath = folder.sub(name).c_str();
    item.zipFolder = zipFolder;
    item.type = type;
    item.size = size;
    // The item is already in the list when it is counted, so the first owner is 1 and none is
    // null. The tests only compare these pointers and never follow them.
    item.owner = reinterpret_cast<void*>(static_cast<intptr_t>(items.count()));
  }
  static void* owner(int n) { return reinterpret_cast<void*>(static_cast<intptr_t>(n)); }

  void pack(CBaseFileSystem* from, bool listOnly = false) {
    uploadFilesAsZip(from, items, listOnly, nullptr, nullptr, made, status);
  }
  bool folderExists(const TString& path) {
    // An empty path counts as absent, and lstat examines the path itself instead of following a
    // link.
    struct stat st;
    return !path.isEmpty() && lstat(path.c_str(), &st) == 0;
  }
  std::vector<std::string> sourcePaths() {
    std::vector<std::string> out;
    for (SZippedFile& record : zipped) out.push_back(text(record.sourcePath));
    return out;
  }

  testsupport::CTempFolder folder;
  CLocalFileSystem source{new testsupport::CHelperDaemonStandIn()};
  list<SToZipFile> items;
  // The total starts at -7, which no sum of sizes gives, so a packing that forgets to set it fails
  // the comparison.
  SZipBundle made{{}, {}, {}, {}, -7};
  // This reference and the ones below bind to members of made, so made has to stay declared before
  // them.
  list<SZippedFile>& zipped = made.m_zipped;
  list<void*>& vanished = made.m_vanished;
  TString& tmpFolder = made.m_tmpFolder;
  TString& archivePath = made.m_archivePath;
  int64_t& total = made.m_totalBytes;
  EErrorCode status;
};

TEST_F(ZipBundleTest, ListingOnlyAddsTheKnownSizesAndMakesNothing) {
  add("a.txt", node_file, 100);
  add("b", node_file, -1);  // no size known: counts nothing
  add("sub", node_folder, 5);
  add("ln", node_link, 9);
  add("fifo", node_notanode, 1000);
  zipped.addTail();  // emptied first
  vanished.addTail(owner(99));
  status.setFailure("earlier");
  pack(&source, true);
  EXPECT_EQ(status.m_level, 0);
  // The file counts its 100 bytes, the folder and the link count 0x80 (128) each whatever size was
  // listed, and the unknown size and the fifo count nothing: 356 in all.
  EXPECT_EQ(total, 100 + 0x80 + 0x80);
  EXPECT_TRUE(tmpFolder.isEmpty());
  EXPECT_TRUE(vanished.isEmpty());
  ASSERT_EQ(zipped.count(), 5u);
  std::vector<int64_t> sizes;
  for (SZippedFile& record : zipped) sizes.push_back(record.size);
  // The records keep the listed sizes, even the -1 and the 5 and 9 that the total replaces with
  // 0x80.
  EXPECT_EQ(sizes, (std::vector<int64_t>{100, -1, 5, 9, 1000}));
  EXPECT_EQ(text(zipped.head()->m_element.zipFolder), "bundle");
  EXPECT_EQ(zipped.tail()->m_element.owner, owner(5));
}

TEST_F(ZipBundleTest, FilesAndFoldersGoIntoTheArchiveAndLinksAreOnlyRecorded) {
  add("a.txt", node_file);
  add("empty", node_file);
  add("sub", node_folder);
  add("ln", node_link);
  pack(&source);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  // The items were added with size -1, so the 20 has to come from the bytes read while packing.
  EXPECT_EQ(total, 20 + 0 + 0x80 + 0x80);
  EXPECT_TRUE(vanished.isEmpty());

  // The folder came from the template, and only the archive is left in it.
  EXPECT_TRUE(text(tmpFolder).rfind(platform::temporaryTemplate("/tmp/uploadzip"), 0) == 0);
  EXPECT_EQ(tmpFolder.length(), 19);
  EXPECT_EQ(text(archivePath), text(tmpFolder) + "/upload.zip");
  std::string listing;
  ASSERT_TRUE(testsupport::runToolOutput({"ls", "-A", tmpFolder.c_str()}, listing));
  // With -A, names that begin with a dot are listed too, so any leftover working copy would show
  // up here.
  EXPECT_EQ(listing, "upload.zip\n");
  std::string output;
  // unzip -t reads every entry and compares it with its stored checksum; exit code 0 means it
  // found no error.
  EXPECT_EQ(testsupport::runToolCollecting({"unzip", "-tq", archivePath.c_str()}, "", output), 0) << output;

  ASSERT_EQ(zipped.count(), 4u);
  std::vector<int64_t> sizes;
  for (SZippedFile& record : zipped) {
    sizes.push_back(record.size);
    EXPECT_EQ(text(record.zipFolder), "bundle");
    // These checks cover all four records, so the link needs attributes and a hash as well,
    // although it gets no archive entry.
    EXPECT_NE(record.attributes.lookup("attr_mode"), nullptr);
    EXPECT_EQ(record.hash.m_mode, 1);
  }
  EXPECT_EQ(sizes, (std::vector<int64_t>{20, 0, 0x80, 0x80}));

  // The record's digests are those of the bytes stored.
  array<TString>* digests = nullptr;
  // The record carries an unfinished hash; finish closes it and points digests at its list. Twenty
  // bytes do not fill a piece, so exactly one digest is expected.
  zipped.head()->m_element.hash.finish(digests, status);
  ASSERT_TRUE(status.isSuccess());
  ASSERT_EQ(digests->count(), 1u);
  TString expected;
  sha256Buffer("the first small file", 20, expected, status);
  EXPECT_EQ(testsupport::hexOf((*digests)[0]), testsupport::hexOf(expected));

  CZipFileSystem zip;
  zip.openArchive(archivePath, true, status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  SNode node;
  bool exists = false;
  zip.statNode(TString("bundle/a.txt"), node, exists, status);
  EXPECT_EQ(node.type, node_file);
  EXPECT_EQ(node.size, 20);
  zip.statNode(TString("bundle/empty"), node, exists, status);
  EXPECT_EQ(node.type, node_file);
  zip.statNode(TString("bundle/sub"), node, exists, status);
  EXPECT_EQ(node.type, node_folder);
  zip.statNode(TString("bundle/ln"), node, exists, status);
  EXPECT_FALSE(exists);
  zip.destroy(status);
}

TEST_F(ZipBundleTest, ItemsGoneOrChangedBeforePackingAreReportedAsVanished) {
  add("a.txt", node_file);
  add("deleted", node_file);
  add("sub", node_file);  // listed as a file, now a folder
  add("empty", node_folder);  // listed as a folder, now a file: a folder entry reads nothing of it
  add("ln", node_link);
  pack(&source);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  std::vector<void*> gone;
  for (void* o : vanished) gone.push_back(o);
  // Owner 2 is the path that never existed and owner 3 the folder that was listed as a file. Both
  // are left out without failing the bundle.
  EXPECT_EQ(gone, (std::vector<void*>{owner(2), owner(3)}));
  EXPECT_EQ(sourcePaths(), (std::vector<std::string>{folder.sub("a.txt"), folder.sub("empty"), folder.sub("ln")}));
  // 20 bytes for a.txt and 0x80 each for the folder entry and the link; the two vanished items add
  // nothing.
  EXPECT_EQ(total, 20 + 0x80 + 0x80);
  std::string output;
  EXPECT_EQ(testsupport::runToolCollecting({"unzip", "-tq", archivePath.c_str()}, "", output), 0) << output;
}

TEST_F(ZipBundleTest, AFailureOfAnItemThatIsStillThereRemovesEverything) {
  CUnixFileSystem unix;
  unix.setup(CStorageLocation(folder.path().c_str()), "", "");
  testsupport::CFaultFileSystem faulty(&unix);
  EErrorCode failure;
  failure.setFailure("disk read error");
  // Only the read is made to fail while a.txt stays on disk. That is the difference from a
  // vanished item: the whole packing has to fail instead of skipping the file.
  faulty.failNext(testsupport::CFaultFileSystem::op_readFile, failure);
  add("empty", node_folder);
  add("a.txt", node_file);
  pack(&faulty);
  EXPECT_EQ(status.m_level, 2);
  EXPECT_EQ(text(status.m_message), "cannot copy zip files, cannot copy file: " + folder.sub("a.txt") + " to " +
                                        text(tmpFolder) + "/file1, no reconnect, disk read error");
  EXPECT_TRUE(vanished.isEmpty());
  // The item before the failing one does not save the bundle; the temporary folder must go with
  // everything in it.
  EXPECT_FALSE(folderExists(tmpFolder));
}

TEST_F(ZipBundleTest, ANodeThatIsNoFileFolderOrLinkIsRefused) {
  ASSERT_EQ(mkfifo(folder.sub("fifo").c_str(), 0644), 0);
  add("a.txt", node_file);
  add("fifo", node_notanode);
  pack(&source);
  // A listing accepts the same type and succeeds, as the first test shows; the refusal belongs to
  // real packing. The valid file before it does not keep the folder alive.
  EXPECT_EQ(text(status.m_message), "cannot place node type not a node to zip");
  EXPECT_EQ(status.m_level, 2);
  EXPECT_FALSE(folderExists(tmpFolder));
}

}  // namespace
