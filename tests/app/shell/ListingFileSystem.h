// A fault file system for the file browser's tests that writes down how many names each listing call
// gave, and can hold a listing until the test lets it go: at the opening of one folder, or before a
// given listing call (the calls counted from when the hold was armed), so that the batches read before
// it are on their way to the model while the rest of the folder waits.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/CTyEvent.h"
#include "tests/app/shell/ShellTestSupport.h"
#include "tests/support/CFaultFileSystem.h"

namespace shelltest {

class CListingFileSystem : public testsupport::CFaultFileSystem {
 public:
  using CFaultFileSystem::CFaultFileSystem;
  void listFolder(const int32_t& handle, int32_t requestSize, list<TString>& names, bool& finished,
                  EErrorCode& status) override {
    if (m_holdBeforeCall.load() >= 0 && m_calls.fetch_add(1) == m_holdBeforeCall.load()) {
      m_entered.set();
      m_release.wait(60);
    }
    CFaultFileSystem::listFolder(handle, requestSize, names, finished, status);
    std::lock_guard<std::mutex> guard(m_batchLock);
    if (status.isSuccess() && names.count() > 0) m_batches.push_back(names.count());
  }
  void openFolder(const TString& path, int32_t& handle, EErrorCode& status) override {
    if (!m_heldPath.empty() && text(path) == m_heldPath) {
      m_entered.set();
      m_release.wait(60);
    }
    CFaultFileSystem::openFolder(path, handle, status);
  }
  std::vector<uint64_t> batches() {
    std::lock_guard<std::mutex> guard(m_batchLock);
    return m_batches;
  }
  // Holds the listing call `index` (0: the next one) until m_release is set.
  void holdBeforeCall(int index) {
    m_calls = 0;
    m_holdBeforeCall = index;
  }
  std::string m_heldPath;  // set before the listing is posted
  CTyEvent m_entered, m_release;

 private:
  std::atomic<int> m_holdBeforeCall{-1};
  std::atomic<int> m_calls{0};
  std::mutex m_batchLock;
  std::vector<uint64_t> m_batches;
};

}  // namespace shelltest
