// Worker threads that ready a cloud storage ahead (as the engine's workers do when they start): each
// thread's later requests go over the connection it made then, with the token it got then, on every
// cloud kind that has a stand-in (Swift's real server runs the conformance case of it).
#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "storage/cloud/dropbox/CDropboxFileSystem.h"
#include "storage/cloud/google/CGoogleCloudFileSystem.h"
#include "storage/cloud/google/CGoogleDriveV2FileSystem.h"
#include "tests/storage/cloud/DropboxStandIn.h"
#include "tests/storage/cloud/GoogleStandIn.h"
#include "tests/support/RecordedSleeps.h"
#include "tests/support/StorageCopy.h"

namespace {

struct SPrepareCase {
  const char* name;
  // The stand-in, ready for a storage; null (with the reason) when it cannot run.
  std::function<testsupport::CCloudStandIn*(std::string& reason)> standIn;
  // A storage of the kind set up on the stand-in, its root made; `root` gets the root's URL.
  std::function<std::unique_ptr<CBaseFileSystem>(testsupport::CCloudStandIn&, TString& root, EErrorCode&)> make;
  const char* signIn;  // the path of the sign-in's request
};

std::unique_ptr<CBaseFileSystem> made(CBaseFileSystem* fs, const TString& at, const TString& user,
                                      const TString& password, const std::vector<TString>& folders,
                                      EErrorCode& status) {
  std::unique_ptr<CBaseFileSystem> owned(fs);
  owned->setup(CStorageLocation(at), user, password);
  bool existed = false;
  for (const TString& folder : folders)
    if (status.isSuccess()) owned->createFolder(folder, existed, status);
  return owned;
}

testsupport::CCloudStandIn* google(std::string& reason) {
  testsupport::CCloudStandIn* standIn = cloudtest::googleStandIn(reason);
  if (standIn && !standIn->setState(R"({"revoked": [], "refresh": ["rt1"]})")) return nullptr;
  return standIn;
}

const SPrepareCase kCases[] = {
    {"GoogleDrive", google,
     [](testsupport::CCloudStandIn& standIn, TString& root, EErrorCode& status) {
       root = TString(("gdr://" + standIn.hostPort() + "/Prepared").c_str());
       return made(new CGoogleDriveV2FileSystem(), root, "user@example.org", "rt1", {root}, status);
     },
     "/oauth2/v3/token"},
    {"GoogleCloud", google,
     [](testsupport::CCloudStandIn& standIn, TString& root, EErrorCode& status) {
       const TString bucket(("gcl://" + standIn.hostPort() + "/prepared").c_str());
       root = bucket + "/Backups";
       return made(new CGoogleCloudFileSystem(), root, "project1", "rt1", {bucket, root}, status);
     },
     "/oauth2/v3/token"},
    {"Dropbox",
     [](std::string& reason) {
       testsupport::CCloudStandIn* standIn = cloudtest::dropboxStandIn(reason);
       if (standIn && !standIn->setState(R"({"tokens": ["tok1"]})")) return (testsupport::CCloudStandIn*)nullptr;
       return standIn;
     },
     [](testsupport::CCloudStandIn& standIn, TString& root, EErrorCode& status) {
       root = TString(("drp://" + standIn.hostPort() + "/Prepared").c_str());
       return made(new CDropboxFileSystem(), root, "user@example.org", "tok1", {root}, status);
     },
     "/1/account/info"},
};

class CloudPrepareThread : public ::testing::TestWithParam<SPrepareCase> {
 protected:
  testsupport::CRecordedSleeps m_sleeps;
};

// Three workers prepare at once; then each writes a file of its own (on Dropbox over the content host)
// and looks it up. Every request after the preparation comes over a connection the stand-in accepted
// before the preparation ended, and none of them signs in.
TEST_P(CloudPrepareThread, LaterRequestsUseTheConnectionsMadeAhead) {
  const SPrepareCase& kind = GetParam();
  std::string reason;
  testsupport::CCloudStandIn* standIn = kind.standIn(reason);
  if (!standIn) GTEST_SKIP() << "the stand-in cannot run here: " << reason;
  TString root;
  EErrorCode status;
  std::unique_ptr<CBaseFileSystem> fs = kind.make(*standIn, root, status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  standIn->log(true);

  const int kThreads = 3;
  std::vector<std::promise<void>> prepared(kThreads);
  std::promise<void> go;
  std::shared_future<void> started = go.get_future().share();
  std::vector<std::string> failures(kThreads);
  std::vector<std::thread> workers;
  for (int t = 0; t < kThreads; ++t) {
    workers.emplace_back([&, t] {
      EErrorCode s;
      fs->prepareThread(s);
      prepared[t].set_value();
      started.wait();
      if (s.isFailure()) {
        failures[t] = std::string("prepare: ") + s.m_message.c_str();
        return;
      }
      fs->prepareThread(s);  // ready already: nothing sent
      const TString path = root + TString("/worker%d", t);
      const TString content("prepared %d", t);
      if (s.isSuccess()) testsupport::writeWholeFile(*fs, path, content, 1600000000, s);
      SNode node;
      bool exists = false;
      if (s.isSuccess()) fs->statNode(path, node, exists, s);
      if (s.isFailure()) failures[t] = s.m_message.c_str();
      else if (!exists || node.size != content.length()) failures[t] = "not stored";
      EErrorCode ending;
      fs->destroyThread(ending);
    });
  }
  for (auto& ready : prepared) ready.get_future().wait();
  const std::vector<testsupport::SStandInRequest> ahead = standIn->log(true);
  // A connection of its own, accepted after every prepared one: its number is the bound.
  std::string answer;
  standIn->request("GET", "/prepared-marker", "", answer);
  go.set_value();
  for (auto& worker : workers) worker.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], "") << "worker " << t;

