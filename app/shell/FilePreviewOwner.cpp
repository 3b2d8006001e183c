/*
 * Maps the layout's two outlet names to the members that FilePreview::showFilePreview reads after
 * loading; a name that differs would leave its pointer null.
 */
#include "app/shell/FilePreviewOwner.h"

#include "app/shell/FilePreview.h"

const ui::ClassInfo& FilePreviewOwner::staticClassInfo() {
  static const ui::ClassInfo info = ui::ClassBuilder<FilePreviewOwner>("FilePreviewOwner", &ui::Object::staticClassInfo())
                                        .outlet("m_window", &FilePreviewOwner::m_window)
                                        .outlet("m_delegate", &FilePreviewOwner::m_delegate)
                                        .build();
  return info;
}
