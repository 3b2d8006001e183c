// What the tests of the file browser's worker, model and commands share: an interface application on
// the test's thread (the real run loop, so hand-backs of the GUI worker arrive as in the program), a
// recording owner view that behaves as an outline does (it makes items for the rows it is told to
// show and asks for the children of rows it expands), and a model with its worker.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/shell/CDPFileSystem.h"
#include "app/shell/CGuiCommand.h"
#include "app/shell/CGuiWorker.h"
#include "app/shell/IAppHandBacks.h"
#include "app/shell/IOwnerView.h"
#include "app/ui/Application.h"
#include "foundation/CAutoRefPtr.h"
#include "platform/clock.h"

namespace shelltest {

inline std::string text(const TString& value) { return std::string(value.c_str(), static_cast<size_t>(value.length())); }

// Turns the application's loop until `done` answers true or `seconds` of real time passed; answers
// `done` at the end.
inline bool runUntil(ui::Application& app, const std::function<bool()>& done, double seconds = 60) {
  const int64_t deadline = platform::monotonicNanoseconds() / 1000000 + static_cast<int64_t>(seconds * 1000);
  while (!done()) {
    if (platform::monotonicNanoseconds() / 1000000 > deadline) return done();
    app.runLoop().runOnce(ui::kDefaultRunLoopMode, 0.05, nullptr);
  }
  return true;
}

class CRecordingOwner : public IOwnerView {
 public:
  struct SItem : IDPFileSystemItem {
    explicit SItem(CDPFileSystemNode* node) : m_node(node) {}
    CDPFileSystemNode* m_node;
  };

  void deleteDPFilesystemNodes(const TDPFileSystemNodeArray& nodes) override {
    for (CDPFileSystemNode& node : *nodes) detach(node, "deleted:");
    ++m_deletedArrays;
  }
  void moveDPFileSystemNode(const TDPFileSystemItem& item, CDPFileSystemNode* node) override {
    if (!item) return;
    static_cast<SItem*>(item.get())->m_node = node;
    m_events.push_back("move:" + text(node->m_name));
  }
  void updateTreeNode(CDPFileSystemNode* node, bool reloadChilds) override {
    m_events.push_back("update:" + (node ? text(node->path()) : std::string("top")));
    if (reloadChilds) showRows(node);
  }
  void expandTreeNode(CDPFileSystemNode* node) override {
    m_events.push_back("expand:" + text(node->m_name));
    showRows(node);
  }
  void selectTreeNode(CDPFileSystemNode* node) override { m_events.push_back("select:" + text(node->path())); }
  void cannotSelect(const TString& title) override { m_events.push_back("cannotSelect:" + text(title)); }
  void selectPath(const TString& path) override { m_events.push_back("selectPath:" + text(path)); }
  void commandReady(IAsyncGuiCommand* command) override {
    ++m_readyCount;
    if (m_worker) m_worker->commandReady(command);
  }
  void folderInfo(const TString& message, bool ok) override {
    m_folderInfo.push_back(text(message) + (ok ? " [ok]" : " [not ok]"));
  }
  void showProgress() override { ++m_showProgressCount; }
  void updateInterface(const TString& reason) override { m_events.push_back("updateInterface:" + text(reason)); }

  // The events of one kind ("select:" ...), without the prefix.
  std::vector<std::string> eventsOf(const std::string& prefix) const {
    std::vector<std::string> found;
    for (const std::string& event : m_events)
      if (event.compare(0, prefix.size(), prefix) == 0) found.push_back(event.substr(prefix.size()));
    return found;
  }

  CDPFileSystem* m_model = nullptr;
  CGuiWorker* m_worker = nullptr;
  std::vector<std::string> m_events;
  std::vector<std::string> m_folderInfo;
  int m_deletedArrays = 0;
  int m_readyCount = 0;
  int m_showProgressCount = 0;

