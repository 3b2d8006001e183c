// Two chores of the running application: the clean-up of the run-log folder once per start, and the
// promotion box, offered once after five days of use.
#pragma once

#include <cstdint>

class CAppSettings;
class IUiPort;

// The run-log folder ("~" is the home folder) and the age in seconds past which its entries go.
extern const char* const kRunLogFolder;
constexpr int64_t kRunLogAgeLimit = 2592000;
constexpr int32_t kRunLogListingBatch = 1000;
// The promotion is offered once more than this many seconds have passed since the install time.
constexpr int64_t kPromotionDelay = 432000;

// Thread entry (for startThread; the argument is not used, the result is null): lists the run-log
// folder in batches of 1000 names through a local file system of its own, then deletes each entry
// last modified more than kRunLogAgeLimit seconds ago. Only the folder's own plain files and links
// (the links themselves) are deleted, never a sub-folder or what a link points to, and only while
// the folder's real path lies inside the home folder: the file system may repeat a refused deletion
// with root rights, which must never reach files elsewhere. A missing or unreadable folder, or a
// clock that cannot be read, deletes nothing; an entry that cannot be examined or deleted is passed
// over. Shows and writes nothing. Runs alone on its own detached thread.
void* cleanupLogsThread(void* unused);

// Offers the promotion once: when m_promotion.m_facebookPromotion is clear, the clock can be read,
// more than kPromotionDelay seconds have passed since m_installTime and the maker's settings name both
// pages, it sets the flag and saves the settings (saveSettings; a failed save shows its box and the
// offer goes on), then asks "Would you like Tessaly?" on `port` (the console port when null) with
// "Facebook" and "Twitter" as default and other button in an order drawn from rand(), and "Cancel".
// The chosen network's page is opened in the user's browser (openUrl); a failure to open is traced.
// Main thread.
void showPromotion(CAppSettings& settings, IUiPort* port = nullptr);
