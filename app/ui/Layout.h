// Layout files: one JSON file per window layout ("nib"), read by loadNibNamed. A layout lists its
// top-level objects (windows, controllers, menus, toolbars); a window lists its views, each with its
// class and properties; connections name objects by their "id":
//
//   { "nib": "newfolder",
//     "objects": [
//       { "id": "win", "class": "NSWindowTrans", "title": "tmsg_new_folder", "frame": [0, 0, 320, 110],
//         "delegate": "ctl",
//         "content": [
//           { "class": "NSTextFieldTrans", "frame": [20, 70, 280, 20], "text": "gmsg_Folder name:",
//             "editable": false },
//           { "id": "name", "class": "TextField", "frame": [20, 44, 280, 22] },
//           { "class": "NSButtonTrans", "frame": [220, 10, 80, 28], "title": "tmsg_ok",
//             "action": "ctl.onOk:", "keyEquivalent": "\r" } ] },
//       { "id": "ctl", "class": "NewFolder", "outlets": { "m_newFolderName": "name" } } ],
//     "ownerOutlets": { "m_newFolderWindow": "win", "m_newFolderDelegate": "ctl" } }
//
// Properties of views: "id", "class", "frame" [x, y, width, height] (origin bottom left), "hidden",
// "tag", "enabled", "text" (string value, title of buttons and boxes), "editable", "secure",
// "placeholder", "action" ("<id>.<action>", "owner.<action>", or "<action>" for the first receiver
// that has it), "keyEquivalent", "bezel", "buttonType" ("push", "checkBox", "radio"), "state", "image",
// "items" (pop-up titles), "selected", "min", "max", "value", "increment", "indeterminate",
// "delegate" and "dataSource" (ids), "columns" (tables: objects with "identifier", "title", "width",
// "cell", "class", "hidden", "editable"), "tabs" (tab views: objects with "label" and "view"; "tabless" draws no tabs),
// "subviews". Windows: "title", "frame", "closable", "delegate", "content", "toolbar" (an object with
// "class" and "items": "label", "image", "action", "tag"), "minSize", "maxSize". Menus: "title",
// "items" ("title", "action", "tag", "keyEquivalent", "separator", "submenu"). Drawers: "contentSize",
// "minContentSize", "maxContentSize" ([width, height]), "edge" (0 left, 1 bottom, 2 right, 3 top; the
// preferred one), "contentView" (a view), "parentWindow" and "delegate" (ids). Controllers:
// "outlets" ({outlet: id}). The file's "ownerOutlets" connect the owner.
//
// Loading checks every class, outlet and action against the registered classes (Object.h): an
// unknown name is a load error that names the file, the object and the name, and then nothing of the
// layout is awoken, connected to the owner or kept. After every connection is made, awakeFromNib goes
// to each loaded object in the order of the file, then to the owner.
//
// Threads: main thread only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "foundation/EErrorCode.h"
#include "app/ui/Object.h"

namespace ui {

// The objects of one loaded layout, shared by whoever keeps the instance.
struct NibInstance {
  std::string m_name;
  std::vector<std::shared_ptr<Object>> m_topLevelObjects;
  // Every object the file made, top-level or not, in file order.
  std::vector<std::shared_ptr<Object>> m_allObjects;
};

// Loads the layout text (file name for messages) with the owner (may be null: then "owner" targets
// and "ownerOutlets" are errors). On failure the status names file, object and name; the instance
// is left empty. Main thread.
void loadLayoutText(const std::string& text, const std::string& fileName, Object* owner, NibInstance& instance,
                    EErrorCode& status);

// The layout of that name: "<name>.json" from the folders added by addLayoutFolder (first found),
// else the layouts built into the program (app/resources/layouts). Empty text when there is none.
std::string layoutTextNamed(const std::string& name);
// Adds a folder searched before the built-in layouts (tests bring their own layouts this way).
void addLayoutFolder(const std::string& folder);
// The names of the built-in layouts.
std::vector<std::string> builtInLayoutNames();

// The system version the loader acts on (major, minor): by default (10, 12). Before 10.8 the loader
// hands out no top-level objects (the older loader did not). Tests set it.
void setSystemVersion(int32_t major, int32_t minor);
// The system version set last (by default (10, 12)). Main thread.
void systemVersion(int32_t& major, int32_t& minor);

}  // namespace ui

// The one routine through which every window loads its layout: loads the named layout with its owner,
// keeps its objects alive for the owner (a later load of the same name by the same owner replaces
// them; releaseNibsOfOwner frees them), and hands the top-level objects out in `topLevelObjects`
// when given (not on a system before 10.8). Answers true when the layout was loaded; false (and
// nothing kept) when it is missing or broken, after writing the reason to the trace log; the caller
// then shows no window. Main thread.
bool loadNibNamed(const char* name, ui::Object* owner, std::vector<std::shared_ptr<ui::Object>>* topLevelObjects);
// The same, with the load error handed out (empty message on success).
bool loadNibNamed(const char* name, ui::Object* owner, std::vector<std::shared_ptr<ui::Object>>* topLevelObjects,
                  EErrorCode& status);
// Frees the layouts kept for the owner (an owner calls it as it goes).
void releaseNibsOfOwner(const ui::Object* owner);
