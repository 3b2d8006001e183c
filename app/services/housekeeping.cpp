/*
 * Deletes old entries of the run-log folder and offers the promotion box. cleanupLogsThread first
 * collects all names and closes the listing, then examines and deletes entry by entry, with
 * folderInsideHome asked before each deletion. showPromotion passes a row of conditions, records
 * the offer in the settings and only then asks. The two share no state, and both take the current
 * time from getTickFromEpoch and do nothing when it fails.
 */
#include "app/services/housekeeping.h"

#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/services/makersettings.h"
#include "filesystem/CAppSettings.h"
#include "filesystem/CLocalFileSystem.h"
#include "foundation/IUiPort.h"
#include "foundation/storageurl.h"
#include "foundation/systeminfo.h"
#include "foundation/timeutil.h"
#include "foundation/tracelog.h"
#include "platform/paths.h"

const char* const kRunLogFolder = "~/Library/Logs/Quorvel";

namespace {

std::string realPath(const std::string& path) {
  // An empty result means the path could not be resolved, which folderInsideHome treats as not
  // inside.
  char resolved[PATH_MAX];
  return realpath(path.c_str(), resolved) ? std::string(resolved) : std::string();
}

// Whether the folder, followed through every link, still lies inside the home folder.
bool folderInsideHome(const std::string& folder) {
  const std::string home = realPath(platform::homeFolder());
  const std::string real = realPath(folder);
  if (home.empty() || real.empty()) return false;
  // The added "/" keeps a sibling out: with home "/home/ann", "/home/annex/logs" does not match.
  // The home folder itself does not count as inside. A home of "/" needs its own case because the
  // prefix would become "//".
  return home == "/" || real.compare(0, home.size() + 1, home + "/") == 0;
}

}  // namespace

void* cleanupLogsThread(void*) {
  CLocalFileSystem fileSystem;
  TString folder(kRunLogFolder);
  if (!normalizeStoragePath(folder)) return nullptr;

  EErrorCode status;
  int32_t handle = -1;
  fileSystem.openFolder(folder, handle, status);
  if (status.isFailure()) return nullptr;
  std::vector<TString> names;
  bool finished = false;
  while (!finished) {
    list<TString> batch;
    fileSystem.listFolder(handle, kRunLogListingBatch, batch, finished, status);
    for (const TString& name : batch) names.push_back(name);
    // The names gathered before a failed listing are still examined.
    if (status.isFailure()) break;
  }
  EErrorCode closeStatus;
  fileSystem.closeFolder(handle, closeStatus);

  EErrorCode clock;
  const int64_t now = getTickFromEpoch(clock);
  if (clock.isFailure()) return nullptr;

  for (const TString& name : names) {
    TString path = folder;
    path += "/";
    path += name;
    struct stat info;
    if (lstat(path.c_str(), &info) != 0 || !(S_ISREG(info.st_mode) || S_ISLNK(info.st_mode))) continue;
    // 2592000 seconds are 30 days of 86400. An entry exactly that old stays, and so does one dated
    // in the future, whose difference is negative.
    if (now - static_cast<int64_t>(info.st_mtime) <= kRunLogAgeLimit) continue;
    // Asked anew for each entry, since the folder could be replaced by a link while the loop runs.
    // A failed check ends the whole clean-up.
    if (!folderInsideHome(folder.c_str())) return nullptr;
    EErrorCode deletion;
    fileSystem.deleteFile(path, false, deletion);
  }
  return nullptr;
}

void showPromotion(CAppSettings& settings, IUiPort* port) {
  if (!port) port = consoleUiPort();
  if (settings.m_promotion.m_facebookPromotion) return;
  EErrorCode clock;
  const int64_t now = getTickFromEpoch(clock);
  if (clock.isFailure()) return;
  if (now - settings.m_promotion.m_installTime <= kPromotionDelay) return;
  SMakerSettings maker;
  // Returning here leaves the flag clear, so a later call can still make the offer once the pages
  // are set.
  if (!readMakerSettings(maker) || maker.promotionPage.empty() || maker.twitterPage.empty()) return;

  // Set and saved before the box opens, so the offer is not repeated even if the program ends
  // while the box is showing.
  settings.m_promotion.m_facebookPromotion = true;
  settings.saveSettings(port);

  const bool facebookFirst = (rand() & 1) == 0;
  const TString facebook("Facebook"), twitter("Twitter");
  int32_t answer = port->runAlert(
      TString("Would you like Tessaly?"),
      TString("Tessaly is completly free application. If you like it and find it reliable please like us on "
              "Facebook or Twitter."),
      facebookFirst ? facebook : twitter, facebookFirst ? twitter : facebook);
  if (answer == 0) return;
  // Maps the button back to its network. With Twitter first, answer 1 gives true == false, so
  // Twitter; the other button gives false == false, so Facebook.
  const bool facebookChosen = (answer == 1) == facebookFirst;
  EErrorCode opened;
  openUrl(TString(facebookChosen ? maker.promotionPage.c_str() : maker.twitterPage.c_str()), opened);
  if (opened.isFailure()) logMessage(kTraceFailure, "showPromotion: %s", opened.m_message.c_str());
}
