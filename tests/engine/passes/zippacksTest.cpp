/*
 * Checks how small files are put into a zip pack for upload and how folder sizes decide whether a
 * folder counts as small. The fixture makes real files together with matching nodes, and a list of
 * items points back at those nodes. uploadPack() reads the files, writes an archive into a
 * temporary folder, adds one operation to the transaction and records the result in the nodes. The
 * temporary folder stays until the pack lists are released. The size lookup is tested separately,
 * on sizes entered by hand.
 */
#include "engine/passes/zippacks.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "engine/kit/CBackupOption.h"
#include "engine/kit/CFolderSizes.h"
#include "engine/kit/CMatchList.h"
#include "engine/txn/CTransactionJournal.h"
#include "engine/records/CFolderNode.h"
#include "filesystem/CMacMonitor.h"
#include "filesystem/CUnixFileSystem.h"
#include "foundation/CCalculate.h"
#include "tests/support/RecordingFeedback.h"
#include "tests/support/TStringPrinter.h"
#include "tests/support/TempFolder.h"

namespace fs = std::filesystem;

namespace {

class ZipPacksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    unix.setup(CStorageLocation(dir.path().c_str()), "", "");
    fs::create_directories(dir.sub("src"));
    folder.m_sourcePath = TString(dir.sub("src").c_str());
    folder.m_destinationPath = TString(dir.sub("store").c_str());
    // The generation set on the next line comes back as the leading 7 in the pack's name.
    options.m_nodesMode = 3;
    options.m_copyOption.m_generation = 7;
  }
  void TearDown() override {
    EErrorCode ignored;
    unix.destroy(ignored);
  }
  // Makes the file on disk and the node that a source scan would have produced for it. The
  // returned reference points into folder.m_nodes, and the tests hold several at once, so adding
  // further nodes must not move the earlier ones.
  CFileSystemNode& file(const std::string& name, size_t size) {
    const std::string path = dir.sub("src/" + name);
    FILE* out = fopen(path.c_str(), "wb");
    std::string bytes(size, 'z');
    fwrite(bytes.data(), 1, size, out);
    fclose(out);
    CFileSystemNode& node = folder.m_nodes[TString(name.c_str())];
    node.m_name = TString(name.c_str());
    node.m_node.type = node_file;
    node.m_node.size = static_cast<int64_t>(size);
    node.m_state.state = node_waitingforupload;
    return node;
  }
  void add(TToZipFileList& items, CFileSystemNode& node) {
    SToZipFile& item = items.addTail()->m_element;
    item.path = TString(dir.sub("src/" + std::string(node.m_name.c_str())).c_str());
    item.type = node.m_node.type;
    // A pointer, not a copy: uploadPack() writes state, pack name and flags through it, and the
    // test then reads them from its own references.
    item.node = &node;
    item.size = node.m_node.size;
  }

  testsupport::CTempFolder dir;
  CUnixFileSystem unix;
  CFolderNode folder;
  CMatchList matchList;
  CFolderChanges changes;
  CFolderSizes sizes;
  CMacMonitor monitor;
  testsupport::CRecordingFeedback feedback;
  CBackupOption options;
  CCalculate calculator;
  // Source and storage are the same local file system here. The context is declared after the
  // members it points to, and `pass` after the context, since members are initialised in the order
  // of their declaration.
  SRunContext context{.m_local = &unix,
                      .m_storage = &unix,
                      .m_feedback = &feedback,
                      .m_hashEngine = &calculator,
                      .m_option = &options,
                      .m_selection = &matchList,
                      .m_changes = &changes,
                      .m_sizes = &sizes,
                      .m_monitor = &monitor};
  SFolderPass pass{context, folder, nullptr};
};

