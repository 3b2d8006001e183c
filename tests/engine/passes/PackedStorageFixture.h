// A stored folder as a backup on a storage with zip packs leaves it, written directly with the record
// classes: bodies of single items copied under their own names (optionally encrypted), small files
// packed together into one zip, small folders packed whole, and the folder's node file. Restores and
// verifications of the folder-pass tests read it; the tree below "source" is the snapshot they are
// compared with.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "engine/tree/storagenaming.h"
#include "filesystem/filecopy.h"
#include "foundation/crypto.h"
#include "foundation/pathutil.h"
#include "storage/servers/zip/CZipFileSystem.h"
#include "tests/engine/records/FolderFixture.h"

class PackedStorageTest : public FolderTest {
 public:
  // The node of the source item at sourcePath (generation 0, current), its storage name `body`.
  CFileSystemNode& statInto(TNodeMap& nodes, const TString& sourcePath, const TString& body) {
    TString name = sourcePath;
    const TString parent = parentFolder(sourcePath);
    name = TString(sourcePath.c_str() + parent.length() + (parent == "/" ? 0 : 1));
    CFileSystemNode& node = nodes[name];
    bool exists = false;
    EErrorCode status;
    statItemNode(node, sourcePath, 0, exists, &unix, status);
    EXPECT_TRUE(status.isSuccess() && exists) << sourcePath.c_str();
    unix.getAttr(sourcePath, node.m_attributes, status);
    EXPECT_TRUE(status.isSuccess()) << status.m_message.c_str();
    node.m_name = name;
    node.m_fileSystemName = body;
    node.m_state.state = node_current;
    node.m_state.generation = 0;
    return node;
  }

  static TString digestOf(const std::string& bytes) {
    TString digest;
    EErrorCode status;
    sha256Buffer(bytes.data(), static_cast<uint32_t>(bytes.size()), digest, status);
    return digest;
  }

  // Stores a single item of the source folder under its own name: a file's bytes (encrypted with the
  // options' key when there is one), a link as a link, a folder as an empty folder.
  void storeSingle(CFolderNode& r, const std::string& name) {
    const TString sourcePath = appendPath(r.m_sourcePath, TString(name.c_str()));
    const TString storedPath = appendPath(r.m_destinationPath, TString(name.c_str()));
    CFileSystemNode& node = statInto(r.m_nodes, sourcePath, TString(name.c_str()));
    if (node.m_node.type == node_folder) {
      ASSERT_EQ(mkdir(storedPath.c_str(), 0755), 0);
      return;
    }
    if (node.m_node.type == node_link) {
      char target[4096];
      const ssize_t n = readlink(sourcePath.c_str(), target, sizeof target);
      ASSERT_GT(n, 0);
      ASSERT_EQ(symlink(std::string(target, static_cast<size_t>(n)).c_str(), storedPath.c_str()), 0);
      return;
    }
    std::string bytes;
    ASSERT_TRUE(testsupport::readFileBytes(sourcePath.c_str(), bytes));
    node.m_file.pieceHashes.add(digestOf(bytes));
    SEncryptionParams encryption;
    if (!options.m_encryptionKey.isEmpty()) {
      encryption.key = options.m_encryptionKey;
      encryption.encrypt = true;
      encryption.counterMode = 1;
      node.m_file.flags |= kFileEncrypted;
    }
    EErrorCode status;
    copyFileBetween(&unix, &unix, sourcePath, storedPath,
                    {.m_overwrite = true, .m_encryption = &encryption, .m_calculator = &calculator}, status);
    ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  }

  // Packs the source items (names of the source folder; a folder goes whole, as a small folder) into
  // the pack packName of the stored folder, and records them in r's nodes.
  void storePack(CFolderNode& r, const std::string& packName, const std::vector<std::string>& names) {
    CZipFileSystem zip;
    EErrorCode status;
    const std::string local = sub("pack.zip");
    zip.openArchive(TString(local.c_str()), false, status);
    ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
    for (const std::string& name : names)
      packItem(zip, r.m_nodes, appendPath(r.m_sourcePath, TString(name.c_str())), TString(""), TString(packName.c_str()));
    zip.destroy(status);
    ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
    std::string bytes;
    ASSERT_TRUE(testsupport::readFileBytes(local, bytes));
    SEncryptionParams encryption;
    if (!options.m_encryptionKey.isEmpty()) {
      encryption.key = options.m_encryptionKey;
      encryption.encrypt = true;
      encryption.counterMode = 1;
    }
    copyFileBetween(&unix, &unix, TString(local.c_str()), appendPath(store(), TString(packName.c_str())),
                    {.m_overwrite = true, .m_encryption = &encryption, .m_calculator = &calculator}, status);
    ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
    unlink(local.c_str());
  }

