// The ZIP archive file system against real archives: written here and checked by unzip and python's
// zipfile, written by python's zipfile and zip and read here. The test program runs in the "C" locale,
// so the non-ASCII names below also show that names do not depend on the process locale.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "filesystem/CUnixFileSystem.h"
#include "storage/servers/zip/CZipFileSystem.h"
#include "tests/support/StorageCopy.h"
#include "tests/support/SystemTools.h"
#include "tests/support/TStringPrinter.h"
#include "tests/support/TempFolder.h"

using namespace testsupport;

namespace {

// Prints one line per entry of an archive: name, size, mode (octal), modification time from the
// extended timestamp field ("-" when absent), whether the name is flagged UTF-8, and the content as
// hex; then "testzip None" when every CRC matches.
const char* const kInspectScript = R"(
import struct, sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
out = []
for i in z.infolist():
    mt = '-'
    ex, p = i.extra, 0
    while p + 4 <= len(ex):
        hid, ln = struct.unpack('<HH', ex[p:p + 4])
        if hid == 0x5455 and ln >= 5 and ex[p + 4] & 1:
            mt = str(struct.unpack('<i', ex[p + 5:p + 9])[0])
        p += 4 + ln
    data = b'' if i.is_dir() else z.read(i)
    out.append('%s\t%d\t%o\t%s\t%d\t%s' % (i.filename, i.file_size, i.external_attr >> 16, mt,
                                          1 if i.flag_bits & 0x800 else 0, data.hex()))
out.append('testzip %s' % z.testzip())
sys.stdout.buffer.write(('\n'.join(out) + '\n').encode('utf-8'))
)";

// One line of the inspection script's output, split at its tabs. The content stays in hex because
// raw bytes could hold the tabs and newlines that separate fields and entries. The mode is kept as
// octal text and the time as text, since it can be "-".
struct SInspected {
  uint64_t size = 0;
  std::string mode;
  std::string mtime;
  bool utf8 = false;
  std::string hex;
};

// The digits are lower case to match what Python's hex() prints. The loop variable must be
// unsigned: with a signed char the byte 0xc3 would be negative and index in front of the table,
// while here it gives 12 and 3, so "c3".
std::string hexOf(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string hex;
  for (unsigned char c : bytes) {
    hex += digits[c >> 4];
    hex += digits[c & 15];
  }
  return hex;
}

// Bytes of every value that differ from block to block.
std::string patternBytes(size_t size, uint32_t seed) {
  std::string bytes(size, '\0');
  // The shifts below turn a zero state into zero again, so a seed equal to this constant would
  // give only zero bytes. Other seeds start a nonzero sequence. The same size and seed repeat the
  // same bytes, which lets a test rebuild the expected content instead of keeping it.
  uint32_t state = 2463534242u ^ seed;
  for (char& b : bytes) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    b = static_cast<char>(state);
  }
  return bytes;
}

