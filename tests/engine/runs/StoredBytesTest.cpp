// The bytes of every file a backup stores, held against the bytes today's code stored for the same
// tree: the net under any change of the engine's structure, which must not change one stored byte.
//
// A fixed source tree (names, contents, modes and times fixed; seen through CFixedTreeFileSystem, which
// pins where it lies and the facts a test cannot set) is backed up twice, the second time after changes, with a fixed clock, a
// fixed random source and one worker, to a storage of each kind: plain and encrypted, encrypted with
// random names, flat node files (a new storage) and node files per folder (an older storage). Every
// stored file is named with its size and SHA-256 in a manifest, compared with the one kept in
// tests/engine/data/stored-bytes/<case>.txt. TESSALY_WRITE_STORED_BYTES=1 writes the manifests
// instead, for a change that means to store other bytes.
//
// A zip pack carries the times at which its items were staged for packing, so a pack (decrypted
// first on an encrypted storage) is compared by what it holds: each entry's name, method, CRC, sizes,
// mode and stored bytes, without its times and owner fields.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "engine/runs/CBackupThreads.h"
#include "engine/walk/CNodeFolderProcessor.h"
#include "engine/records/CBackupDestination.h"
#include "engine/records/CComputer.h"
#include "filesystem/CUnixFileSystem.h"
#include "foundation/crypto.h"
#include "tests/support/BuildPaths.h"
#include "tests/support/CFixedTreeFileSystem.h"
#include "tests/support/FakeClock.h"
#include "tests/support/FixedRandom.h"
#include "tests/support/RecordingFeedback.h"
#include "tests/support/TempFolder.h"

