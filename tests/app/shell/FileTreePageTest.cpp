// A file tree on the window page in a real browser: an outline served by the browser model over a real
// folder, expanded by clicks, its "loading..." row replaced live by the listing, only the visible rows
// sent (a scroll asks for the others), and names that look like markup or are no UTF-8 drawn as text.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/shell/CDPFileSystem.h"
#include "app/shell/CGuiCommand.h"
#include "app/shell/CGuiWorker.h"
#include "app/shell/IOwnerView.h"
#include "app/ui/Controls.h"
#include "app/ui/Layout.h"
#include "app/ui/TableView.h"
#include "app/ui/Window.h"
#include "filesystem/CLocalFileSystem.h"
#include "foundation/CTyEvent.h"
#include "tests/support/BuildPaths.h"
#include "tests/support/CForwardingFileSystem.h"
#include "tests/support/HeadlessChromium.h"
#include "tests/support/TempFolder.h"
#include "tests/support/WebFixture.h"

namespace {

// The local file system, with the listing of folders named `gatedName` held at opening until the gate
// opens: the page can then be seen while that folder's "loading..." row stands.
class CGatedFileSystem : public testsupport::CForwardingFileSystem {
 public:
  CGatedFileSystem(CBaseFileSystem* inner, std::string gatedName)
      : CForwardingFileSystem(inner), m_gatedSuffix("/" + std::move(gatedName)) {}
  void openGate() { m_gate.set(); }
  void openFolder(const TString& path, int32_t& handle, EErrorCode& status) override {
    const std::string text(path.c_str(), static_cast<size_t>(path.length()));
    if (text.size() > m_gatedSuffix.size() && text.compare(text.size() - m_gatedSuffix.size(), std::string::npos, m_gatedSuffix) == 0 &&
        m_gate.wait(60)) {
      m_gate.set();  // stays open for every later listing
    }
    CForwardingFileSystem::openFolder(path, handle, status);
  }

 private:
  const std::string m_gatedSuffix;
  CTyEvent m_gate;
};

// The owner of the test layout "filetree": it shows a browser model in the outline, one outline item
// per node, the way the windows' owners do.
class CFileTreeOwner : public ui::Object, public IOwnerView, public ui::IOutlineViewDataSource {
 public:
  static const ui::ClassInfo& staticClassInfo() {
    static const ui::ClassInfo info = ui::ClassBuilder<CFileTreeOwner>("FileTreeTestOwner", &ui::Object::staticClassInfo())
                                          .outlet("m_window", &CFileTreeOwner::m_window)
                                          .outlet("m_outline", &CFileTreeOwner::m_outline)
                                          .action("continueListing:", &CFileTreeOwner::continueListing)
                                          .build();
    return info;
  }
  const ui::ClassInfo& classInfo() const override { return staticClassInfo(); }

  CFileTreeOwner(const std::string& folder, CBaseFileSystem* local) {
    m_command.owner = this;
    m_gated = new CGatedFileSystem(local, "many");
    m_model.m_fileSystem = CAutoRefPtr<CBaseFileSystem>(m_gated);
    m_model.m_rootPath = TString(folder.c_str());
    m_model.m_rootTitle = TString("tree");
    m_model.m_worker = &m_worker;
    m_model.m_command = &m_command;
    m_worker.start();
  }
  ~CFileTreeOwner() override {
    m_gated->openGate();
    m_worker.stop();
  }

  void awakeFromNib() override {
    // As many rows as the outline's frame holds; the page is sent these and no others.
    m_outline->setVisibleRows(0, kVisibleRows);
    m_outline->reloadData();
  }
  void continueListing(ui::Object*) { m_gated->openGate(); }

  // The outline's items: one per node, pointing at the node's present address.
  struct SItem : IDPFileSystemItem {
    explicit SItem(CDPFileSystemNode* node) : m_node(node) {}
    CDPFileSystemNode* m_node;
  };
  static CDPFileSystemNode* nodeOf(void* item) { return item ? static_cast<SItem*>(item)->m_node : nullptr; }

  int32_t numberOfChildrenOfItem(ui::OutlineView&, void* item) override {
    if (item && !nodeOf(item)) return 0;  // an item whose node has left the model
    return static_cast<int32_t>(m_model.children(nodeOf(item)).size());
  }
  void* child(ui::OutlineView&, int32_t index, void* item) override {
    CDPFileSystemNode* node = m_model.children(nodeOf(item))[static_cast<size_t>(index)];
    if (!node->m_item) node->m_item = std::make_shared<SItem>(node);
    return node->m_item.get();
  }
  bool isItemExpandable(ui::OutlineView&, void* item) override {
    CDPFileSystemNode* node = nodeOf(item);
    return node && !node->m_message && (node->isFolder() || node->m_linkToFolder);
  }
  std::string objectValue(ui::OutlineView&, ui::TableColumn& column, void* item) override {
    CDPFileSystemNode* node = nodeOf(item);
    if (!node) return std::string();
    if (column.m_identifier == "size")
      return node->m_message || node->isFolder() ? std::string() : std::to_string(node->m_stat.size) + " bytes";
    return std::string(node->m_title.c_str(), static_cast<size_t>(node->m_title.length()));
  }