// The system's python (installed with the build's packages) where it is there, else the first on the path.
std::string python() { return access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3"; }

// Runs `body` in a forked child and answers what it answered ("" when all went well). For steps that
// leave memory of the archive library behind on purpose-made failures.
std::string inChild(const std::function<std::string()>& body) {
  int fds[2];
  if (pipe(fds) != 0) return "cannot make a pipe";
  const pid_t child = fork();
  // The child has its own copy of the test program's memory, so a failed expectation recorded
  // there would not reach the parent. The body therefore has to describe what went wrong in the
  // string it returns, which travels back through the pipe.
  if (child == 0) {
    close(fds[0]);
    const std::string result = body();
    if (!result.empty() && write(fds[1], result.data(), result.size()) < 0) _exit(2);
    _exit(0);  // no exit handlers: the library's leftovers are not reported as leaks of ours
  }
  // The parent must give up its own write end before reading. While any copy of it is open, read
  // does not report the end of the data, and the loop below would wait forever even after the
  // child is gone.
  close(fds[1]);
  std::string result;
  char buffer[1024];
  ssize_t got;
  while ((got = read(fds[0], buffer, sizeof buffer)) > 0) result.append(buffer, static_cast<size_t>(got));
  close(fds[0]);
  int status = 0;
  // A failed fork is tested first, because waitpid with -1 would wait for just any child. Reading
  // has to come before this wait: a child with more text than the pipe holds would block in write
  // while the parent waited for its exit.
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return "the child did not finish: " + result;
  return result;
}

// Only exit code 0 counts as working; the collected output is dropped.
bool toolWorks(const std::vector<std::string>& arguments) {
  std::string output;
  return runToolCollecting(arguments, "", output) == 0;
}

// This has to be a macro because GTEST_SKIP returns from the function it stands in; inside a
// helper it would leave the helper and the test would run on. The do-while makes it one statement
// that takes a semicolon.
#define REQUIRE_PYTHON_ZIPFILE()                                          \
  do {                                                                    \
    if (!toolWorks({python(), "-c", "import zipfile"}))                   \
      GTEST_SKIP() << "python3 with its zipfile module is not installed"; \
  } while (0)

class ZipFileSystemTest : public ::testing::Test {
 protected:
  // Both forms name an item inside the test's own temporary folder: one for system calls and
  // tools, one for the file system classes.
  std::string path(const std::string& name) const { return folder.sub(name); }
  TString tpath(const std::string& name) const { return TString(folder.sub(name).c_str()); }

  // Runs python code with `z`, a zipfile.ZipFile writing the archive `zipName`, and closes it.
  void writeWithPython(const std::string& zipName, const std::string& body) {
    // The body is joined in at the left margin, so its lines must start unindented. Closing the
    // archive is what writes its central directory, without which other readers cannot open it.
    const std::string script =
        "import sys, zipfile\nz = zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED)\n" + body + "\nz.close()\n";
    std::string output;
    ASSERT_EQ(runToolCollecting({python(), "-c", script, path(zipName)}, "", output), 0) << output;
  }

  // Runs a python script with sys, struct and zipfile imported and the archive's path in sys.argv[1].
  void runPythonOn(const std::string& zipName, const std::string& script) {
    // A failed ASSERT in a helper leaves only the helper. The test carries on and will usually
    // fail again at the archive that was not made.
    std::string output;
    ASSERT_EQ(runToolCollecting({python(), "-c", "import struct, sys, zipfile\n" + script, path(zipName)}, "", output),
              0)
        << output;
  }

  // Entries are keyed by name, so of two entries with the same name the later one remains, and the
  // number of keys may be smaller than the number of entries. The checks are EXPECT because ASSERT
  // cannot be used in a function that returns a value.
  std::map<std::string, SInspected> inspect(const std::string& zipName) {
    std::string output;
    EXPECT_EQ(runToolCollecting({python(), "-c", kInspectScript, path(zipName)}, "", output), 0) << output;
    std::map<std::string, SInspected> entries;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
      // The script's closing line shares the stream with the entries and is told apart by its
      // first word, so an inspected entry must not have a name beginning with it. Any text other
      // than None is the name of an entry whose content fails its CRC.
      if (line.rfind("testzip ", 0) == 0) {
        EXPECT_EQ(line, "testzip None");
        continue;
      }
      std::istringstream fields(line);
      std::string name, size, utf8;
      SInspected entry;
      // Splitting at each tab keeps empty fields in place: an empty file or a folder ends with an
      // empty hex field and still fills the others correctly.
      std::getline(fields, name, '\t');
      std::getline(fields, size, '\t');
      std::getline(fields, entry.mode, '\t');
      std::getline(fields, entry.mtime, '\t');
      std::getline(fields, utf8, '\t');
      std::getline(fields, entry.hex, '\t');
      entry.size = std::stoull(size);
      entry.utf8 = utf8 == "1";
      entries[name] = entry;
    }
    return entries;
  }

  // Makes a file with fixed content and modification time.
  void makeFile(const std::string& name, const std::string& bytes, time_t mtime) {
    ASSERT_TRUE(writeFileBytes(path(name), bytes)) << name;
    // The two values are access and modification time, both in whole seconds, so that a time read
    // back from an archive can be compared exactly.
    struct timespec times[2] = {{mtime, 0}, {mtime, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path(name).c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << name;
  }
  void makeFolder(const std::string& name) { ASSERT_EQ(mkdir(path(name).c_str(), 0755), 0) << name; }

  // A small tree with every kind of content: empty, large, nested, non-ASCII names, an empty folder.
  void makeSourceTree(const std::string& root) {
    // The times are all even. The basic time field of a ZIP entry counts in steps of two seconds,
    // so an odd time would come back changed from an archive that stores nothing finer.
    makeFolder(root);
    makeFile(root + "/top.txt", "top", 1600000000);
    makeFile(root + "/empty.bin", "", 1600000002);
    makeFile(root + "/big.bin", patternBytes(200000, 7), 1600000004);
    makeFolder(root + "/sub");
    makeFile(root + "/sub/nested.txt", "nested", 1600000006);
    makeFolder(root + "/sub/deeper");
    // The name is split into two literals because a hex escape takes in every hex digit that
    // follows. Written in one piece, the letter e after \x9f would become part of the escape
    // instead of the name.
    makeFile(root +
                 "/sub/deeper/gr\xc3\xbc\xc3\x9f"
                 "e \xce\xb6.txt",
             "unicode", 1600000008);
    makeFolder(root + "/emptydir");
  }

  // Every item below `root`: relative path -> content, "<folder>" or "<link>".
  std::map<std::string, std::string> snapshot(const std::string& root, const std::string& relative = "") {
    // Keys start with a slash and are relative to the root, such as "/sub/nested.txt", so trees at
    // different places compare equal when their content is. A folder that cannot be opened yields
    // an empty map, not a failure.
    std::map<std::string, std::string> items;
    DIR* dir = opendir((root + relative).c_str());
    if (!dir) return items;
    while (struct dirent* e = readdir(dir)) {
      const std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      const std::string rel = relative + "/" + name;
      struct stat st;
      // lstat looks at the link itself. With stat a link to a file would be recorded with its
      // target's content, and a link to a folder would be walked into.
      lstat((root + rel).c_str(), &st);
      if (S_ISDIR(st.st_mode)) {
        items[rel] = "<folder>";
        // The recursive call gets the path walked so far, so its keys are already complete and can
        // be merged as they are.
        auto inner = snapshot(root, rel);
        items.insert(inner.begin(), inner.end());
      } else if (S_ISLNK(st.st_mode)) {
        items[rel] = "<link>";
      } else {
        std::string bytes;
        readFileBytes(root + rel, bytes);
        items[rel] = bytes;
      }
    }
    closedir(dir);
    return items;
  }

  // Attaches for reading, which loads the whole archive, and expects that to succeed. Tests of
  // damaged or refused archives call openArchive themselves, because they examine the failure.
  void loadArchive(CZipFileSystem& zip, const std::string& zipName) {
    EErrorCode status;
    zip.openArchive(tpath(zipName), true, status);
    ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  }

  // The status and the existence flag are dropped, so a missing path shows only as type node_node.
  // That type is not proof of absence: links and folders without an entry of their own answer with
  // it as well.
  SNode statOf(CZipFileSystem& zip, const char* name) {
    SNode node;
    bool exists = false;
    EErrorCode status;
    zip.statNode(name, node, exists, status);
    return node;
  }

  std::string readAll(CZipFileSystem& zip, const char* name) {
    TString bytes;
    EErrorCode status;
    readWholeFile(zip, name, bytes, status);
    EXPECT_TRUE(status.isSuccess()) << name << ": " << status.m_message.c_str();
    // The length is passed along so that zero bytes inside the content survive; building the
    // string from a bare pointer would stop at the first one.
    return std::string(bytes.data(), static_cast<size_t>(bytes.length()));
  }

  // Declares and writes one file into an archive attached for writing.
  void addFile(CZipFileSystem& zip, const char* name, const std::string& bytes, int64_t mtime) {
    EErrorCode status;
    writeWholeFile(zip, name, TString::fromBytes(bytes.data(), static_cast<int32_t>(bytes.size())), mtime, status);
    ASSERT_TRUE(status.isSuccess()) << name << ": " << status.m_message.c_str();
  }

  // Each test runs on a fixture object of its own, so archive names can be reused between tests
  // without meeting each other's files.
  CTempFolder folder;
};

// ---- archives written here --------------------------------------------------------------------------

TEST_F(ZipFileSystemTest, SavedConfigurationIsAcceptedByOtherReadersAndRestoresByteForByte) {
  REQUIRE_PYTHON_ZIPFILE();
  makeFolder("shared");
  makeFile("shared/computer.settings", patternBytes(300, 1), 1600000010);
  makeFile("shared/server.settings", "", 1600000012);
  makeFile("shared/rootCerts.pem", patternBytes(70000, 2), 1600000014);
  makeFolder("home");
  makeFile("home/jobs.settings", patternBytes(1000, 3), 1600000016);
  makeFolder("home/logs");
  makeFile(
      "home/logs/\xc3\xbcn\xc3\xaf"
      "code \xce\xb6.settings",
      "x", 1600000018);

  // The local file system is rooted at "/" because the copies below hand it absolute paths.
  CUnixFileSystem local;
  local.setup(CStorageLocation("/"), "", "");
  {
    CZipFileSystem zip;
    EErrorCode status;
    zip.openArchive(tpath("configuration.conf"), false, status);
    ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
    // Starting from true makes the later check meaningful: it passes only if createFolder really
    // wrote its answer.
    bool existed = true;
    zip.createFolder("/configuration", existed, status);
    ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
    EXPECT_FALSE(existed);
    copyTreeBetween(local, tpath("shared"), zip, "/configuration/system", nullptr, status);
    ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
    copyTreeBetween(local, tpath("home"), zip, "/configuration/user", nullptr, status);
    ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
    // Finishing writes the end of the archive, its central directory. It has to happen before the
    // file is examined below, and its status matters because a failure of these last writes has no
    // other place to appear.
    zip.destroy(status);
    ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  }

  struct stat st;
  ASSERT_EQ(stat(path("configuration.conf").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u) << "the archive may hold passwords";

  std::string output;
  EXPECT_EQ(runToolCollecting({"unzip", "-t", path("configuration.conf")}, "", output), 0) << output;
  EXPECT_NE(output.find("No errors detected"), std::string::npos) << output;

  // Names inside the archive keep the leading slash of the paths they were written with. Content
  // is regenerated from the sizes and seeds used for the source files.
  const std::map<std::string, std::pair<std::string, int64_t>> files = {
      {"/configuration/system/computer.settings", {patternBytes(300, 1), 1600000010}},
      {"/configuration/system/server.settings", {"", 1600000012}},
      {"/configuration/system/rootCerts.pem", {patternBytes(70000, 2), 1600000014}},
      {"/configuration/user/jobs.settings", {patternBytes(1000, 3), 1600000016}},
      {"/configuration/user/logs/\xc3\xbcn\xc3\xaf"
       "code \xce\xb6.settings",
       {"x", 1600000018}},
  };
  const std::set<std::string> folders = {"/configuration/", "/configuration/system/", "/configuration/user/",
                                         "/configuration/user/logs/"};
  auto entries = inspect("configuration.conf");
  // Five files and four folders make nine entries. Without this count an additional entry would go
  // unnoticed, since the loops look up only the expected names.
  EXPECT_EQ(entries.size(), files.size() + folders.size());
  for (auto& [name, expected] : files) {
    // The presence check must come first and end the test, because the index operator would
    // otherwise insert a blank entry and the later messages would blame its fields.
    ASSERT_TRUE(entries.count(name)) << name;
    const SInspected& entry = entries[name];
    EXPECT_EQ(entry.size, expected.first.size()) << name;
    EXPECT_EQ(entry.hex, hexOf(expected.first)) << name;
    // 100644 is the regular file type together with permissions 0644; folders show 40755 in the
    // same way. The type bits are what lets other tools tell the two apart by mode.
    EXPECT_EQ(entry.mode, "100644") << name;
    EXPECT_EQ(entry.mtime, std::to_string(expected.second)) << name;
  }
  EXPECT_TRUE(entries["/configuration/user/logs/\xc3\xbcn\xc3\xaf"
                      "code \xce\xb6.settings"]
                  .utf8);
  for (const std::string& name : folders) {
    ASSERT_TRUE(entries.count(name)) << name;
    EXPECT_EQ(entries[name].mode, "40755") << name;
  }

  // Restoring copies both folders back out unchanged.
  CZipFileSystem reader;
  loadArchive(reader, "configuration.conf");
  EErrorCode status;
  makeFolder("restored");
  copyTreeBetween(reader, "/configuration/system", local, tpath("restored/system"), nullptr, status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  // This source is given without the leading slash and with a trailing one, unlike the one before,
  // and must still find the same kind of folder.
  copyTreeBetween(reader, "configuration/user/", local, tpath("restored/user"), nullptr, status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  EXPECT_EQ(snapshot(path("restored/system")), snapshot(path("shared")));
  EXPECT_EQ(snapshot(path("restored/user")), snapshot(path("home")));
}

TEST_F(ZipFileSystemTest, DeclaredSizeBoundsWhatIsStoredAndOnlyWrittenFilesAppear) {
  REQUIRE_PYTHON_ZIPFILE();
  CZipFileSystem zip;
  EErrorCode status;
  zip.openArchive(tpath("sizes.zip"), false, status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();

  // Every file goes through the same order: open, declare the node, write, close. In the first row
  // four of the five declared bytes come from the first write, so only "4" of the second is
  // stored, giving "01234".
  struct {
    const char* name;
    int64_t declared;
    std::vector<std::string> writes;  // each one writeFile call
  } files[] = {
      {"cut.txt", 5, {"0123", "456789"}},  // the second write passes the size: cut at it, no failure
      {"empty.txt", 0, {""}},              // one empty write stores an empty file
      {"never.txt", 3, {}},                // no write at all: nothing stored
  };
  for (auto& file : files) {
    int32_t handle = -1;
    zip.openFile(file.name, false, true, false, false, -1, handle, status);
    ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
    SNode node;
    node.type = node_file;
    node.size = file.declared;
    node.mtime = 1600000000;
    zip.setStatNode(handle, node, status);
    ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
    // The third file has no writes, so it is opened, declared and closed. All three steps must
    // succeed although no entry results.
    for (const std::string& bytes : file.writes) {
      zip.writeFile(handle, bytes.c_str(), status);
      EXPECT_TRUE(status.isSuccess()) << file.name << ": " << status.m_message.c_str();
    }
    zip.closeFile(handle, false, status);
    EXPECT_TRUE(status.isSuccess()) << status.m_message.c_str();
  }
  // Nothing written enters the tree.
  SNode node;
  bool exists = true;
  // The tree answers for what was loaded from an archive, so asking for an entry just written
  // fails like any missing name, and the same holds for opening it as a folder.
  zip.statNode("cut.txt", node, exists, status);
  EXPECT_EQ(status.m_message, "cannot find cut.txt");
  int32_t handle = -1;
  zip.openFolder("cut.txt", handle, status);
  EXPECT_EQ(status.m_message, "folder cut.txt not found");

  // The status still holds the failure of openFolder here. The check after it passes only because
  // destroy sets the status anew instead of adding to it.
  zip.destroy(status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  auto entries = inspect("sizes.zip");
  // The count is taken before the index operator is used, because looking up an absent name that
  // way would add it to the map.
  EXPECT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries["cut.txt"].hex, hexOf("01234"));
  ASSERT_TRUE(entries.count("empty.txt"));
  EXPECT_EQ(entries["empty.txt"].size, 0u);
  EXPECT_FALSE(entries.count("never.txt"));
}

TEST_F(ZipFileSystemTest, WritingOutsideTheProtocolIsRefused) {
  CZipFileSystem zip;
  EErrorCode status;
  int32_t handle = -1;
  SNode file;
  file.type = node_file;
  file.size = 3;

  // Nothing attached yet.
  bool existed = true;
  zip.createFolder("/f", existed, status);
  EXPECT_EQ(status.m_message, "CZipFileSystem archive is not open for writing");
  // Opening a file succeeds even with no archive attached; the lack of one shows only when
  // something is to be written. The file is closed again afterwards, since one left open would
  // spoil the cases below that rely on none being open.
  zip.openFile("/a", false, true, false, false, -1, handle, status);
  ASSERT_TRUE(status.isSuccess());
  zip.setStatNode(handle, file, status);
  zip.writeFile(handle, "abc", status);
  EXPECT_EQ(status.m_message, "CZipFileSystem archive is not open for writing");
  zip.closeFile(handle, false, status);

  zip.openArchive(tpath("protocol.zip"), false, status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  // The refused second attach leaves the first one in place, and the remaining steps of the test
  // work on it.
  zip.openArchive(tpath("protocol.zip"), false, status);
  EXPECT_EQ(status.m_message, "zip was already open");

  // The calls capture by reference and share one object, so a row must not leave a file open: the
  // first three need none, and the step after the table opens one itself.
  struct {
    const char* what;
    std::function<void(EErrorCode&)> call;
    const char* message;
  } cases[] = {
      {"declare without an open file", [&](EErrorCode& s) { zip.setStatNode(0, file, s); },
       "CZipFileSystem file was not opened"},
      {"write without an open file", [&](EErrorCode& s) { zip.writeFile(0, "x", s); },
       "CZipFileSystem file was not opened"},
      {"close without an open file", [&](EErrorCode& s) { zip.closeFile(0, false, s); },
       "CZipFileSystem file was not opened"},
      {"open at a position", [&](EErrorCode& s) { zip.openFile("/a", false, true, false, false, 5, handle, s); },
       "CZipFileSystem does not support seek at open"},
      {"append", [&](EErrorCode& s) { zip.openFile("/a", false, false, true, false, -1, handle, s); },
       "CZipFileSystem does not support append mode"},
      {"read in write mode",
       [&](EErrorCode& s) {
         TString data;
         bool end = false;
         zip.readFile(0, 10, data, end, s);
       },
       "CZipFileSystem cannot read in write mode"},
  };
  for (auto& c : cases) {
    // Each row starts from a clean status, so a message left by the row before cannot pass for its
    // own.
    status.clear();
    c.call(status);
    EXPECT_EQ(status.m_message, c.message) << c.what;
    EXPECT_EQ(status.m_level, EErrorCode::levelFailure) << c.what;
  }

  // One file at a time; a write needs the declaration first.
  zip.openFile("/undeclared", false, true, false, false, -1, handle, status);
  ASSERT_TRUE(status.isSuccess());
  // This open asks for reading and is refused all the same: while writing, the single open file
  // blocks any other. The refusal does not disturb the first file, whose missing declaration the
  // next write reports.
  zip.openFile("/second", true, false, false, false, -1, handle, status);
  EXPECT_EQ(status.m_message, "CZipFileSystem does not support opening two files at once");
  zip.writeFile(handle, "abc", status);
  EXPECT_EQ(status.m_message, "cannot write, setNode was not called");
  SNode link;
  link.type = node_link;
  zip.setStatNode(handle, link, status);
  EXPECT_EQ(status.m_message, "CZipFileSystem does not support node type");
  zip.closeFile(handle, false, status);
  EXPECT_TRUE(status.isSuccess());

  // An archive without entries can be finished as well. It then serves as the input for the read
  // mode checks, where the same object is attached again after being released.
  zip.destroy(status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  // A plain condition stands here instead of the skipping macro because this is the one check that
  // needs Python; the others can run without it.
  if (toolWorks({python(), "-c", "import zipfile"})) {
    EXPECT_TRUE(inspect("protocol.zip").empty());
  }

  // Read mode refuses writing.
  loadArchive(zip, "protocol.zip");
  zip.openFile("/new", false, true, false, false, -1, handle, status);
  EXPECT_EQ(status.m_message, "CZipFileSystem does not support read-write mode");
  zip.createFolder("/new", existed, status);
  EXPECT_EQ(status.m_message, "CZipFileSystem archive is not open for writing");
}

TEST_F(ZipFileSystemTest, FailedWritesOfTheLibraryAreFailures) {
  // Linux answers every write to this device with a "no space left" error while opening it works,
  // so failures appear exactly where data leaves the library.
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full to make every write fail";
  struct stat before;
  ASSERT_EQ(stat("/dev/full", &before), 0);

  // The library keeps the compressor of an entry cut off by a failure; the child's exit drops it.
  const std::string failures = inChild([] {
    // Each wrong step adds a line, and an empty string means that all went as expected. A failed
    // attach returns at once, as the later steps would have nothing to work on.
    std::string found;
    CZipFileSystem zip;
    EErrorCode status;
    zip.openArchive("/dev/full", false, status);
    if (status.isFailure()) return std::string("attach: ") + status.m_message.c_str();

    // Bytes that do not compress fill the library's output block, whose write then fails.
    const std::string bytes = patternBytes(1 << 20, 11);
    int32_t handle = -1;
    zip.openFile("/big", false, true, false, false, -1, handle, status);
    SNode node;
    node.type = node_file;
    node.size = static_cast<int64_t>(bytes.size());
    zip.setStatNode(handle, node, status);
    zip.writeFile(handle, TString::fromBytes(bytes.data(), static_cast<int32_t>(bytes.size())), status);
    if (!status.m_message.startsWith("cannot archive_write_data ("))
      found += "write: " + std::string(status.m_message.c_str()) + "\n";
    // The status of this close is not examined; the next call sets it anew.
    zip.closeFile(handle, false, status);

    // Finishing fails too, and leaves nothing attached behind.
    zip.destroy(status);
    if (!status.m_message.startsWith("cannot archive_write_free ("))
      found += "destroy: " + std::string(status.m_message.c_str()) + "\n";
    zip.destroy(status);
    if (status.isFailure()) found += "second destroy: " + std::string(status.m_message.c_str()) + "\n";
    return found;
  });
  EXPECT_EQ(failures, "");

  // An archive created by openArchive gets mode 0600. Doing the same to a path that already exists
  // would change the mode of a shared device when the test runs with enough rights, so the mode
  // before and after must be equal.
  struct stat after;
  ASSERT_EQ(stat("/dev/full", &after), 0);
  EXPECT_EQ(after.st_mode, before.st_mode) << "only archives the object creates are made private";
}

TEST_F(ZipFileSystemTest, ArchivePathThatIsALinkIsRefused) {
  ASSERT_TRUE(writeFileBytes(path("real.zip"), ""));
  ASSERT_EQ(symlink(path("real.zip").c_str(), path("link.zip").c_str()), 0);
  for (bool read : {false, true}) {
    CZipFileSystem zip;
    EErrorCode status;
    zip.openArchive(tpath("link.zip"), read, status);
    EXPECT_TRUE(status.isFailure()) << read;
    const char* expected = read ? "cannot open file %s for reading (" : "cannot open file %s for writing (";
    // Only the start of the message is compared. What follows the bracket depends on the error and
    // is left open.
    EXPECT_TRUE(status.m_message.startsWith(TString(expected, path("link.zip").c_str()).c_str()))
        << status.m_message.c_str();
    // The same object must accept another archive after the failure. If the refused link had left
    // anything attached, this call would answer that the zip was already open.
    zip.openArchive(tpath("real.zip"), false, status);
    EXPECT_TRUE(status.isSuccess()) << "a failed attach leaves nothing attached: " << status.m_message.c_str();
  }
}

// ---- archives written by other tools ----------------------------------------------------------------

TEST_F(ZipFileSystemTest, ArchivesOfOtherWritersLoadAndCopyOutByteForByte) {
  REQUIRE_PYTHON_ZIPFILE();
  // Both tools are needed because the table mixes their archives; with one missing the whole test
  // is skipped rather than half of its rows.
  if (!toolWorks({"zip", "-v"})) GTEST_SKIP() << "zip is not installed";

  // Python: every item with its time; folders as "name/" entries only when asked for; a link as an entry
  // whose mode says link and whose content is the target.
  const std::string pythonWalk = R"(
import os, time
root, dirs_too = sys.argv[2], sys.argv[3] == '1'
for base, dirs, files in sorted(os.walk(root)):
    rel = os.path.relpath(base, root)
    if rel != '.' and dirs_too:
        z.write(base, rel + '/')
    for f in sorted(files):
        full = os.path.join(base, f)
        name = f if rel == '.' else rel + '/' + f
        if os.path.islink(full):
            info = zipfile.ZipInfo(name, time.localtime(os.lstat(full).st_mtime)[:6])
            info.external_attr = 0o120777 << 16
            z.writestr(info, os.readlink(full))
        else:
            z.write(full, name)
)";
  struct {
    const char* name;
    const char* tool;  // "python" or the zip options
    bool folders;      // the archive has entries of its own for folders
    bool link;         // the source holds a symbolic link the archive keeps as a link
  } cases[] = {
      {"python with folder entries and a link", "python", true, true},
      {"python without folder entries", "python", false, false},
      {"zip with folder entries and a link", "-ry", true, true},
      {"zip without folder entries", "-rD", false, false},
  };
  int index = 0;
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Numbered names keep the source, archive and output of each row apart, so nothing left by one
    // row can satisfy the next.
    const std::string source = "source" + std::to_string(index);
    const std::string zipName = "other" + std::to_string(index) + ".zip";
    const std::string out = "out" + std::to_string(index);
    ++index;
    makeSourceTree(source);
    if (c.link) {
      // The target is relative, so the link is valid within the source tree and holds just
      // "top.txt" as its content.
      ASSERT_EQ(symlink("top.txt", path(source + "/link").c_str()), 0);
    }

    std::string output;
    if (std::string(c.tool) == "python") {
      const std::string script = "import sys, zipfile\nz = zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED)\n" +
                                 pythonWalk + "\nz.close()\n";
      ASSERT_EQ(
          runToolCollecting({python(), "-c", script, path(zipName), path(source), c.folders ? "1" : "0"}, "", output),
          0)
          << output;
    } else {
      // zip runs inside the source folder and packs ".", which makes the names relative to it. In
      // its options r walks into folders, y keeps links as links and D leaves out entries for
      // folders.
      ASSERT_EQ(runToolCollecting({"zip", "-q", c.tool, path(zipName), "."}, path(source), output), 0) << output;
    }

    CZipFileSystem zip;
    loadArchive(zip, zipName);
    CUnixFileSystem local;
    local.setup(CStorageLocation("/"), "", "");
    std::vector<std::string> skipped;
    EErrorCode status;
    // The copy collects what it leaves out in the skipped list, so a link in the archive does not
    // make it fail.
    copyTreeBetween(zip, "/", local, tpath(out), &skipped, status);
    ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();

    // The expectation is the source tree less what the archive or the copy cannot carry. With
    // folder entries and a link, only "/link" goes and the empty folder stays; without both, only
    // "/emptydir" goes. Folders that hold files come back in either case, since the files' names
    // imply them.
    auto expected = snapshot(path(source));
    if (c.link) expected.erase("/link");
    if (!c.folders) expected.erase("/emptydir");  // nothing in the archive names it
    EXPECT_EQ(snapshot(path(out)), expected);
    EXPECT_EQ(skipped, c.link ? std::vector<std::string>{"/link"} : std::vector<std::string>{});

    // Files carry their size and time; a folder without an entry of its own is a bare node.
    SNode nested = statOf(zip, "sub/nested.txt");
    EXPECT_EQ(nested.type, node_file);
    // Six is the length of the content "nested", and the time is the one makeSourceTree gave this
    // file.
    EXPECT_EQ(nested.size, 6);
    EXPECT_EQ(nested.mtime, 1600000006);
    EXPECT_EQ(nested.device, 0);
    SNode sub = statOf(zip, "sub");
    if (c.folders) {
      EXPECT_EQ(sub.type, node_folder);
      EXPECT_EQ(sub.device, 0);
    } else {
      // No entry describes this folder; it exists only because "sub/nested.txt" passes through it.
      // So it has no folder type, time or size, and its device is -1 where items with an entry
      // have 0.
      EXPECT_EQ(sub.type, node_node);
      EXPECT_EQ(sub.mtime, 0);
      EXPECT_EQ(sub.size, 0);
      EXPECT_EQ(sub.device, -1);
    }
    if (c.link) {
      SNode link = statOf(zip, "/link");
      EXPECT_EQ(link.type, node_node);
      EXPECT_EQ(readAll(zip, "/link"), "") << "a link entry carries no content";
    }
  }
}

TEST_F(ZipFileSystemTest, PathFormsNameOneNode) {
  REQUIRE_PYTHON_ZIPFILE();
  // The archive mixes a folder with its own entry, a name with "." parts whose folder "x" has no
  // entry, and one name written twice. Python allows the repeated name and stores both entries.
  writeWithPython("paths.zip",
                  "z.writestr('dir/', '')\nz.writestr('dir/file.txt', 'abc')\n"
                  "z.writestr('./x/./y.txt', 'dotted')\nz.writestr('dup.txt', 'first, longer')\n"
                  "z.writestr('dup.txt', 'second')");
  CZipFileSystem zip;
  loadArchive(zip, "paths.zip");

  for (const char* form : {"dir/file.txt", "/dir/file.txt", "/dir//file.txt"}) {
    SNode node = statOf(zip, form);
    EXPECT_EQ(node.type, node_file) << form;
    EXPECT_EQ(node.size, 3) << form;
  }
  for (const char* form : {"dir", "/dir", "/dir/"}) EXPECT_EQ(statOf(zip, form).type, node_folder) << form;
  // The root answers as a folder although no entry stands for it, with a slash as well as with an
  // empty name.
  for (const char* form : {"/", ""}) {
    SNode root = statOf(zip, form);
    EXPECT_EQ(root.type, node_folder) << form;
    EXPECT_EQ(root.size, 0);
  }
  EXPECT_EQ(readAll(zip, "x/y.txt"), "dotted");
  EXPECT_EQ(readAll(zip, "dup.txt"), "second") << "a later entry of the same name replaces the earlier one";
  // The size must belong to the replacing entry: "second" has 6 bytes, the replaced "first,
  // longer" has 13.
  EXPECT_EQ(statOf(zip, "dup.txt").size, 6);

  std::vector<std::string> names;
  EErrorCode status;
  listAllNames(zip, "/", 10, names, status);
  // Comparing as a set leaves the order of a listing open. Only direct children may appear, so
  // neither "file.txt" nor "y.txt" is in it.
  std::set<std::string> listed(names.begin(), names.end());
  EXPECT_EQ(listed, (std::set<std::string>{"dir", "x", "dup.txt"}));

  SNode node;
  bool exists = true;
  zip.statNode("/dir/missing", node, exists, status);
  EXPECT_EQ(status.m_message, "cannot find /dir/missing");
  EXPECT_FALSE(exists);
  EXPECT_EQ(node.type, node_node);
}

TEST_F(ZipFileSystemTest, HandlesShareTheEntrysReadPosition) {
  REQUIRE_PYTHON_ZIPFILE();
  writeWithPython("shared.zip", "z.writestr('f', 'abcdef')");
  CZipFileSystem zip;
  loadArchive(zip, "shared.zip");
  EErrorCode status;
  // Two handles on one entry are distinct numbers and are closed one by one, yet the read position
  // belongs to the entry. A reader therefore cannot rely on its own place while another handle is
  // in use.
  int32_t first = -1, second = -1;
  zip.openFile("f", true, false, false, false, -1, first, status);
  zip.openFile("/f", true, false, false, false, -1, second, status);
  ASSERT_TRUE(status.isSuccess());
  EXPECT_NE(first, second);

  auto read = [&](int32_t handle, int32_t size) {
    TString data;
    bool end = false;
    zip.readFile(handle, size, data, end, status);
    EXPECT_TRUE(status.isSuccess()) << status.m_message.c_str();
    return std::string(data.c_str());
  };
  EXPECT_EQ(read(first, 2), "ab");
  EXPECT_EQ(read(second, 2), "cd");
  // After the two reads the shared position is 4. This open sets it back to 0 for all handles, so
  // the first one reads "ab" a second time instead of "ef".
  int32_t third = -1;
  zip.openFile("f", true, false, false, false, -1, third, status);  // opening again rewinds
  EXPECT_EQ(read(first, 2), "ab");

  for (int32_t handle : {first, second, third}) {
    zip.closeFile(handle, false, status);
    EXPECT_TRUE(status.isSuccess());
  }
  // The handle number is no longer known after its close, so a second close and a read with it are
  // both refused, each with its own message.
  zip.closeFile(first, false, status);
  EXPECT_EQ(status.m_message, "cannot remove handle");
  TString data;
  bool end = false;
  zip.readFile(first, 1, data, end, status);
  EXPECT_EQ(status.m_message, "cannot provide handle");
  zip.openFile("missing", true, false, false, false, -1, first, status);
  EXPECT_EQ(status.m_message, "cannot find node missing");
}

TEST_F(ZipFileSystemTest, ListingOfExactlyOneThousandChildrenEndsWithTheFullBatch) {
  REQUIRE_PYTHON_ZIPFILE();
  writeWithPython("many.zip", "for i in range(1000): z.writestr('many/%04d' % i, '')");
  CZipFileSystem zip;
  loadArchive(zip, "many.zip");
  EErrorCode status;
  int32_t handle = -1;
  zip.openFolder("many", handle, status);
  ASSERT_TRUE(status.isSuccess());

  list<TString> names;
  // The flag starts as true, so the empty batch has to clear it. A caller that looped until
  // finished would otherwise stop before it had seen a name.
  bool finished = true;
  zip.listFolder(handle, 0, names, finished, status);
  EXPECT_TRUE(names.isEmpty());
  EXPECT_FALSE(finished) << "a batch of no names while children remain";

  // The batch is exactly as large as the folder, and the end is reported together with it. Judging
  // the end by a batch shorter than asked for would say there is more and cost the caller an empty
  // round.
  zip.listFolder(handle, 1000, names, finished, status);
  EXPECT_TRUE(status.isSuccess());
  EXPECT_EQ(names.count(), 1000u);
  EXPECT_TRUE(finished);
  // A thousand names could still hold repeats; the size of the set shows that each child was
  // listed once.
  std::set<std::string> unique;
  for (const TString& name : names) unique.insert(name.c_str());
  EXPECT_EQ(unique.size(), 1000u);

  // Listing past the end is no error: it answers with no names and finished again, until the
  // folder is closed.
  zip.listFolder(handle, 1000, names, finished, status);
  EXPECT_TRUE(names.isEmpty());
  EXPECT_TRUE(finished);
  zip.closeFolder(handle, status);
  EXPECT_TRUE(status.isSuccess());
  zip.listFolder(handle, 1000, names, finished, status);
  EXPECT_EQ(status.m_message, "cannot provide handle");
}

// ---- damaged and hostile archives -------------------------------------------------------------------

TEST_F(ZipFileSystemTest, DamagedArchiveKeepsWhatLoadedAndStaysAttached) {
  // In the script below the inner search starts at byte 1 and so skips the header at the very
  // beginning, finding the second; the outer one starts just after that and finds the third.
  // Overwriting its signature leaves the first two entries intact.
  REQUIRE_PYTHON_ZIPFILE();
  // Stored entries, so the third local header sits at a place python can find and spoil.
  runPythonOn("damaged.zip", R"(
z = zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_STORED)
for name in ('one.txt', 'two.txt', 'three.txt'): z.writestr(name, name * 20)
z.close()
data = bytearray(open(sys.argv[1], 'rb').read())
third = data.find(b'PK\x03\x04', data.find(b'PK\x03\x04', 1) + 1)
data[third:third + 4] = b'XXXX'
open(sys.argv[1], 'wb').write(data)
)");
  CZipFileSystem zip;
  EErrorCode status;
  zip.openArchive(tpath("damaged.zip"), true, status);
  // The load fails, but that is not a failed attach. The two entries read before the damage stay
  // usable, and the archive stays attached, so another openArchive is refused until destroy has
  // released it.
  EXPECT_EQ(status.m_level, EErrorCode::levelFailure);
  const TString expected("cannot read archive_read_next_header %s (", path("damaged.zip").c_str());
  EXPECT_TRUE(status.m_message.startsWith(expected.c_str())) << status.m_message.c_str();

  std::string first;
  for (int i = 0; i < 20; ++i) first += "one.txt";
  EXPECT_EQ(readAll(zip, "one.txt"), first);
  EXPECT_EQ(statOf(zip, "two.txt").type, node_file);
  EXPECT_EQ(statOf(zip, "three.txt").type, node_node);

  zip.openArchive(tpath("damaged.zip"), true, status);
  EXPECT_EQ(status.m_message, "zip was already open");
  zip.destroy(status);
  EXPECT_TRUE(status.isSuccess()) << status.m_message.c_str();
}

TEST_F(ZipFileSystemTest, DamagedContentFailsTheLoadInsteadOfShorteningTheFile) {
  REQUIRE_PYTHON_ZIPFILE();
  // A local header has 30 fixed bytes followed by the name, so with a name of 7 bytes the index is
  // 30 + 7 + 3 = 40, the fourth byte of the content. Inverting it keeps the size and breaks the
  // CRC, which the load has to notice.
  runPythonOn("crc.zip", R"(
z = zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_STORED)
z.writestr('one.txt', 'first file ' * 10)
z.close()
data = bytearray(open(sys.argv[1], 'rb').read())
data[30 + len('one.txt') + 3] ^= 0xff
open(sys.argv[1], 'wb').write(data)
)");
  CZipFileSystem zip;
  EErrorCode status;
  zip.openArchive(tpath("crc.zip"), true, status);
  EXPECT_TRUE(status.m_message.startsWith("cannot read one.txt file from archive (")) << status.m_message.c_str();
}

TEST_F(ZipFileSystemTest, EntriesNamedWithDotDotNeverLeaveTheirFolder) {
  REQUIRE_PYTHON_ZIPFILE();
  // The names climb out at the start, after a folder and after a leading slash. The last one,
  // "ok/..", leads only back to the top of the archive and is refused all the same.
  for (const char* hostile : {"../evil.txt", "a/../../evil.txt", "/../evil.txt", "ok/.."}) {
    SCOPED_TRACE(hostile);
    const std::string zipName = "hostile.zip";
    unlink(path(zipName).c_str());
    // The harmless entry is written first, so it is loaded before the hostile one ends the load.
    // This gives the copy below something to bring out.
    writeWithPython(zipName, std::string("z.writestr('good.txt', 'good')\nz.writestr('") + hostile + "', 'evil')");

    CZipFileSystem zip;
    EErrorCode status;
    zip.openArchive(tpath(zipName), true, status);
    EXPECT_EQ(status.m_message, TString("cannot read archive %s, the entry %s does not name a place inside the archive",
                                        path(zipName).c_str(), hostile));

    // What loaded before stays; the hostile name reached nothing, and copying out stays inside.
    makeFolder("target");
    CUnixFileSystem local;
    local.setup(CStorageLocation("/"), "", "");
    copyTreeBetween(zip, "/", local, tpath("target/out"), nullptr, status);
    ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
    // The copy goes to a folder one level below the one examined, so a name that climbed a single
    // step would show up here. The check after it covers one level further up.
    EXPECT_EQ(snapshot(path("target")),
              (std::map<std::string, std::string>{{"/out", "<folder>"}, {"/out/good.txt", "good"}}));
    EXPECT_EQ(access(path("evil.txt").c_str(), F_OK), -1);
    // The next round makes this folder again, and mkdir fails on one that exists.
    ASSERT_TRUE(runTool({"rm", "-rf", path("target")}));
  }
}

// The script patches two neighbouring size fields, compressed and uncompressed, at offset 18 of
// the local and 20 of the central header. 0x80000000 is 2147483648, one more than a signed 32-bit
// number holds. The entry really has 16 bytes, so the exact message shows that the declared size
// was judged before any reading.
TEST_F(ZipFileSystemTest, HugeEntriesAreRefusedBeforeTheirContentIsRead) {
  REQUIRE_PYTHON_ZIPFILE();
  // The sizes of a small stored entry raised to 2 GiB in both its headers.
  runPythonOn("huge.zip", R"(
z = zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_STORED)
z.writestr('small.txt', 'fine')
z.writestr('huge.bin', 'x' * 16)
z.close()
data = bytearray(open(sys.argv[1], 'rb').read())
local = data.find(b'PK\x03\x04', 1)
struct.pack_into('<II', data, local + 18, 0x80000000, 0x80000000)
central = data.find(b'PK\x01\x02', data.find(b'PK\x01\x02') + 1)
struct.pack_into('<II', data, central + 20, 0x80000000, 0x80000000)
open(sys.argv[1], 'wb').write(data)
)");
  CZipFileSystem zip;
  EErrorCode status;
  zip.openArchive(tpath("huge.zip"), true, status);
  EXPECT_EQ(status.m_message, "cannot read huge.bin file from archive, file too large");
  EXPECT_EQ(readAll(zip, "small.txt"), "fine");
}

// The same limit, lowered so that a real entry passes it.
class CSmallLimitZipFileSystem : public CZipFileSystem {
 public:
  // The limit applies while an archive is loaded, so it has to be set before openArchive is
  // called.
  CSmallLimitZipFileSystem() { m_nMaxEntrySize = 1000; }
};

TEST_F(ZipFileSystemTest, EntryLargerThanTheLimitIsRefused) {
  REQUIRE_PYTHON_ZIPFILE();
  // The limit itself is still allowed: 1000 bytes load and 1001 are refused. The fitting entry
  // comes first, since the load ends at the refused one.
  writeWithPython("limit.zip", "z.writestr('fits.bin', 'y' * 1000)\nz.writestr('large.bin', 'x' * 1001)");
  CSmallLimitZipFileSystem zip;
  EErrorCode status;
  zip.openArchive(tpath("limit.zip"), true, status);
  EXPECT_EQ(status.m_message, "cannot read large.bin file from archive, file too large");
  EXPECT_EQ(statOf(zip, "fits.bin").size, 1000);
}

// The files of one archive together are bounded too: many entries each under the per-file limit (a
// small archive of zeros) cannot make a load take unbounded memory.
class CSmallTotalZipFileSystem : public CZipFileSystem {
 public:
  // Only the total is lowered. The limit for a single entry keeps its usual value, so a refusal
  // here can come only from the sum.
  CSmallTotalZipFileSystem() { m_nMaxArchiveTotal = 1000; }
};

TEST_F(ZipFileSystemTest, ArchiveWhoseFilesPassTheTotalLimitIsRefused) {
  REQUIRE_PYTHON_ZIPFILE();
  struct SCase {
    const char* name;
    const char* body;
    const char* expected;
    std::vector<std::string> loaded;
  };
  // In the first row 400 + 400 = 800 fits and the third file would make it 1200, so it is refused
  // and the two before it stay. In the second row 600 + 400 = 1000 reaches the limit without
  // passing it and loads fully.
  const SCase cases[] = {
      {"declared sizes", "z.writestr('a.bin', b'\\0' * 400)\nz.writestr('b.bin', b'\\0' * 400)\nz.writestr('c.bin', b'\\0' * 400)",
       "cannot read c.bin file from archive, the archive holds more than 1000 bytes", {"a.bin", "b.bin"}},
      {"exactly the limit", "z.writestr('a.bin', b'\\0' * 600)\nz.writestr('b.bin', b'\\0' * 400)", "",
       {"a.bin", "b.bin"}},
  };
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.name);
    writeWithPython("total.zip", c.body);
    CSmallTotalZipFileSystem zip;
    EErrorCode status;
    zip.openArchive(tpath("total.zip"), true, status);
    EXPECT_EQ(status.m_message, c.expected);
    for (const std::string& name : c.loaded) EXPECT_EQ(statOf(zip, name.c_str()).type, node_file) << name;
    // The object lets go of the archive before the next row writes a new one under the same name.
    zip.destroy(status);
  }
}

// Only stored and deflated entries are read: other methods let the archive's header decide how much
// memory the library takes (an LZMA dictionary of 4 GiB from a 46-byte archive).
TEST_F(ZipFileSystemTest, CompressionMethodsOtherThanStoredAndDeflateAreRefused) {
  REQUIRE_PYTHON_ZIPFILE();
  struct SCase {
    const char* method;
    const char* expected;
  };
  // The tested method applies to b.txt alone. The entry before it is deflated in every row, so
  // a.txt must be readable whether the load succeeds or stops at the second entry. An empty
  // message stands for success.
  const SCase cases[] = {
      {"ZIP_STORED", ""},
      {"ZIP_DEFLATED", ""},
      {"ZIP_LZMA", "cannot read b.txt file from archive, compression method lzma is not supported"},
      {"ZIP_BZIP2", "cannot read b.txt file from archive, compression method bzip is not supported"},
  };
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.method);
    runPythonOn("method.zip", std::string("z = zipfile.ZipFile(sys.argv[1], 'w')\n"
                                          "z.writestr('a.txt', 'first', zipfile.ZIP_DEFLATED)\n"
                                          "z.writestr('b.txt', 'second' * 10, zipfile.") +
                                  c.method + ")\nz.close()\n");
    CZipFileSystem zip;
    EErrorCode status;
    zip.openArchive(tpath("method.zip"), true, status);
    EXPECT_EQ(status.m_message, c.expected);
    EXPECT_EQ(readAll(zip, "a.txt"), "first");
    zip.destroy(status);
  }
}