TEST_F(ZipPacksTest, VanishedItemIsExcludedAndTheOthersArePacked) {
  CFileSystemNode& a = file("a.txt", 100);
  CFileSystemNode& b = file("b.txt", 200);
  CFileSystemNode& gone = file("gone.txt", 10);
  // The file goes only after its node has been made, as when an item disappears between the scan
  // and the packing.
  ASSERT_EQ(unlink(dir.sub("src/gone.txt").c_str()), 0);
  TToZipFileList items;
  add(items, a);
  add(items, gone);
  add(items, b);
  CTransactionJournal transaction(1, false, 1);
  SPackLists lists(&unix);
  TString templateName, report;
  int64_t packed = 0;
  EErrorCode status;
  uploadPack(pass, {transaction, report}, templateName, items, lists, packed, status);
  // A vanished file does not make the pack fail; its node is marked as excluded and the other
  // items go on.
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  EXPECT_TRUE(gone.m_state.excluded);
  EXPECT_FALSE(a.m_state.excluded);
  ASSERT_EQ(transaction.m_operations.count(), 1u);
  EXPECT_EQ(transaction.m_operations.head()->m_element.m_type, oper_upload_zip);
  // Files in one pack share the name of the archive as their stored name, and kFileInPack tells
  // them from files stored singly.
  EXPECT_EQ(a.m_fileSystemName, b.m_fileSystemName);
  EXPECT_EQ(std::string(a.m_fileSystemName.c_str()), "7_a.txt_more_2.zip");
  EXPECT_EQ(a.m_file.flags & kFileInPack, kFileInPack);
  EXPECT_EQ(a.m_state.state, node_current);
  EXPECT_EQ(a.m_file.pieceHashes.count(), 1u);
  EXPECT_EQ(std::string(report.c_str()),
            "\n\tUpload zip 7_a.txt_more_2.zip with content:\n\t\tStore file /a.txt\n\t\tStore file /b.txt"
            "\n\tFinish zip 7_a.txt_more_2.zip");
  ASSERT_EQ(lists.m_tmpFolders.count(), 1u);
  const std::string tmp = lists.m_tmpFolders.head()->m_element.c_str();
  // The archive is still on disk after uploadPack() returns, as the transaction has only been
  // filled and not run. It must not be released before the upload has read it.
  EXPECT_TRUE(fs::exists(tmp + "/upload.zip"));
  lists.release();
  EXPECT_FALSE(fs::exists(tmp));
}

TEST_F(ZipPacksTest, EmptyPackIsRefused) {
  CTransactionJournal transaction(1, false, 1);
  TZippedFileList zipped;
  list<SZipNode> zipNodes;
  TString report;
  EErrorCode status;
  // Both lists are empty, so the call has to fail before it needs the archive, which this test
  // never creates. The message names the source folder and not the pack name passed in.
  addPackUpload(pass, {transaction, report}, TString("small"), TString("/tmp/x.zip"), zipped, zipNodes, status);
  EXPECT_EQ(std::string(status.m_message.c_str()), "small folder " + dir.sub("src") + " cannot be empty");
  EXPECT_EQ(transaction.m_operations.count(), 0u);
}

TEST_F(ZipPacksTest, FolderSizeLookup) {
  struct SCase {
    const char* path;
    bool small;
  };
  // The lock is held while entries are created and their sizes are set, and given back before the
  // lookups start.
  sizes.m_lock.lock();
  sizes.folderWithPath(TString("/home/u/small"))->m_size = 10;
  sizes.folderWithPath(TString("/home/u/empty"))->m_size = 0;
  sizes.m_lock.unlock();
  // A path without an entry of its own takes the answer of a folder above it:
  // "/home/u/small/below" is small because "/home/u/small" has size 10. A size of 0 does not count
  // as small, and neither does "/home/u", which merely leads to the entries.
  const SCase cases[] = {
      {"/home/u/small", true},      {"/home/u/small/below", true}, {"/home/u/empty", false},
      {"/home/u", false},           {"/home/other", false},        {"/", false},
  };
  for (const SCase& c : cases) EXPECT_EQ(isSmallFolderBySize(sizes, TString(c.path)), c.small) << c.path;

  // A separate object, because a size at the root answers for every path, even one never entered,
  // and would change the results above.
  CFolderSizes whole;
  whole.m_rootSizes.m_size = 5;  // the whole tree is below the limit
  EXPECT_TRUE(isSmallFolderBySize(whole, TString("/any/where")));
}

}  // namespace