  const std::vector<testsupport::SStandInRequest> later = standIn->log();
  ASSERT_FALSE(later.empty());
  ASSERT_EQ(later.front().path, "/prepared-marker");
  const int bound = later.front().connection;
  for (const auto& request : ahead) EXPECT_NE(request.path, "/prepared-marker");
  for (size_t i = 1; i < later.size(); ++i) {
    EXPECT_LT(later[i].connection, bound) << later[i].line;
    EXPECT_NE(later[i].path, kind.signIn);
  }
  EXPECT_GE(later.size(), 1u + kThreads);  // the marker and the uploads at least
  fs->destroy(status);
}

INSTANTIATE_TEST_SUITE_P(Kinds, CloudPrepareThread, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<SPrepareCase>& info) { return info.param.name; });

}  // namespace

namespace {

// A preparation the service refuses fails with the sign-in's reason and keeps nothing: once the
// credential is good again, the thread's first operation signs in and connects as usual.
TEST(CloudPrepareThreadRefused, FailsWithTheSignInsReasonAndKeepsNothing) {
  testsupport::CRecordedSleeps sleeps;
  std::string reason;
  testsupport::CCloudStandIn* standIn = google(reason);
  if (!standIn) GTEST_SKIP() << "the stand-in cannot run here: " << reason;
  const TString root(("gdr://" + standIn->hostPort() + "/Refused").c_str());
  CGoogleDriveV2FileSystem fs;
  fs.setup(CStorageLocation(root), "user@example.org", "rt1");
  ASSERT_TRUE(standIn->setState(R"({"revoked": ["rt1"]})"));
  EErrorCode status;
  fs.prepareThread(status);
  EXPECT_TRUE(status.isFailure());
  EXPECT_NE(std::string(status.m_message.c_str()).find("cannot authorize google drive, status"), std::string::npos)
      << status.m_message.c_str();

  ASSERT_TRUE(standIn->setState(R"({"revoked": [], "refresh": ["rt1"]})"));
  bool existed = false;
  fs.createFolder(root, existed, status);
  EXPECT_TRUE(status.isSuccess()) << status.m_message.c_str();
  fs.prepareThread(status);
  EXPECT_TRUE(status.isSuccess()) << status.m_message.c_str();
  fs.destroy(status);
}

}  // namespace