TEST_F(ZipFileSystemTest, ReadAttachReplacesTheTreeWhichOutlivesTheAttachment) {
  REQUIRE_PYTHON_ZIPFILE();
  writeWithPython("a.zip", "z.writestr('a.txt', 'A')");
  writeWithPython("b.zip", "z.writestr('b.txt', 'B')");
  CZipFileSystem zip;
  // Loading copies the files into a tree held by the object. Releasing the archive leaves that
  // tree alone, while the next attach for reading starts a new one, so a.txt is gone once b.zip is
  // loaded.
  loadArchive(zip, "a.zip");
  EErrorCode status;
  zip.destroy(status);
  ASSERT_TRUE(status.isSuccess());
  EXPECT_EQ(readAll(zip, "a.txt"), "A") << "the tree answers after the archive was released";
  loadArchive(zip, "b.zip");
  EXPECT_EQ(statOf(zip, "a.txt").type, node_node);
  EXPECT_EQ(readAll(zip, "b.txt"), "B");
  // The location follows the archive attached last.
  EXPECT_EQ(zip.location(), tpath("b.zip"));
}

// ---- the rest of the storage interface -------------------------------------------------------------

TEST_F(ZipFileSystemTest, OtherOperationsAnswerWithoutTouchingTheArchive) {
  CZipFileSystem zip;
  zip.setup(CStorageLocation("loc"), "user", "secret");
  // Both numbers are compared exactly, so adding or removing a capability must be matched by a
  // change here.
  EXPECT_EQ(zip.capabilities(), 0x100605u);
  EXPECT_EQ(zip.type(), 1);

  EErrorCode status;
  // These are the output arguments of the calls below, captured by reference. The text and the
  // number get recognizable values, so that it can be seen later whether a call wrote to them.
  bool flag = false;
  TString text = "untouched";
  int32_t number = 7;
  list<TString> names;
  list<int32_t> devices;
  map<TString, TString> attributes;
  struct {
    const char* what;
    std::function<void(EErrorCode&)> call;
    const char* message;
  } refused[] = {
      {"destroyThread", [&](EErrorCode& s) { zip.destroyThread(s); }, "destroyThread does not support CZipFileSystem"},
      {"closeHandles", [&](EErrorCode& s) { zip.closeHandles(-1, s); }, "closeHandles does not support CZipFileSystem"},
      {"seekFile", [&](EErrorCode& s) { zip.seekFile(0, 0, s); }, "operation is not supported"},
      {"copyFile", [&](EErrorCode& s) { zip.copyFile(0, 1, 10, flag, s); }, "operation is not supported"},
      {"deleteFile", [&](EErrorCode& s) { zip.deleteFile("a", false, s); }, "operation is not supported"},
      {"deleteNode", [&](EErrorCode& s) { zip.deleteNode("a", false, s); }, "operation is not supported"},
      {"renameNode", [&](EErrorCode& s) { zip.renameNode("a", "b", s); }, "operation is not supported"},
      {"getMountPoints", [&](EErrorCode& s) { zip.getMountPoints("/", names, devices, s); },
       "operation is not supported"},
      {"statMountPoint", [&](EErrorCode& s) { zip.statMountPoint("/", attributes, s); }, "operation is not supported"},
      {"truncateFile", [&](EErrorCode& s) { zip.truncateFile("a", 0, s); }, "operation is not supported"},
      {"tmpFolder", [&](EErrorCode& s) { zip.tmpFolder("/tmp/XXXX", text, s); }, "operation is not supported"},
      {"ready", [&](EErrorCode& s) { zip.ready("/", flag, s); }, "operation is not supported"},
      {"copyNode", [&](EErrorCode& s) { zip.copyNode("a", "b", s); }, "copy file is not supported"},
      {"makeBootable", [&](EErrorCode& s) { zip.makeBootable("a", "b", s); },
       "cannot make volume bootable, operation is not supported"},
  };
  for (auto& c : refused) {
    status.clear();
    // The network flag is raised beforehand to show that a refusal clears it; left standing, it
    // would make an unsupported operation look like trouble with a connection.
    status.m_bNetwork = true;
    c.call(status);
    EXPECT_EQ(status.m_message, c.message) << c.what;
    EXPECT_EQ(status.m_level, EErrorCode::levelFailure) << c.what;
    EXPECT_FALSE(status.m_bNetwork) << c.what;
  }
  // The two flags go opposite ways: copyFile raises its finished flag, so a caller looping until
  // it is set stops even though the copy was refused, and ready clears its answer. Each starts
  // with the other value to make the change visible.
  flag = false;
  zip.copyFile(0, 1, 10, flag, status);
  EXPECT_TRUE(flag) << "copyFile reports finished before refusing";
  flag = true;
  zip.ready("/", flag, status);
  EXPECT_FALSE(flag);

  // Accepted without effect.
  SAttributes attrs;
  attrs.attributes["attr_mode"] = "420";
  // The status still holds the refusal from ready, so success here also shows that it is reset.
  // The attributes given must come back as they were, with nothing added or removed.
  zip.getAttr("a", attrs, status);
  EXPECT_TRUE(status.isSuccess());
  EXPECT_EQ(attrs.attributes.count(), 1u);
  EXPECT_EQ(attrs.attributes.valueForKey("attr_mode"), "420");
  zip.setAttr("a", attrs, status);
  EXPECT_TRUE(status.isSuccess());
  zip.createLink("a", "b", 0, status);
  EXPECT_TRUE(status.isSuccess());
  // Success does not mean an answer was given: the target text and the number keep the values they
  // had before the call.
  zip.statLinkTarget("a", text, number, status);
  EXPECT_TRUE(status.isSuccess());
  EXPECT_EQ(text, "untouched");
  EXPECT_EQ(number, 7);
  zip.destroy(status);
  EXPECT_TRUE(status.isSuccess()) << "nothing attached";

  // The clone takes over the location, user and password but starts without an archive, so it can
  // be attached on its own. It belongs to the caller, who deletes it. The cast is needed because
  // the pointer has the base type, while openArchive is called on the ZIP class.
  CBaseFileSystem* copy = zip.clone();
  EXPECT_EQ(copy->location(), "loc");
  EXPECT_EQ(copy->user(), "user");
  EXPECT_EQ(copy->password(), "secret");
  static_cast<CZipFileSystem*>(copy)->openArchive(tpath("clone.zip"), false, status);
  EXPECT_TRUE(status.isSuccess()) << "the copy has no archive attached";
  copy->destroy(status);
  delete copy;

  map<TString, TString> times;
  times["attr_mtime"] = "1";
  // The value exceeds 32 bits, whose signed limit is 2147483647, and must be stored in full. The
  // old "1" is replaced under the same key, so the count stays at one.
  setMtimeAttribute(times, 1600000000123LL);
  EXPECT_EQ(times.valueForKey("attr_mtime"), "1600000000123");
  EXPECT_EQ(times.count(), 1u);
}

}  // namespace
