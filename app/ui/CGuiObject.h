// The control wrappers of the state classes: each control a state class uses sits in a small wrapper
// of this family (CGuiButton, CGuiTextField, CGuiWindow ...), held by value. A wrapper keeps a plain
// pointer to its control of the layer (plus, for text fields and windows, a flag or two) and offers
// the few operations the state classes make on it; it has no behaviour of its own.
//
// Construction gives a null pointer (text fields: m_static false, m_userChange true; windows:
// m_property false). The owner fills the pointers from its layout's outlets once the layout is
// connected; the layout owns the controls. Every operation on a wrapper whose control was never
// connected does nothing and answers the empty value (false, 0, -1, an empty text).
//
// Threads: main thread only.
#pragma once

#include "app/ui/Object.h"
#include "filesystem/CAppSettings.h"

class CGuiObject {
 public:
  virtual ~CGuiObject() = default;
  // The wrapped object, unchanged: null before the window has been connected.
  virtual ui::Object* object() const = 0;
};

// A size in points.
struct CGuiSize {
  float width = 0;
  float height = 0;
};
