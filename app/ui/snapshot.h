// The model as the window page sees it: a JSON text of the windows on screen (back to front), the
// modal runs, the main menu and, for every window that changed since a version, all of its views.
// Every text goes in as a JSON string, never as markup; secure fields send no text at all.
//
//   { "version": 812, "full": true, "screen": [1280, 800], "beeps": 0, "images": ["statusOk.png", ...],
//     "modal": [17],
//     "windows": [ { "id": 17, "title": "...", "frame": [x, y, w, h], "closable": true, "panel": false,
//                    "key": true, "sheetParent": 0, "content": 18, "changed": true,
//                    "toolbar": [ { "id": 30, "label": "...", "image": "", "enabled": true } ],
//                    "drawers": [ { "id": 40, "kind": "drawer", "state": 2, "edge": 1, "contentSize": [w, h],
//                                   "minContentSize": [w, h], "maxContentSize": [w, h], "offset": 12,
//                                   "content": 41 } ] } ],
//     "menu": { "id": 5, "title": "...", "items": [ { "id": 6, "title": "...", "enabled": true,
//               "separator": false, "state": 0, "submenu": { ... } } ] },
//     "pasteboard": { "kind": "pasteboard", "changeCount": 3, "text": "..." },
//     "views": [ { "id": 18, "kind": "view", "frame": [...], "hidden": false, "children": [19, 20] }, ... ] }
//
// Threads: main thread only (it reads the model).
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>

namespace ui {

class Application;

// The windows and menu always; the views of every window whose version is above `since` (all of
// them for 0, which is then marked "full"), its drawers' views with them, whatever the drawers' state;
// the names of the bundled images only in a whole model.
std::string modelSnapshotJson(Application& app, uint64_t since);

// What one page has been sent so far, kept by the stream that feeds it: the windows it holds every
// view of, and per text view the reset count and length of the text it holds.
struct SPageCopy {
  struct SText {
    uint64_t m_resets = 0;
    size_t m_length = 0;
  };
  std::set<int64_t> m_windows;
  std::map<int64_t, SText> m_texts;
};

// As above, for the page whose copy `page` describes (updated to what this text sends): a window the
// page holds sends only its views changed since `since`, and a text view the page holds a prefix of
// sends only what was appended ("append" in place of "text"); a window new to the page, a text view
// reset since (TextView::resetCount) and every view of a whole model (`since` 0) are sent whole.
std::string modelSnapshotJson(Application& app, uint64_t since, SPageCopy& page);

// The text as a JSON string with its quotes; bytes that are not UTF-8 become U+FFFD first.
std::string jsonString(const std::string& text);

}  // namespace ui
