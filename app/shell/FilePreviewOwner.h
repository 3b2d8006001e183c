// The owner of a version preview's layout ("filepreview") while it loads: it only carries the outlets
// to the window and its controller (FilePreview), which then keep themselves.
//
// Threads: main thread only. Ownership: made for one load and dropped after it.
#pragma once

#include "app/ui/Object.h"
#include "app/ui/Window.h"

class FilePreview;

class FilePreviewOwner : public ui::Object {
 public:
  static const ui::ClassInfo& staticClassInfo();
  const ui::ClassInfo& classInfo() const override { return staticClassInfo(); }

  ui::Window* m_window = nullptr;
  FilePreview* m_delegate = nullptr;
};
