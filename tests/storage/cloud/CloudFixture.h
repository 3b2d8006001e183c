// The fixture of the cloud base's tests: a test back-end on its own store and loopback peer, with a
// recording feedback and recorded sleeps (retry waits are written down, never slept).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "foundation/COperationFeedback.h"
#include "tests/storage/cloud/CTestCloudFileSystem.h"
#include "tests/support/RecordedSleeps.h"
#include "tests/support/RecordingFeedback.h"

#define ASSERT_OK(status) ASSERT_TRUE((status).isSuccess()) << (status).m_message.c_str()
#define EXPECT_OK(status) EXPECT_TRUE((status).isSuccess()) << (status).m_message.c_str()

class CloudFixture : public ::testing::Test {
 protected:
  void SetUp() override { start(); }
  void TearDown() override { stop(); }

  // A back-end with these upload sizes, over TLS or plain connections, on the fixture's store.
  void start(bool tls = false, int32_t chunk = 0x100000, int32_t threshold = 0x100000) {
    stop();
    m_feedback.clear();
    m_peer = std::make_unique<cloudtest::CTestCloudPeer>(m_store, tls);
    m_fs = std::make_unique<cloudtest::CTestCloudFileSystem>(m_store, chunk, threshold);
    m_fs->m_btls = tls;
    m_root = TString("gdr://127.0.0.1:%d", m_peer->port());
    m_fs->setup(CStorageLocation(m_root), "user", "secret");
    m_fs->setFeedback(&m_feedback);
  }
  void stop() {
    if (m_fs) {
      EErrorCode ignored;
      m_fs->destroy(ignored);
    }
    m_fs.reset();
    m_peer.reset();
  }

  cloudtest::CTestCloudFileSystem& fs() { return *m_fs; }
  TString at(const char* path) const { return m_root + path; }
  int listings() { return m_fs->calls("fillCacheFolder"); }

  // Stored directly, as another client of the service would.
  void storeFolder(const char* path) { m_store.put(path, node_folder, ""); }
  void storeFile(const char* path, const std::string& content = "x") { m_store.put(path, node_file, content); }

  // How many recorded messages contain `text`.
  int told(const std::string& text) {
    int n = 0;
    for (const std::string& line : m_feedback.texts())
      if (line.find(text) != std::string::npos) ++n;
    return n;
  }
  std::vector<std::string> retryTexts() {
    std::vector<std::string> found;
    for (const std::string& line : m_feedback.texts())
      if (line.rfind("Connection closed due to network problem", 0) == 0) found.push_back(line);
    return found;
  }

  static cloudtest::SFault networkFault(const char* message = "connection reset") {
    cloudtest::SFault fault;
    fault.message = message;
    return fault;
  }
  static cloudtest::SFault plainFault(const char* message) {
    cloudtest::SFault fault;
    fault.network = false;
    fault.message = message;
    return fault;
  }
  static cloudtest::SFault kindFault(cloudtest::EFaultKind kind, int64_t cut = 0) {
    cloudtest::SFault fault;
    fault.kind = kind;
    fault.cut = cut;
    return fault;
  }

  testsupport::CRecordedSleeps m_sleeps;
  testsupport::CRecordingFeedback m_feedback;
  cloudtest::CTestCloudStore m_store;
  std::unique_ptr<cloudtest::CTestCloudPeer> m_peer;
  std::unique_ptr<cloudtest::CTestCloudFileSystem> m_fs;
  TString m_root;
};