namespace {

namespace fs = std::filesystem;
using testsupport::CTempFolder;

constexpr int64_t kFirstTime = 1700000000;

struct SCase {
  const char* name;
  const char* password;  // empty: a plain storage
  bool randomNames;
  bool perFolder;        // node files per folder (nodes mode 0) instead of the flat layout of a new storage
};

std::string digestText(const std::string& bytes) {
  TString digest;
  EErrorCode status;
  sha256Buffer(bytes.data(), static_cast<uint32_t>(bytes.size()), digest, status);
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (int32_t i = 0; i < digest.length(); ++i) {
    const uint8_t b = static_cast<uint8_t>(digest.data()[i]);
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

uint32_t little(const std::string& bytes, size_t at, int width) {
  uint32_t value = 0;
  for (int i = width - 1; i >= 0; --i) value = (value << 8) | static_cast<uint8_t>(bytes[at + i]);
  return value;
}

// What a zip archive holds, without its times and owner fields (from its central directory); empty
// when the bytes are no zip archive.
std::string zipContents(const std::string& zip) {
  if (zip.size() < 22 || zip.compare(0, 4, "PK\x03\x04") != 0) return std::string();
  const size_t end = zip.rfind(std::string("PK\x05\x06"));
  if (end == std::string::npos || end + 22 > zip.size()) return std::string();
  const uint32_t count = little(zip, end + 10, 2);
  size_t at = little(zip, end + 16, 4);
  std::string out;
  for (uint32_t i = 0; i < count; ++i) {
    if (at + 46 > zip.size() || zip.compare(at, 4, "PK\x01\x02") != 0) return std::string();
    const uint32_t method = little(zip, at + 10, 2), crc = little(zip, at + 16, 4);
    const uint32_t packed = little(zip, at + 20, 4), size = little(zip, at + 24, 4);
    const uint32_t nameLength = little(zip, at + 28, 2), extra = little(zip, at + 30, 2);
    const uint32_t comment = little(zip, at + 32, 2), mode = little(zip, at + 38, 4);
    const uint32_t local = little(zip, at + 42, 4);
    const std::string name = zip.substr(at + 46, nameLength);
    if (local + 30 > zip.size()) return std::string();
    const size_t data = local + 30 + little(zip, local + 26, 2) + little(zip, local + 28, 2);
    if (data + packed > zip.size()) return std::string();
    out += name + " " + std::to_string(method) + " " + std::to_string(crc) + " " + std::to_string(packed) + " " +
           std::to_string(size) + " " + std::to_string(mode) + " " + digestText(zip.substr(data, packed)) + "\n";
    at += 46 + nameLength + extra + comment;
  }
  return out;
}

// The counter-mode decryption of a stored body, or empty when it does not decrypt.
std::string decrypted(const std::string& bytes, const TString& key) {
  SAesCtrInstance* instance = nullptr;
  EErrorCode status;
  createAesCtrInstance(key, 0, false, instance, status);
  if (status.isFailure()) return std::string();
  TString plain;
  aesCtrProcess(instance, bytes.data(), static_cast<uint32_t>(bytes.size()), plain, status);
  delete instance;
  if (status.isFailure()) return std::string();
  return std::string(plain.data(), static_cast<size_t>(plain.length()));
}

// Bytes that depend only on a seed: a file that fills several upload parts stays the same everywhere.
std::string patterned(size_t size, uint32_t seed) {
  std::string out(size, '\0');
  uint32_t x = seed;
  for (size_t i = 0; i < size; ++i) {
    x = x * 1103515245u + 12345u;
    out[i] = static_cast<char>(x >> 16);
  }
  return out;
}

class CStoredBytes : public ::testing::TestWithParam<SCase> {
 protected:
  void SetUp() override {
    CComputer::resetInstance();
    EErrorCode status;
    CComputer* computer = CComputer::instance(CLocalFileSystem::instance(), nullptr, nullptr, status);
    ASSERT_NE(nullptr, computer) << status.m_message.c_str();
    computer->m_computerName = "Golden";
    m_root = m_source.sub("view/tree");
    m_engine.m_name = "Golden.Tree";
    m_engine.m_threadNumber = 1;
    m_engine.m_jobFlags = 1;
    // Counter-mode parts must be whole pieces (about 50 MB): only plain storages get small parts, and
    // with them small folders of less than 128 KiB.
    if (*GetParam().password == 0) m_engine.m_option.m_partSize = 0x20000;
    m_engine.m_option.m_storageLocation = TString(m_storage.path().c_str());
    m_engine.m_option.m_encryptionPassword = GetParam().password;
    m_engine.m_option.m_brandomNames = GetParam().randomNames;
    m_engine.m_backupSelection.m_include.addPath("/tree");
    m_engine.m_pSourceFileSystem = &m_view;
    ASSERT_EQ(0, mkdir(m_storage.sub(".computer").c_str(), 0755));
  }
  void TearDown() override { CComputer::resetInstance(); }

  void put(const std::string& path, const std::string& bytes, int64_t time) {
    const std::string full = m_root + "/" + path;
    fs::create_directories(fs::path(full).parent_path());
    ASSERT_TRUE(testsupport::writeFileBytes(full, bytes));
    ASSERT_EQ(0, chmod(full.c_str(), 0644));
    stamp(path, time);
  }
  void stamp(const std::string& path, int64_t time) {
    const std::string full = path.empty() ? m_root : m_root + "/" + path;
    struct timespec times[2] = {{time, 0}, {time, 0}};
    ASSERT_EQ(0, utimensat(AT_FDCWD, full.c_str(), times, AT_SYMLINK_NOFOLLOW));
  }
  // Folders get their modes and times once everything in them is made.
  void stampFolders(int64_t time) {
    std::vector<std::string> folders;
    const std::string view = m_source.sub("view");
    for (const auto& entry : fs::recursive_directory_iterator(view))
      if (entry.is_directory() && !entry.is_symlink()) folders.push_back(entry.path().string());
    folders.push_back(view);
    for (const std::string& folder : folders) {
      ASSERT_EQ(0, chmod(folder.c_str(), 0755));
      struct timespec times[2] = {{time, 0}, {time, 0}};
      ASSERT_EQ(0, utimensat(AT_FDCWD, folder.c_str(), times, 0));
    }
  }

  void makeTree() {
    put("a.txt", "alpha", kFirstTime - 500);
    put("docs/b.txt", "bravo", kFirstTime - 400);
    put("docs/letters/c.txt", "charlie", kFirstTime - 300);
    put("docs/desktop.ini", "reserved name", kFirstTime - 300);
    put("music/d.txt", "delta", kFirstTime - 200);
    put("music/large.bin", patterned(0x50000 + 1234, 7), kFirstTime - 100);
    put("tiny/one.txt", "one", kFirstTime - 90);
    put("tiny/two.txt", "two", kFirstTime - 80);
    put("tiny/deep/three.txt", "three", kFirstTime - 70);
    put("Name With Spaces.txt", "spaces", kFirstTime - 60);
    ASSERT_EQ(0, symlink("a.txt", (m_root + "/link").c_str()));
    stamp("link", kFirstTime - 50);
    stampFolders(kFirstTime - 10);
  }
  void changeTree() {
    put("docs/b.txt", "bravo, changed", kFirstTime + 100);
    put("docs/e.txt", "echo", kFirstTime + 110);
    ASSERT_EQ(0, unlink((m_root + "/music/d.txt").c_str()));
    put("music/large.bin", patterned(0x50000 + 99, 8), kFirstTime + 120);
    stampFolders(kFirstTime + 200);
  }

  // An older storage: its description owned by this computer, with node files per folder.
  void makePerFolderStorage() {
    EErrorCode status;
    CComputer* computer = CComputer::instance(CLocalFileSystem::instance(), nullptr, nullptr, status);
    CBackupDestination description(&m_unix, nullptr, nullptr,
                                   TString(m_storage.sub(".computer/backup.destination").c_str()));
    description.load(status);
    ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
    description.m_computerId = computer->m_identifier;
    description.m_computerName = computer->m_computerName;
    description.m_nodesMode = 0;
    description.save(status);
    ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  }

  void backUp(int64_t time) {
    m_clock.setWall(time);
    m_clock.advanceMicroseconds(1000000);  // past the clock's memory of its last reading
    for (bool estimate : {true, false}) {
      m_engine.m_option.m_bestimate = estimate;
      EErrorCode status;
      m_engine.backupFolder(status);
      ASSERT_TRUE(status.isSuccess()) << (estimate ? "estimate: " : "backup: ") << status.m_message.c_str();
    }
  }

  // One line per stored item, sorted: "<path> <size> <sha256>" for a file ("<path> <size> zip <sha256>"
  // for a zip pack, of what it holds), "<path> -> <target>" for a link, "<path>/" for a folder.
  std::string manifest() {
    TString key;
    if (*GetParam().password) {
      EErrorCode status;
      aesKeyFromPassword(GetParam().password, key, status);
      EXPECT_TRUE(status.isSuccess());
    }
    std::vector<std::string> lines;
    for (const auto& entry : fs::recursive_directory_iterator(m_storage.path())) {
      const std::string relative = entry.path().lexically_relative(m_storage.path()).string();
      if (entry.is_symlink()) {
        lines.push_back(relative + " -> " + fs::read_symlink(entry.path()).string());
      } else if (entry.is_directory()) {
        lines.push_back(relative + "/");
      } else {
        std::string bytes;
        EXPECT_TRUE(testsupport::readFileBytes(entry.path().string(), bytes));
        const std::string zip = zipContents(key.isEmpty() ? bytes : decrypted(bytes, key));
        const std::string size = std::to_string(bytes.size());
        lines.push_back(zip.empty() ? relative + " " + size + " " + digestText(bytes)
                                    : relative + " " + size + " zip " + digestText(zip));
      }
    }
    std::sort(lines.begin(), lines.end());
    std::string out;
    for (const std::string& line : lines) out += line + "\n";
    return out;
  }

  testsupport::CRedirectedSystem m_redirect;
  testsupport::CFakeClock m_clock{kFirstTime};
  testsupport::CFixedRandom m_random;
  CTempFolder m_source;
  CTempFolder m_storage;
  std::string m_root;
  CUnixFileSystem m_unix;
  testsupport::CRecordingFeedback m_feedback;
  CStatistic m_statistic;
  CNodeFolderProcessor m_processor;
  CBackupThreads m_engine{&m_feedback, &m_statistic, &m_processor};
  testsupport::CFixedTreeFileSystem m_view{&m_engine.m_localFileSystem, m_source.sub("view")};
};

TEST_P(CStoredBytes, EveryStoredFileKeepsItsBytes) {
  ASSERT_NO_FATAL_FAILURE(makeTree());
  if (GetParam().perFolder) {
    ASSERT_NO_FATAL_FAILURE(makePerFolderStorage());
  }
  ASSERT_NO_FATAL_FAILURE(backUp(kFirstTime));
  ASSERT_NO_FATAL_FAILURE(changeTree());
  ASSERT_NO_FATAL_FAILURE(backUp(kFirstTime + 3600));
  const std::string actual = manifest();
  const std::string file =
      testsupport::sourcePath("tests/engine/data/stored-bytes/") + GetParam().name + ".txt";
  if (const char* write = getenv("TESSALY_WRITE_STORED_BYTES"); write && std::string(write) == "1") {
    fs::create_directories(fs::path(file).parent_path());
    std::ofstream(file) << actual;
    GTEST_SKIP() << "wrote " << file;
  }
  std::string expected;
  ASSERT_TRUE(testsupport::readFileBytes(file, expected)) << "no manifest " << file;
  EXPECT_EQ(expected, actual);
}

INSTANTIATE_TEST_SUITE_P(Storages, CStoredBytes,
                         ::testing::Values(SCase{"flat-plain", "", false, false},
                                           SCase{"flat-encrypted", "golden secret", false, false},
                                           SCase{"flat-encrypted-random-names", "golden secret", true, false},
                                           SCase{"per-folder-plain", "", false, true},
                                           SCase{"per-folder-encrypted", "golden secret", false, true}),
                         [](const ::testing::TestParamInfo<SCase>& info) {
                           std::string name = info.param.name;
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

}  // namespace