  void deleteDPFilesystemNodes(const TDPFileSystemNodeArray& nodes) override {
    if (nodes) detach(*nodes);
  }
  void moveDPFileSystemNode(const TDPFileSystemItem& item, CDPFileSystemNode* node) override {
    if (item) static_cast<SItem*>(item.get())->m_node = node;
  }
  void updateTreeNode(CDPFileSystemNode*, bool) override { m_outline->reloadData(); }
  void expandTreeNode(CDPFileSystemNode* node) override {
    if (node && node->m_item) m_outline->expandItem(node->m_item.get());
  }
  void commandReady(IAsyncGuiCommand* command) override { m_worker.commandReady(command); }

  static constexpr int32_t kVisibleRows = 24;
  ui::Window* m_window = nullptr;
  ui::OutlineView* m_outline = nullptr;

 private:
  // Items of nodes that leave stay alive (their node cleared) until the owner goes, so the outline's
  // rows and expanded set never hold an address that a new item could take.
  void detach(CDPFileSystemNodeArray& nodes) {
    for (CDPFileSystemNode& node : nodes) {
      if (node.m_item) {
        static_cast<SItem*>(node.m_item.get())->m_node = nullptr;
        m_released.push_back(std::move(node.m_item));
      }
      if (node.m_children) detach(*node.m_children);
    }
  }

  CGuiCommand m_command;
  CGuiWorker m_worker{&m_command};
  CDPFileSystem m_model;  // after the worker: it cancels the worker's listings as it goes
  CGatedFileSystem* m_gated = nullptr;  // held by the model
  std::vector<TDPFileSystemItem> m_released;
};

void writeFile(const std::string& path, const std::string& text) {
  std::ofstream file(path, std::ios::binary);
  file << text;
}

// The folder listed: markup-like, entity-like, multi-line and non-UTF-8 names beside a folder of 300
// files, far more than the outline shows.
void makeTree(const std::string& root) {
  for (const char* name : {"<img src=x onerror=alert(1)>", "a&amp;b", "line\nbreak", "bad\xff name"})
    writeFile(root + "/" + name, name);
  mkdir((root + "/many").c_str(), 0755);
  for (int i = 0; i < 300; ++i) {
    char name[32];
    snprintf(name, sizeof name, "/many/file-%04d", i);
    writeFile(root + name, std::string(static_cast<size_t>(i), 'x'));
  }
}

TEST(FileTreePageTest, ChromiumExpandsAFolderAndSeesItsListingReplaceTheLoadingRow) {
  std::string reason = testsupport::playwrightUnavailableReason(testsupport::sourceDir());
  if (!reason.empty()) GTEST_SKIP() << reason;
  testsupport::SWebFixture f;
  testsupport::CTempFolder folder, profile;
  const std::string root = folder.path() + "/tree";
  mkdir(root.c_str(), 0755);
  makeTree(root);
  ui::registerClass(CFileTreeOwner::staticClassInfo());
  ui::addLayoutFolder(testsupport::sourcePath("tests/app/shell/layouts"));
  CLocalFileSystem local;
  auto owner = std::make_shared<CFileTreeOwner>(root, &local);
  ASSERT_TRUE(loadNibNamed("filetree", owner.get(), nullptr));
  ASSERT_NE(owner->m_outline, nullptr);
  owner->m_window->makeKeyAndOrderFront();

  const std::string shots = testsupport::screenshotDir();
  mkdir(shots.c_str(), 0755);
  testsupport::SScriptRun run;
  f.runWhile([&] {
    run = testsupport::runPlaywrightScript(testsupport::sourceDir(),
                                           testsupport::sourcePath("tests/app/shell/filetree.js"), profile.path(),
                                           {"ENTRY=" + f.m_web.entryAddress(), "SHOTS=" + shots,
                                            "VISIBLE=" + std::to_string(CFileTreeOwner::kVisibleRows)},
                                           240);
  });
  EXPECT_EQ(run.m_status, 0) << run.m_output;
  // The model holds every row; the page was sent only the visible ones.
  EXPECT_EQ(owner->m_outline->numberOfRows(), 1 + 5 + 300);
  EXPECT_EQ(owner->m_outline->cells().size(), static_cast<size_t>(CFileTreeOwner::kVisibleRows));
  EXPECT_EQ(owner->m_outline->firstVisibleRow(), 100);
  EXPECT_EQ(owner->m_outline->selectedRow(), 2);  // the click on the replaced "loading..." row was dropped
  for (const char* shot : {"filetree-loading.png", "filetree-listed.png", "filetree-scrolled.png"}) {
    struct stat info;
    EXPECT_EQ(stat((shots + "/" + shot).c_str(), &info), 0) << shot;
  }
  f.m_web.stop();
  releaseNibsOfOwner(owner.get());
}

}  // namespace
