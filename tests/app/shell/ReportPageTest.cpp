// The verification report and the version preview on the window page in a real browser: the report of
// a job's history runs modally; a row cut to five lines is opened with its expand button, a text with
// markup shows as text, the check box keeps the consistency problems, OK ends the run. Then two
// preview windows of one file open and the person closes one. Screenshots of both windows are kept.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <string>

#include "app/shell/FilePreview.h"
#include "app/shell/Inspect.h"
#include "app/ui/Layout.h"
#include "engine/controller/CDPBackupList.h"
#include "engine/jobs/CBackupList.h"
#include "tests/support/BuildPaths.h"
#include "tests/support/HeadlessChromium.h"
#include "tests/support/TempFolder.h"
#include "tests/support/WebFixture.h"

namespace {

// The owner the report's layout fills, as the file browser is.
struct SReportOwner : ui::Object {
  static const ui::ClassInfo& staticClassInfo() {
    static const ui::ClassInfo info = ui::ClassBuilder<SReportOwner>("ReportPageOwner", &ui::Object::staticClassInfo())
                                          .outlet("m_inspectBackup", &SReportOwner::m_inspectBackup)
                                          .outlet("m_inspectBackupDelegate", &SReportOwner::m_inspectBackupDelegate)
                                          .build();
    return info;
  }
  const ui::ClassInfo& classInfo() const override { return staticClassInfo(); }
  ui::Window* m_inspectBackup = nullptr;
  Inspect* m_inspectBackupDelegate = nullptr;
};

TEST(ReportPageTest, ChromiumExpandsAReportRowAndClosesAPreview) {
  std::string reason = testsupport::playwrightUnavailableReason(testsupport::sourceDir());
  if (!reason.empty()) GTEST_SKIP() << reason;
  testsupport::SWebFixture web;
  testsupport::CTempFolder profile;
  CBackupList local;
  CBackupOutward& job = local.m_jobs.addTail()->m_element;
  job.m_name = TString("Documents");
  struct SEvent {
    int64_t age;
    const char* error;
    bool problem, verify;
  } events[] = {
      {600, "<b>node 12</b> is damaged", true, true},
      {1200, "", false, true},
      {1800, "cannot connect: host unreachable", false, false},
      {2400, "node 7 damaged\nfolder /Documents/Projects\nfile a.txt\nfile b.txt\nfile c.txt\nfile d.txt", true, true},
      {3000, "", false, false},
  };
  for (const SEvent& e : events) {
    SBackupEvent& event = job.m_schedule.m_events.addTail()->m_element;
    event.m_time = 1765800000 - e.age;
    event.m_error = TString(e.error);
    event.m_consistencyProblem = e.problem;
    event.m_verification = e.verify;
  }
  CDPBackupList controller;
  controller.m_pLocalList = &local;
  Inspect::registerClasses();
  ui::registerClass(SReportOwner::staticClassInfo());
  SReportOwner owner;
  ASSERT_TRUE(loadNibNamed("inspect", &owner, nullptr));
  Inspect& report = *owner.m_inspectBackupDelegate;
  report.m_controller = &controller;
  std::weak_ptr<ui::Object> previews[2];
  web.m_app.runLoop().perform(
      [&] {
        report.setBackupIndex(controller.indexOfBackup(&job));
        report.runAsSheet(nullptr);
        for (auto& preview : previews)
          if (FilePreview* opened = FilePreview::showFilePreview(TString("/home/me/Documents/report.txt"), &controller))
            preview = opened->weak_from_this();
      },
      false, ui::kDefaultRunLoopMode);

  const std::string shots = testsupport::screenshotDir();
  mkdir(shots.c_str(), 0755);
  testsupport::SScriptRun run;
  web.runWhile([&] {
    run =
        testsupport::runPlaywrightScript(testsupport::sourceDir(), testsupport::sourcePath("tests/app/shell/report.js"),
                                         profile.path(), {"ENTRY=" + web.m_web.entryAddress(), "SHOTS=" + shots}, 240);
  });
  EXPECT_EQ(run.m_status, 0) << run.m_output;
  EXPECT_TRUE(report.m_guiState[3].m_expanded);
  // The person closed the front one (the later); the other stays open until it is closed too.
  EXPECT_TRUE(previews[1].expired());
  ASSERT_FALSE(previews[0].expired());
  for (const char* shot : {"report.png", "report-problems.png", "preview.png"}) {
    struct stat info;
    EXPECT_EQ(stat((shots + "/" + shot).c_str(), &info), 0) << shot;
  }
  if (auto open = std::static_pointer_cast<FilePreview>(previews[0].lock())) open->m_window->close();
  web.m_app.runUntilIdle();
  EXPECT_TRUE(previews[0].expired());
  releaseNibsOfOwner(&owner);
}

}  // namespace
