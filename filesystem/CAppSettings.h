// The application's own per-user choices and window state, kept in
// "~/Library/Application Support/tessaly/local.settings": the plain settings-file frame without
// encryption, written and read through the process-wide local file system.
//
// The members are plain values that the application reads and sets directly; this class fixes their
// types, defaults, tags and order in the file. A field missing from a file leaves the member's value,
// so a first start (no file) runs with the defaults and its first save writes every field. The file
// holds no password or other secret, so it keeps the permission bits of the file it replaces.
//
// Threads: no lock of its own. The application changes, loads and saves it on its main thread; other
// threads only read members (the update check reads m_promotion.m_installTime). The improvement
// programme's switch is the one member the main thread changes while other threads read it (the report
// senders): both sides go through improvementProgrammeOn and setImprovementProgramme.
#pragma once

#include <atomic>
#include <cstdint>

#include "filesystem/TSettingsFile.h"
#include "foundation/TString.h"

struct SThreadHandle;
class IUiPort;

// The level up to which the interface's run feedback shows lines; loadSettings sets it from the
// settings' m_gui.m_logLevel. Any thread may read it.
extern std::atomic<uint32_t> interfaceLogLevel;

// The main window's frame; -1 everywhere means "no frame stored".
struct CGuiRect {
  int32_t m_x = -1;
  int32_t m_y = -1;
  int32_t m_wight = -1;
  int32_t m_height = -1;

  template <class TVisitor>
  void fieldList(TVisitor& visit) {
    visit('a', m_x);
    visit('b', m_y);
    visit('c', m_wight);
    visit('d', m_height);
  }
};

// Window geometry and the log level of the preferences.
struct CGuiAppSettings {
  CGuiRect m_mainWindow;
  int32_t m_backupListWidth = -1;
  int32_t m_nameColumnWidth = -1;
  int32_t m_statusColumnWidth = -1;
  int32_t m_modifiedColumnWidth = -1;
  int32_t m_sizeColumnWidth = -1;
  uint32_t m_logLevel = 0;

  template <class TVisitor>
  void fieldList(TVisitor& visit) {
    visit.group('a', m_mainWindow);
    // The list width is stored twice, under 'b' and 'c'; reading keeps the later one.
    visit('b', m_backupListWidth);
    visit('c', m_backupListWidth);
    visit('d', m_nameColumnWidth);
    visit('e', m_statusColumnWidth);
    visit('f', m_modifiedColumnWidth);
    visit('g', m_sizeColumnWidth);
    visit('i', m_logLevel);
  }
};

struct CPromotion {
  bool m_facebookPromotion = false;  // the promotion question was shown
  int64_t m_installTime = 0;         // seconds since 1970; the construction time until a file says otherwise

  template <class TVisitor>
  void fieldList(TVisitor& visit) {
    visit('a', m_facebookPromotion);
    visit('b', m_installTime);
  }
};

class CAppSettings : public TSettingsFile<CAppSettings> {
 public:
  // The location above, the process-wide local file system, the default feedback and the process-wide
  // hash engine; every member at its default, the install time the clock's reading now.
  CAppSettings();
  // Joins the update check's thread when one was started; does not touch m_cleanupLogsThread.
  ~CAppSettings() override;

  // The application's own load: `load` with a fresh status. A missing or empty file keeps the
  // defaults. A failure shows the fatal box "cannot load settings" / "cannot load settings, error: %s
  // (%i)" (message, signed level) on `port` (the console port when null), after which the application
  // ends; where the port returns (tests), the object keeps what it held. Then copies m_gui.m_logLevel
  // into interfaceLogLevel. Main thread.
  void loadSettings(IUiPort* port = nullptr);
  // `save` with a fresh status; a failure shows "cannot save settings" / "cannot save settings,
  // error: %s (%i)" on `port` and the caller goes on. Main thread.
  void saveSettings(IUiPort* port = nullptr);

  // The improvement programme's switch (m_checkImprovmentProgram), read and changed atomically: the
  // report senders read it on their threads while the preferences window changes it. Any thread reads;
  // the main thread sets.
  bool improvementProgrammeOn() const {
    return std::atomic_ref<bool>(const_cast<bool&>(m_checkImprovmentProgram)).load(std::memory_order_relaxed);
  }
  void setImprovementProgramme(bool on) {
    std::atomic_ref<bool>(m_checkImprovmentProgram).store(on, std::memory_order_relaxed);
  }

  // TSettingsFile's load, remembering whether it failed.
  void load(EErrorCode& status) override;
  // TSettingsFile's save, except after a failed load: a file that could not be read may still hold
  // the user's settings, so it is never written over ("cannot save settings %s, the file could not be
  // loaded"; the file stays as it is). A later successful load lifts the refusal.
  void save(EErrorCode& status) override;

  // The fields in file order.
  template <class TVisitor>
  void fieldList(TVisitor& visit) {
    visit('a', m_bshowlog);
    visit('b', m_logHeight);
    visit('c', m_indexSelected);
    visit('d', m_versionInstalled);
    visit('e', m_localServerInstalled);
    visit('f', m_startHidden);
    visit.group('g', m_gui);
    visit('h', m_checkAutoUpdate);
    visit.group('k', m_promotion);
    visit('j', m_checkImprovmentProgram);
    visit('l', m_showHiddenFiles);
    visit('m', m_showFinderFavorites);
    visit('o', m_throttleCpuUsage);
    visit('p', m_limitDownload);
    visit('r', m_limitUpload);
    visit('t', m_throttleIOUsage);
  }

  SThreadHandle* m_updateThread = nullptr;      // the running or last update check; owned
  SThreadHandle* m_cleanupLogsThread = nullptr;  // stays null: the clean-up runs detached
  bool m_bshowlog = false;                        // the log drawer is open
  float m_logHeight = 0.0f;                       // the log drawer's content height; 0: its own
  int32_t m_indexSelected = 0;                    // the selected row of the job list
  TString m_versionInstalled;                     // the version text of the build that last started
  bool m_localServerInstalled = false;            // this application installed the helper daemon
  bool m_startHidden = true;                      // started as a login item, the window stays hidden
  CGuiAppSettings m_gui;
  bool m_checkAutoUpdate = true;                  // the periodic update check runs
  bool m_checkImprovmentProgram = true;           // crash reports, run logs and usage reports are sent
  bool m_showHiddenFiles = false;                 // the file browser shows hidden items
  bool m_showFinderFavorites = true;              // the file browser shows the favourites
  int32_t m_throttleCpuUsage = 0;                 // process priority step (7 times this value)
  int32_t m_throttleIOUsage = 0;                  // not 0: disk input and output are throttled
  int32_t m_limitDownload = 0;                    // KiB per second, 0: no limit
  int32_t m_limitUpload = 0;                      // KiB per second, 0: no limit
  CPromotion m_promotion;

 private:
  bool m_loadFailed = false;
};

// Where the application keeps its settings file (before "~" is expanded).
extern const char* const kAppSettingsLocation;