 private:
  // As an outline does: the rows under the node get items when they are shown.
  void showRows(CDPFileSystemNode* node) {
    for (CDPFileSystemNode* row : m_model->children(node))
      if (!row->m_item) row->m_item = std::make_shared<SItem>(row);
  }
  // Detaches the items of the node and of every node below it.
  void detach(CDPFileSystemNode& node, const char* prefix) {
    if (node.m_item) {
      m_events.push_back(prefix + text(node.m_message ? node.m_title : node.m_name));
      node.m_item.reset();
    }
    if (node.m_children)
      for (CDPFileSystemNode& child : *node.m_children) detach(child, prefix);
  }
};

// The hand-backs of the application, recorded; openPath (unless m_recordOpens) and selectInFileViewer
// run the real ones.
// The sheets the engine waits on answer as scripted: a password request with m_passwordAnswer
// (none: Cancel), an access request with m_accessAnswer (none: declined). The tray hand-backs re-arm
// the tray feedback as the default does.
class CRecordingHandBacks : public IAppHandBacks {
 public:
  struct SAccessAnswer {
    std::string user, password;
  };
  void showAlert(const TString& caption, const TString& text) override {
    m_alerts.push_back(shelltest::text(caption) + ": " + shelltest::text(text));
  }
  // With m_recordOpens the path is recorded ("openPath:<path>") instead of opened.
  void openPath(const TString& path) override {
    if (!m_recordOpens) return IAppHandBacks::openPath(path);
    m_calls.push_back("openPath:" + shelltest::text(path));
  }
  void runNext() override { m_calls.push_back("runNext"); }
  void updateTrayInterface(const TString& text) override {
    m_calls.push_back("updateTrayInterface:" + shelltest::text(text));
    IAppHandBacks::updateTrayInterface(text);
  }
  void updateTrayProgress() override {
    m_calls.push_back("updateTrayProgress");
    IAppHandBacks::updateTrayProgress();
  }
  void requestPassword(PasswordRequest& request) override {
    m_calls.push_back("requestPassword:" + shelltest::text(request.m_backupStorage));
    if (!m_passwordAnswer) return;
    request.m_password = TString(m_passwordAnswer->c_str());
    request.m_ok = true;
  }
  void askAccess(AskAccessParam& param) override {
    m_calls.push_back("askAccess:" + shelltest::text(param.m_path) + ":" + shelltest::text(param.m_text));
    *param.m_result = m_accessAnswer != nullptr;
    if (!m_accessAnswer) return;
    *param.m_puserName = TString(m_accessAnswer->user.c_str());
    *param.m_puserPassword = TString(m_accessAnswer->password.c_str());
  }
  void updateAccessParam(const UpdateAccessParam& param) override {
    m_calls.push_back("updateAccessParam:" + shelltest::text(param.m_path) + ":" + shelltest::text(param.m_userName));
  }
  void updateRunningBackup(UpdateRunningBackupParam& param) override {
    m_calls.push_back(param.m_pbackup ? "updateRunningBackup:job" : "updateRunningBackup:null");
  }
  std::vector<std::string> m_alerts;
  // Every feedback hand-back in order (passwords are not recorded).
  std::vector<std::string> m_calls;
  const std::string* m_passwordAnswer = nullptr;
  const SAccessAnswer* m_accessAnswer = nullptr;
  bool m_recordOpens = false;
};

// A model on a file system, its worker and recording owner, in an application on this thread.
struct SModelFixture {
  explicit SModelFixture(CBaseFileSystem* fileSystem = nullptr) {
    m_command.owner = &m_owner;
    m_command.app = &m_handBacks;
    m_owner.m_model = &m_model;
    m_owner.m_worker = &m_worker;
    m_model.m_worker = &m_worker;
    m_model.m_command = &m_command;
    if (fileSystem) m_model.m_fileSystem = CAutoRefPtr<CBaseFileSystem>(fileSystem);
    m_worker.start();
  }
  // Waits until every listing posted has been installed (or dropped).
  bool settle(double seconds = 60) {
    return runUntil(m_app, [this] { return m_model.m_pendingListings == 0 && m_worker.pendingCount() == 0 && m_worker.runningCount() == 0; },
                    seconds);
  }
  // The titles of the rows under the node (null: the top level).
  std::vector<std::string> titles(CDPFileSystemNode* node) {
    std::vector<std::string> found;
    for (CDPFileSystemNode* row : m_model.children(node)) found.push_back(text(row->m_title));
    return found;
  }
  // Lists the top level and answers its first row.
  CDPFileSystemNode* listTop() {
    m_model.children(nullptr);
    EXPECT_TRUE(settle());
    return m_model.m_rootView.empty() ? nullptr : m_model.m_rootView.front();
  }
  // Lists the node's folder and answers its rows.
  std::vector<std::string> list(CDPFileSystemNode* node) {
    m_model.children(node);
    EXPECT_TRUE(settle());
    return titles(node);
  }

  ui::Application m_app;
  CGuiCommand m_command;
  CRecordingOwner m_owner;
  CRecordingHandBacks m_handBacks;
  CGuiWorker m_worker{&m_command};
  CDPFileSystem m_model;
};

}  // namespace shelltest
