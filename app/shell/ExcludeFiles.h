// The controller of the exclude-files sheet (layout "excludefiles"), shown when a job takes in a whole
// disk or a home folder: four ready-made exclusion lists (caches, logs, system files, trash), each a
// check box whose starting state is the layout's. Its one button, OK, ends the sheet's modal run, so
// the sheet always answers the boxes' states; a box in the mixed state counts as ticked.
//
// Threads: main thread only. Ownership: the layout's instance owns the controller.
#pragma once

#include "app/ui/Controls.h"
#include "app/ui/Object.h"

class ExcludeFiles : public ui::Object {
 public:
  static const ui::ClassInfo& staticClassInfo();
  const ui::ClassInfo& classInfo() const override { return staticClassInfo(); }

  // OK: ends the modal run of the sheet (or the innermost run when the sheet's window is unknown).
  void ok(ui::Object* sender);
  // Whether each box is not off (a missing box answers false).
  void excludeCache(bool& cache, bool& logs, bool& system, bool& trash) const;

  ui::Window* m_window = nullptr;
  ui::Button* m_excludeLog = nullptr;
  ui::Button* m_excludeCache = nullptr;
  ui::Button* m_excludeSystem = nullptr;
  ui::Button* m_excludeTrash = nullptr;
};
