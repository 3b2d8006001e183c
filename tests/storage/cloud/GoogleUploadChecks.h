// Checks of the chunked uploads that Google Drive and Google Cloud Storage share (googlerequests.h),
// run by each back-end's tests against the google stand-in.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "filesystem/CBaseFileSystem.h"
#include "tests/support/CloudStandIn.h"
#include "tests/support/KillHarness.h"
#include "tests/support/PatternBytes.h"
#include "tests/support/StorageCopy.h"

namespace cloudtest {

// A 5 MiB file written in chunks is cut half-stored, cut after a whole chunk was stored, and answered
// 401 at its third chunk: each time it reads back whole, the resume question was asked, and nothing
// was sent twice beyond the one chunk the service did not keep. `write` and `read` take a name in the
// test's folder.
inline void expectChunkedUploadsResume(testsupport::CCloudStandIn& standIn,
                                       const std::function<void(const std::string&, const std::string&)>& write,
                                       const std::function<std::string(const std::string&)>& read) {
  const std::string content = testsupport::patternBytes(5 * 1024 * 1024 + 100);
  struct SCase {
    const char* file;
    const char* faults;
  } cases[] = {
      {"resumed-half", R"([{"method":"PUT","path":"/upload/","skip":1,"action":"store-half"}])"},
      {"resumed-whole", R"([{"method":"PUT","path":"/upload/","skip":2,"action":"close-after"}])"},
      {"resumed-token", R"([{"method":"PUT","path":"/upload/","skip":2,"code":401,"body":{"error":{"errors":[]}}}])"},
  };
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.file);
    standIn.log(true);
    ASSERT_TRUE(standIn.script(c.faults));
    write(c.file, content);
    EXPECT_TRUE(read(c.file) == content);
    int64_t sent = 0;
    int queries = 0;
    for (const auto& request : standIn.log()) {
      if (request.method != "PUT") continue;
      if (request.header("Content-Range") == "bytes */*") {
        ++queries;
      } else {
        sent += static_cast<int64_t>(request.bodyLength);
      }
    }
    EXPECT_GE(queries, 1);
    // The cut chunk counts once as sent and its stored half once more at most.
    EXPECT_LE(sent, static_cast<int64_t>(content.size()) + (1 << 20));
  }
}

// A 5 MiB upload in 1 MiB writes, killed before and after each of its calls, into a folder of its own
// below `base`: the file is afterwards absent or whole, and the next upload completes and reads back.
// `makeStorage` gives a new storage object on `base`.
inline void expectKilledUploadsLeaveNothingOrTheWhole(const std::string& base,
                                                      const std::function<std::unique_ptr<CBaseFileSystem>()>& makeStorage) {
  auto where = [base](const std::string& root) { return base + "/kill-" + root.substr(root.rfind('/') + 1); };
  const std::string content = testsupport::patternBytes(5 * 1048576, 13);
  auto upload = [where, content](CBaseFileSystem* storage, const std::string& root, EErrorCode& status) {
    int32_t handle = 0;
    storage->openFile((where(root) + "/five").c_str(), false, true, false, false, -1, handle, status);
    for (size_t at = 0; at < content.size() && status.isSuccess(); at += 1048576)
      storage->writeFile(handle, TString::fromBytes(content.data() + at, 1048576), status);
    if (status.isFailure()) return;
    storage->closeFile(handle, true, status);
  };
  testsupport::SKillScenario scenario;
  scenario.makeStorage = [makeStorage](const std::string&) { return makeStorage(); };
  scenario.treeOf = where;
  scenario.prepare = [where](CBaseFileSystem* storage, const std::string& root) {
    EErrorCode status;
    bool existed = false;
    storage->createFolder(where(root).c_str(), existed, status);
    return status.isSuccess();
  };
  scenario.work = [upload](CBaseFileSystem* storage, const std::string& root) {
    EErrorCode status;
    upload(storage, root, status);
    return status.isSuccess();
  };
  scenario.recover = [](CBaseFileSystem*, const std::string&, std::string&) { return true; };
  scenario.afterwards = [upload, where, content](CBaseFileSystem* storage, const std::string& root,
                                                 std::string& error) {
    EErrorCode status;
    upload(storage, root, status);
    TString back;
    if (status.isSuccess()) testsupport::readWholeFile(*storage, (where(root) + "/five").c_str(), back, status);
    if (status.isFailure()) {
      error = status.m_message.c_str();
      return false;
    }
    const bool same = std::string(back.data(), static_cast<size_t>(back.length())) == content;
    if (!same) error = "the next upload reads back " + std::to_string(back.length()) + " other bytes";
    return same;
  };
  int calls = 0;
  const std::vector<testsupport::SKillOutcome> outcomes = testsupport::runKillMatrix(scenario, calls);
  ASSERT_FALSE(outcomes.empty());
  EXPECT_GT(calls, 0);
  for (const auto& outcome : outcomes)
    EXPECT_TRUE(outcome.problem.empty() && (outcome.equalsBefore || outcome.equalsAfter))
        << "call " << outcome.call << (outcome.after ? " after" : " before") << ": " << outcome.problem;
}

}  // namespace cloudtest
