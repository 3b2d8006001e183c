// The application's commands that change the installation itself: the update's installation, the
// configuration archive, the restore and the removal (AppCommands.h), and the About panel.
#include <string>
#include <vector>

#include "app/services/configurationrestore.h"
#include "app/services/makersettings.h"
#include "app/services/startservices.h"
#include "app/shell/AppCommands.h"
#include "app/shell/AppDelegate.h"
#include "app/shell/updateinstall.h"
#include "app/ui/AboutPanel.h"
#include "app/ui/Application.h"
#include "app/ui/OpenPanel.h"
#include "app/ui/messageboxes.h"
#include "engine/controller/CDPBackupList.h"
#include "engine/kit/engineversion.h"
#include "platform/bundle.h"
#include "platform/paths.h"

namespace {

// How long the restore waits after its open panel closed before it asks.
constexpr double kRestoreDelaySeconds = 1.0;
// Both panels accept this type alone, so a file that saveConfiguration wrote can be picked again
// by restoreConfiguration.
constexpr const char* kArchiveType = "conf";
constexpr const char* kArchiveName = "configuration.conf";

}  // namespace

// Looked up at each launch, so a replacement set in m_startServices takes effect from the next
// command on.
IStartServices& AppCommands::startServices() { return m_startServices ? *m_startServices : defaultStartServices(); }

// Shared last step of update, restore and removal: the arguments tell the new instance what to do,
// and an empty list is a plain start.
void AppCommands::relaunchWith(const std::vector<std::string>& arguments) {
  // Without a new instance this one stays: quitting would leave the user with no application.
  if (!startServices().launchApplication(arguments)) return;
  if (ui::Application* app = ui::Application::shared()) app->terminate(nullptr);
}

void AppCommands::terminate(ui::Object* sender) {
  if (ui::Application* app = ui::Application::shared()) app->terminate(sender);
}

void AppCommands::about(ui::Object*) {
  ui::AboutPanel::show(ui::SAboutOptions{"Tessaly", std::string("Version ") + kEngineVersion,
                                         "Copyright \u00a9 Tessaly. All rights reserved."});
}

void AppCommands::updateApplication(const TString& imagePath) {
  SMakerSettings maker;
  readMakerSettings(maker);  // missing: the maker's own key
  EErrorCode status;
  // A program started from a build folder has no bundle of its own: its folder is never replaced.
  const platform::SBundle bundle = platform::mainBundle();
  // Checked before the image is touched, because installUpdateImage replaces whatever stands at
  // bundle.path.
  if (bundle.identifier.empty()) {
    uiPort().showMessage(TString("cannot update"),
                         TString("cannot update, error the application does not run from its bundle %s",
                                 bundle.path.c_str()));
    return;
  }
  if (!installUpdateImage(bundle.path, imagePath, maker.updateKey, status)) {
    uiPort().showMessage(TString("cannot update"), status.m_message);
    return;
  }
  // Reached only after a successful installation, so a failed update leaves this instance running.
  relaunchWith({});
}

void AppCommands::saveConfiguration(ui::Object*) {
  std::shared_ptr<ui::OpenPanel> panel = ui::OpenPanel::savePanel();
  if (!panel) return;
  panel->m_directory = platform::homeFolder();
  panel->m_canCreateDirectories = true;
  panel->m_allowedFileTypes = {kArchiveType};
  panel->m_allowsOtherFileTypes = false;
  panel->m_nameFieldStringValue = kArchiveName;
  // Any result but 1, or an empty path, counts as cancelled and ends without a message.
  if (panel->runModal() != 1 || panel->path().empty()) return;
  EErrorCode status;
  saveConfigurationArchive(TString(panel->path().c_str()), status);
  // Levels 0 and 1 pass silently; from 2 on the archive counts as failed and its text is shown.
  if (status.m_level >= 2)
    uiPort().showMessage(TString("cannot save configuration"),
                         TString("cannot save configuration: %s", status.m_message.c_str()));
}

void AppCommands::restoreConfiguration(ui::Object*) {
  ui::Application* app = ui::Application::shared();
  std::shared_ptr<ui::OpenPanel> panel = ui::OpenPanel::openPanel();
  // Tested before the panel runs: without an application there is no run loop for the timer, and a
  // chosen file could not be acted on.
  if (!app || !panel) return;
  panel->m_directory = platform::homeFolder();
  panel->m_canCreateDirectories = false;
  panel->m_allowedFileTypes = {kArchiveType};
  panel->m_allowsOtherFileTypes = false;
  panel->m_nameFieldStringValue = kArchiveName;
  if (panel->runModal() != 1 || panel->path().empty()) return;
  // A copy of its own for the timer's closure, which runs after this function and its panel are
  // gone.
  const TString path(panel->path().c_str());
  // A newer choice replaces a waiting one: with file A chosen at 0.0 s and file B at 0.6 s, only B
  // is asked about, at about 1.6 s.
  if (m_restoreTimer) app->runLoop().invalidateTimer(m_restoreTimer);
  m_restoreTimer = app->runLoop().addTimer(kRestoreDelaySeconds, false, ui::kDefaultRunLoopMode, [this, path] {
    // Cleared before the question opens, since the one-shot timer is spent and its number must not
    // be invalidated later.
    m_restoreTimer = 0;
    restoreConfigurationWithPath(path);
  });
}

void AppCommands::restoreConfigurationWithPath(const TString& archivePath) {
  const TString answer = uiPort().askQuestion(
      TString("Do you want to restore configuration?"),
      TString("Do you want to restore configuration \"%s\"? The application will be restarted.", archivePath.c_str()),
      TString("Restore"));
  // The answer is the title of the pressed button, so this text must stay equal to the one passed
  // to askQuestion above.
  if (answer != TString("Restore")) return;
  // The path travels as a separate element after the switch, so blanks in it do not split it here.
  relaunchWith({"-restore-configuration", std::string(archivePath.c_str(), archivePath.length())});
}

void AppCommands::removeTessaly(ui::Object*) {
  ui::Application* app = ui::Application::shared();
  // Option held: the computer's shared settings go as well.
  const bool all = app && (app->currentModifierFlags() & ui::kOptionKeyMask) != 0;
  // The modifier was read before this box opens, so releasing Option while it is shown changes
  // neither its text nor the switch sent below.
  const TString answer =
      uiPort().askQuestion(TString("Do you want to uninstall Tessaly?"),
                           TString(all ? "Do you want to uninstall tessaly with (.computer system file)?"
                                       : "Do you want to uninstall tessaly?"),
                           TString("Uninstall"));
  if (answer != TString("Uninstall")) return;
  // Nothing is deleted by this instance; it only hands the switch over and quits.
  relaunchWith({all ? "-uninstall-all" : "-uninstall"});
}
