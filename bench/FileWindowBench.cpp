// A folder of 100,000 files opened in a file tree window, as the window page sees it: the time from the
// expand of the folder until the page's model carries its first rows (`first_rows_ms`, headless: the
// window page's snapshot holds a row of the folder's files; the folder arrives in batches, so the
// first rows drawn are the first names, in sorted order, of the entries read so far), the bytes the page's stream sends per scroll
// step of one page of rows (`bytes_per_scroll`, the window's changed views only) against the whole
// model sent again (`ref_bytes_per_scroll`; `step_ms` and `ref_step_ms` the time to make each), and
// the most memory opening the folder held (`peak_MiB`). In Chromium (`BM_OpenFolderInChromium`, skipped
// where playwright-core or Chromium is missing): the time from a person's click on the folder's
// triangle in the window page until the page has drawn its first rows (`page_first_rows_ms`, measured
// in the page: from the click to the frame after the first row of the folder's files is in the page). MBps counts the folder's entries as bytes
// over the time until the whole folder is in the window; the reference reads the same folder with
// readdir and lstat.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/shell/CDPFileSystem.h"
#include "app/shell/CGuiCommand.h"
#include "app/shell/CGuiWorker.h"
#include "app/shell/IOwnerView.h"
#include "app/ui/Application.h"
#include "app/ui/WebFrontEnd.h"
#include "app/ui/TableView.h"
#include "app/ui/Window.h"
#include "app/ui/snapshot.h"
#include "bench/BenchSupport.h"
#include "catalogue/catalogue.h"
#include "filesystem/CUnixFileSystem.h"
#include "tests/support/HeadlessChromium.h"

