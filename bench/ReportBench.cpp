// The verification report over a job with 10,000 events (runs and consistency problems, some texts
// longer than five lines), shown in its window's table of 40 visible rows: the time of one reload
// (the events copied, every row's height measured, the shown rows filled) and the most memory it held
// (`peak_MiB`), with the events copied once per reload, against the events copied again for every
// question the table asks (row count, each row's text and height, each shown cell): `ref_peak_MiB`.
// The time's MBps counts 100 bytes per event over the reload's time.
#include <memory>
#include <string>

#include "app/shell/Inspect.h"
#include "app/shell/VariableRowTableView.h"
#include "app/ui/Application.h"
#include "app/ui/Window.h"
#include "bench/BenchSupport.h"
#include "catalogue/catalogue.h"
#include "engine/controller/CDPBackupList.h"
#include "engine/jobs/CBackupList.h"
#include "engine/jobs/CBackupOutward.h"

namespace {

constexpr int kEvents = 10000;

// A job list of one job with the history, and the report's controller and table over it.
struct SReport {
  SReport() {
    CBackupOutward& job = m_list.m_jobs.addTail()->m_element;
    job.m_name = TString("Documents");
    for (int i = 0; i < kEvents; ++i) {
      SBackupEvent& event = job.m_schedule.m_events.addTail()->m_element;
      event.m_time = 1700000000 - i * 1800;
      event.m_logPath = TString("/home/me/Library/Logs/tessaly/Documents %06d.log", i);
      event.m_verification = i % 4 == 0;
      if (i % 10 == 3) event.m_error = TString("cannot connect to the storage: host unreachable");
      if (i % 50 == 7) {
        event.m_consistencyProblem = true;
        event.m_error = TString("node %d damaged\nfolder /Documents/Projects/%d\nfile a.txt\nfile b.txt\n"
                                "file c.txt\nfile d.txt", i, i);
      }
    }
    m_controller.m_pLocalList = &m_list;
    auto column = [this](const char* id, double width, const char* kind) {
      auto made = std::make_shared<ui::TableColumn>();
      made->m_identifier = id;
      made->m_width = width;
      made->m_cellKind = kind;
      m_table->addTableColumn(made);
    };
    column("status", 28, "");
    column("expand", 36, "button");
    column("text", 504, "");
    m_table->setFrame(ui::Rect{20, 56, 600, 356});
    m_table->setVisibleRows(0, 40);
    m_calc->setFrame(ui::Rect{0, 0, 504, 85});
    m_window->contentView()->addSubview(m_table);
    m_window->contentView()->addSubview(m_calc);
    m_inspect->m_tableView = m_table.get();
    m_inspect->m_calcTextField = m_calc.get();
    m_inspect->m_controller = &m_controller;
    m_table->setDataSource(m_inspect.get());
    m_table->setDelegate(m_inspect.get());
    m_inspect->awakeFromNib();
    m_row = m_controller.indexOfBackup(&job);
    if (m_row < 0) abort();
  }
  ~SReport() {
    m_table->setDataSource(nullptr);
    m_table->setDelegate(nullptr);
  }
  void reload(bool copyEachQuery) {
    m_inspect->m_copyEachQuery = copyEachQuery;
    m_inspect->m_backupIndex = m_row;
    m_inspect->reloadAfterDelay();
    if (m_table->numberOfRows() != kEvents) abort();
  }

  CBackupList m_list;
  CDPBackupList m_controller;
  std::shared_ptr<ui::Window> m_window = std::make_shared<ui::Window>();
  std::shared_ptr<VariableRowTableView> m_table = std::make_shared<VariableRowTableView>();
  std::shared_ptr<ui::TextField> m_calc = std::make_shared<ui::TextField>();
  std::shared_ptr<Inspect> m_inspect = std::make_shared<Inspect>();
  int32_t m_row = -1;
};

void BM_ReloadReport(benchmark::State& state) {
  fillMessageCatalogue();
  ui::Application app;
  SReport report;
  bench::SPairedTimes times;
  int64_t peak = -1, refPeak = -1;
  for (auto _ : state) {
    double seconds = times.run([&] { peak = bench::peakMemoryOf([&] { report.reload(false); }); },
                               [&] { refPeak = bench::peakMemoryOf([&] { report.reload(true); }); });
    state.SetIterationTime(seconds);
  }
  bench::reportPair(state, times, 100.0 * kEvents, 0);
  bench::setFigure(state, "reload_ms", times.subject * 1000.0 / static_cast<double>(times.iterations));
  bench::setFigure(state, "ref_reload_ms", times.reference * 1000.0 / static_cast<double>(times.iterations));
  bench::setFigure(state, "peak_MiB", peak < 0 ? -1.0 : static_cast<double>(peak) / (1024.0 * 1024.0));
  bench::setFigure(state, "ref_peak_MiB", refPeak < 0 ? -1.0 : static_cast<double>(refPeak) / (1024.0 * 1024.0));
}
BENCHMARK(BM_ReloadReport)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
