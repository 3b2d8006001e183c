// A run's log on the window page: a run writes 100,000 log lines, 1,000 between two of the page's
// refreshes (the file browser's 0.4 s refresh of a busy run), into the log view of a shown window. The
// subject is what the page's stream sends per refresh now that a text view sends only what was
// appended (`bytes_per_refresh`); the reference is the same refreshes sent as before, the whole text
// of the log every time (`ref_bytes_per_refresh`). MBps counts the log's bytes over the time the
// refreshes took to make.
#include <cstdio>
#include <memory>
#include <string>

#include "app/ui/Application.h"
#include "app/ui/Controls.h"
#include "app/ui/Window.h"
#include "app/ui/snapshot.h"
#include "bench/BenchSupport.h"
#include "catalogue/catalogue.h"

namespace {

constexpr int kLines = 100000;
constexpr int kLinesPerRefresh = 1000;

std::string line(int index) {
  char text[160];
  snprintf(text, sizeof text, "\tUpload file Document %06d.txt with file system name Document %06d.txt\n", index, index);
  return text;
}

struct SLogWindow {
  SLogWindow() {
    window->setTitle("Run log");
    window->setFrame(ui::Rect{200, 300, 480, 260});
    log->setIdentifier("log");
    log->setEditable(false);
    log->setFrame(ui::Rect{20, 60, 440, 180});
    window->contentView()->addSubview(log);
    window->makeKeyAndOrderFront();
  }
  std::shared_ptr<ui::Window> window = std::make_shared<ui::Window>();
  std::shared_ptr<ui::TextView> log = std::make_shared<ui::TextView>();
};

// Writes the run's lines into the log and makes one refresh per kLinesPerRefresh lines; answers the
// bytes sent in all. With a page copy the stream sends appends, without one the whole text.
double runLog(ui::Application& app, SLogWindow& w, bool appends, double& logBytes) {
  w.log->setString(std::string());
  ui::SPageCopy page;
  if (appends) ui::modelSnapshotJson(app, 0, page);
  uint64_t since = ui::modelVersion();
  double sent = 0;
  for (int first = 0; first < kLines; first += kLinesPerRefresh) {
    std::string batch;
    for (int i = first; i < first + kLinesPerRefresh; ++i) batch += line(i);
    w.log->setSelectedLocation(w.log->string().size());
    w.log->insertText(batch);
    const std::string json = appends ? ui::modelSnapshotJson(app, since, page) : ui::modelSnapshotJson(app, since);
    since = ui::modelVersion();
    sent += static_cast<double>(json.size());
    benchmark::DoNotOptimize(json.data());
  }
  logBytes = static_cast<double>(w.log->string().size());
  return sent;
}

void BM_LogRefreshes(benchmark::State& state) {
  fillMessageCatalogue();
  ui::Application app;
  SLogWindow w;
  bench::SPairedTimes times;
  double sent = 0, referenceSent = 0, logBytes = 0;
  for (auto _ : state) {
    state.SetIterationTime(times.run([&] { sent = runLog(app, w, true, logBytes); },
                                     [&] { referenceSent = runLog(app, w, false, logBytes); }));
  }
  bench::reportPair(state, times, logBytes, 0);
  const double refreshes = kLines / kLinesPerRefresh;
  bench::setFigure(state, "bytes_per_refresh", sent / refreshes);
  bench::setFigure(state, "ref_bytes_per_refresh", referenceSent / refreshes);
}
BENCHMARK(BM_LogRefreshes)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