namespace {

constexpr int kEntries = 100000;
constexpr int32_t kVisibleRows = 40;
constexpr int kScrollSteps = 200;

const std::string& folder() {
  static std::string path = [] {
    const char* base = getenv("TESSALY_BENCH_FOLDER");
    std::string pattern = std::string(base ? base : "/var/tmp") + "/tessaly-window-bench-XXXXXX";
    if (!mkdtemp(pattern.data())) abort();
    static std::string removeAtExit = pattern;
    atexit([] { std::string command = "rm -rf '" + removeAtExit + "'"; (void)system(command.c_str()); });
    if (mkdir((pattern + "/big").c_str(), 0755) != 0) abort();
    for (int i = 0; i < kEntries; ++i) {
      char name[64];
      snprintf(name, sizeof name, "/big/Document %06d.txt", i);
      int fd = open((pattern + name).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
      if (fd < 0) abort();
      close(fd);
    }
    return pattern;
  }();
  return path;
}

// A file tree window: an outline served by the browser model over the bench folder, one item per
// node, as the windows' owners serve theirs.
class CTreeWindow : public IOwnerView, public ui::IOutlineViewDataSource {
 public:
  CTreeWindow() {
    m_command.owner = this;
    m_model.m_fileSystem = CAutoRefPtr<CBaseFileSystem>(new CUnixFileSystem);
    m_model.m_rootPath = TString(folder().c_str());
    m_model.m_rootTitle = TString("bench");
    m_model.m_worker = &m_worker;
    m_model.m_command = &m_command;
    m_worker.start();
    m_window->setTitle("File tree");
    m_window->setFrame(ui::Rect{60, 90, 660, 760});
    m_outline->setFrame(ui::Rect{20, 20, 620, 720});
    auto column = std::make_shared<ui::TableColumn>();
    column->m_identifier = "main";
    column->m_headerTitle = "Name";
    column->m_width = 440;
    m_outline->addTableColumn(column);
    auto size = std::make_shared<ui::TableColumn>();
    size->m_identifier = "size";
    size->m_headerTitle = "Size";
    size->m_width = 150;
    m_outline->addTableColumn(size);
    m_outline->setOutlineDataSource(this);
    m_window->contentView()->addSubview(m_outline);
    m_outline->setVisibleRows(0, kVisibleRows);
    m_window->makeKeyAndOrderFront();
    m_outline->reloadData();
  }
  ~CTreeWindow() override {
    m_window->close();
    m_worker.stop();
  }

  struct SItem : IDPFileSystemItem {
    explicit SItem(CDPFileSystemNode* node) : m_node(node) {}
    CDPFileSystemNode* m_node;
  };
  static CDPFileSystemNode* nodeOf(void* item) { return item ? static_cast<SItem*>(item)->m_node : nullptr; }

  int32_t numberOfChildrenOfItem(ui::OutlineView&, void* item) override {
    if (item && !nodeOf(item)) return 0;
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

  // Turns the loop until `done`; aborts after a minute.
  void turnUntil(ui::Application& app, const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) abort();
      app.runLoop().runOnce(ui::kDefaultRunLoopMode, 0.01, nullptr);
    }
  }
  // The row of the top level's folder "big", once listed.
  int32_t bigRow() const { return listedRow(1) ? 1 : -1; }
  // Whether the row shows a listed node (no "loading..." message).
  bool listedRow(int32_t row) const {
    if (m_outline->numberOfRows() <= row) return false;
    CDPFileSystemNode* node = nodeOf(m_outline->itemAtRow(row));
    return node && !node->m_message;
  }

  std::shared_ptr<ui::Window> m_window = std::make_shared<ui::Window>();
  std::shared_ptr<ui::OutlineView> m_outline = std::make_shared<ui::OutlineView>();
  CGuiCommand m_command;
  CGuiWorker m_worker{&m_command};
  CDPFileSystem m_model;

 private:
  void detach(CDPFileSystemNodeArray& nodes) {
    for (CDPFileSystemNode& node : nodes) {
      if (node.m_item) {
        static_cast<SItem*>(node.m_item.get())->m_node = nullptr;
        m_released.push_back(std::move(node.m_item));
      }
      if (node.m_children) detach(*node.m_children);
    }
  }
  std::vector<TDPFileSystemItem> m_released;
};

void readReference() {
  const std::string big = folder() + "/big";
  DIR* dir = opendir(big.c_str());
  if (!dir) abort();
  int fd = dirfd(dir);
  int64_t count = 0;
  while (dirent* entry = readdir(dir)) {
    struct stat st;
    if (fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) ++count;
  }
  closedir(dir);
  benchmark::DoNotOptimize(count);
}

// Opens the window on the folder's parent, expands "big" and turns the loop until the page's model
// shows its first row and then until the whole folder is in the outline. Answers the milliseconds to
// the first rows.
double openBigFolder(ui::Application& app, CTreeWindow& w) {
  // The top level: the bench folder, expanded to show "big".
  w.turnUntil(app, [&] { return w.listedRow(0); });
  w.m_outline->userExpandRow(0, true);
  w.turnUntil(app, [&] { return w.bigRow() >= 0; });
  (void)ui::modelSnapshotJson(app, 0);
  uint64_t since = ui::modelVersion();
  const auto start = std::chrono::steady_clock::now();
  w.m_outline->userExpandRow(w.bigRow(), true);
  double firstRows = -1;
  w.turnUntil(app, [&] {
    if (firstRows < 0) {
      const std::string json = ui::modelSnapshotJson(app, since);
      since = ui::modelVersion();
      if (json.find("Document ") != std::string::npos)
        firstRows = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    }
    return firstRows >= 0 && w.m_outline->numberOfRows() >= kEntries + 2;
  });
  return firstRows;
}

void BM_OpenFolderInWindow(benchmark::State& state) {
  fillMessageCatalogue();
  ui::Application app;
  bench::SPairedTimes times;
  double firstRows = 0;
  int64_t peak = -1;
  for (auto _ : state) {
    double seconds = times.run(
        [&] {
          peak = bench::peakMemoryOf([&] {
            CTreeWindow w;
            firstRows += openBigFolder(app, w);
          });
        },
        readReference);
    state.SetIterationTime(seconds);
  }
  bench::reportPair(state, times, kEntries, 0);
  bench::setFigure(state, "first_rows_ms", firstRows / static_cast<double>(times.iterations));
  bench::setFigure(state, "peak_MiB", peak < 0 ? -1.0 : static_cast<double>(peak) / (1024.0 * 1024.0));
}
BENCHMARK(BM_OpenFolderInWindow)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// Scrolling the open folder page by page: what the page's stream sends per step (the window's
// changed views), against the whole model sent for every step.
void BM_ScrollFolder(benchmark::State& state) {
  fillMessageCatalogue();
  ui::Application app;
  CTreeWindow w;
  openBigFolder(app, w);
  ui::SPageCopy page;
  (void)ui::modelSnapshotJson(app, 0, page);
  uint64_t since = ui::modelVersion();
  double sent = 0, referenceSent = 0;
  int64_t steps = 0;
  bench::SPairedTimes times;
  for (auto _ : state) {
    for (int step = 1; step <= kScrollSteps; ++step) {
      w.m_outline->userScrollToRow(step * kVisibleRows);
      double seconds = times.run(
          [&] {
            const std::string json = ui::modelSnapshotJson(app, since, page);
            sent += static_cast<double>(json.size());
          },
          [&] {
            const std::string json = ui::modelSnapshotJson(app, 0);
            referenceSent += static_cast<double>(json.size());
          });
      since = ui::modelVersion();
      benchmark::DoNotOptimize(seconds);
      ++steps;
    }
    w.m_outline->userScrollToRow(0);
    since = ui::modelVersion();
  }
  bench::setFigure(state, "step_ms", times.subject * 1000.0 / static_cast<double>(times.iterations));
  bench::setFigure(state, "ref_step_ms", times.reference * 1000.0 / static_cast<double>(times.iterations));
  bench::setFigure(state, "bytes_per_scroll", sent / static_cast<double>(steps));
  bench::setFigure(state, "ref_bytes_per_scroll", referenceSent / static_cast<double>(steps));
}
BENCHMARK(BM_ScrollFolder)->Unit(benchmark::kMillisecond)->Iterations(2);

// The same folder opened by a click in Chromium: the page served by the window page's server, the
// folder's parent listed first; the script clicks the triangle of "big" and reports the time in the
// page until the first rows of the folder are drawn.
void BM_OpenFolderInChromium(benchmark::State& state) {
  const std::string reason = testsupport::playwrightUnavailableReason(TESSALY_SOURCE_DIR);
  if (!reason.empty()) {
    state.SkipWithError(reason.c_str());
    return;
  }
  fillMessageCatalogue();
  ui::Application app;
  ui::WebFrontEnd web(app);
  EErrorCode status;
  web.start(0, status);
  bench::checkStatus(status, "start the window page");
  double total = 0;
  int64_t runs = 0;
  for (auto _ : state) {
    CTreeWindow w;
    w.turnUntil(app, [&] { return w.listedRow(0); });
    w.m_outline->userExpandRow(0, true);
    w.turnUntil(app, [&] { return w.bigRow() >= 0; });
    std::string profile = folder() + "/profile-XXXXXX";
    if (!mkdtemp(profile.data())) abort();
    testsupport::SScriptRun run;
    std::thread script([&] {
      run = testsupport::runPlaywrightScript(TESSALY_SOURCE_DIR, TESSALY_SOURCE_DIR "/bench/filewindow.js", profile,
                                             {"ENTRY=" + web.entryAddress()}, 300);
      app.performOnMain([&] { app.stop(); }, false);
    });
    app.run();
    script.join();
    const size_t at = run.m_output.find("page_first_rows_ms=");
    if (run.m_status != 0 || at == std::string::npos) {
      state.SkipWithError(("the page run failed: " + run.m_output).c_str());
      break;
    }
    const double ms = atof(run.m_output.c_str() + at + strlen("page_first_rows_ms="));
    state.SetIterationTime(ms / 1000.0);
    total += ms;
    ++runs;
    // The whole folder arrives before the window goes, so no listing outlives it.
    w.turnUntil(app, [&] { return w.m_outline->numberOfRows() >= kEntries + 2; });
  }
  web.stop();
  if (runs > 0) bench::setFigure(state, "page_first_rows_ms", total / static_cast<double>(runs));
}
BENCHMARK(BM_OpenFolderInChromium)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