  void packItem(CZipFileSystem& zip, TNodeMap& nodes, const TString& sourcePath, const TString& folderInPack,
                const TString& pack) {
    CFileSystemNode& node = statInto(nodes, sourcePath, pack);
    const TString entry = appendPath(folderInPack, node.m_name);
    EErrorCode status;
    if (!options.m_encryptionKey.isEmpty()) node.m_file.flags |= kFileEncrypted;
    if (node.m_node.type == node_folder) {
      node.m_file.flags |= kFilePackedFolder;
      node.m_node.size = 0;
      bool existed = false;
      zip.createFolder(entry, existed, status);
      ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
      int32_t handle = -1;
      unix.openFolder(sourcePath, handle, status);
      list<TString> names;
      bool finished = false;
      while (status.isSuccess() && !finished) unix.listFolder(handle, 1000, names, finished, status);
      EErrorCode closed;
      unix.closeFolder(handle, closed);
      ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
      for (const TString& name : names) packItem(zip, node.m_children, appendPath(sourcePath, name), entry, pack);
      return;
    }
    node.m_file.flags |= kFileInPack;
    if (node.m_node.type == node_link) {
      node.m_file.flags |= kFileNoBody;
      return;
    }
    std::string bytes;
    ASSERT_TRUE(testsupport::readFileBytes(sourcePath.c_str(), bytes));
    node.m_file.pieceHashes.add(digestOf(bytes));
    int32_t handle = -1;
    zip.openFile(entry, false, true, false, false, -1, handle, status);
    SNode declared = node.m_node;
    if (status.isSuccess()) zip.setStatNode(handle, declared, status);
    if (status.isSuccess()) zip.writeFile(handle, TString(bytes.data(), bytes.size()), status);
    EErrorCode closed;
    zip.closeFile(handle, false, closed);
    ASSERT_TRUE(status.isSuccess() && closed.isSuccess()) << status.m_message.c_str();
  }

  // The source tree "source": plain files, a subfolder stored on its own, a link, five small files in
  // one pack and two in another, and a small folder (with a subfolder, a link and an item named like
  // the restore journal) packed whole. The folder "source/dir" is stored as "store/dir".
  void makePackedStorage() {
    write("source/big.txt", std::string(600, 'b'));
    for (const char* name : {"p1", "p2", "p3", "p4", "p5"}) write(std::string("source/") + name, name);
    write("source/q1", "q1");
    write("source/q2", std::string(70000, 'q'));
    ASSERT_EQ(mkdir(sub("source/dir").c_str(), 0750), 0);
    write("source/dir/c.txt", "cc");
    ASSERT_EQ(mkdir(sub("source/small").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(sub("source/small/inner").c_str(), 0700), 0);
    write("source/small/f.txt", "ff");
    write("source/small/inner/g.txt", "ggg");
    write("source/small/rnodes.journal", "not a journal");
    ASSERT_EQ(symlink("f.txt", sub("source/small/ln").c_str()), 0);
    ASSERT_EQ(symlink("big.txt", sub("source/ln").c_str()), 0);
    ASSERT_EQ(chmod(sub("source/p2").c_str(), 0600), 0);
    setTime("source/small/inner", 1500000000);
    setTime("source/small", 1500000100);
    setTime("source/dir", 1600000000);

    CFolderNode top;
    top.m_sourcePath = p("source");
    top.m_destinationPath = store();
    for (const char* name : {"big.txt", "dir", "ln"}) storeSingle(top, name);
    storePack(top, "0_p1_more_5.zip", {"p1", "p2", "p3", "p4", "p5"});
    storePack(top, "0_q1_more_2.zip", {"q1", "q2"});
    storePack(top, "0_small_folder.zip", {"small"});
    EErrorCode status;
    saveRecord(top, status);
    ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();

    CFolderNode dir;
    dir.m_sourcePath = p("source/dir");
    dir.m_destinationPath = p("store/dir");
    ASSERT_EQ(mkdir(sub("store/dir/.savednodes").c_str(), 0755), 0);
    storeSingle(dir, "c.txt");
    saveRecord(dir, status);
    ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  }

  void setTime(const std::string& name, int64_t seconds) {
    struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(seconds), 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, sub(name).c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
  }
};
