// Drawers: a panel that slides out from behind one edge of its parent window (the run log below the
// main window). A drawer holds one content view; it is on screen only with its parent and only while
// it is open or on its way.
//
// States. 0 closed, 1 opening, 2 open, 3 closing. The slide is one turn of the run loop long: open()
// from closed (or closing) makes the drawer opening and the next turn of the loop, in any mode (a
// sheet does not hold a drawer half-open), makes it open; close() likewise goes through closing to
// closed. A drawer that cannot wait for a turn (no application under way, or a drawer not held by a
// std::shared_ptr) reaches the end state at once. A second open() while opening or open, or close()
// while closing or closed, changes nothing; open() while closing turns it back (opening), close()
// while opening turns it away (closing).
//
// Size. The content size is the drawer's own: setContentSize clamps it to the minimum and maximum
// content sizes (a limit of 0 bounds nothing). Along its edge the drawer spans its parent less the
// leading and trailing offsets, so on the bottom edge the content view is as wide as the parent less
// kDrawerOffset on each side and as high as the content height; contentSize() answers that width once
// the drawer has a parent. The content view's frame is laid out from these whenever the size, the edge,
// the parent or the parent's frame change.
//
// Events. Views of the content view belong to the parent window (View::window answers the parent), so
// clicks into an open drawer take the parent's modal rules; the views of a drawer that is closed or
// closing take no events.
//
// Threads: main thread only. Ownership: the drawer owns its content view; the parent window (which
// lists its drawers without owning them) and the delegate are not owned.
#pragma once

#include <cstdint>
#include <memory>

#include "app/ui/View.h"

namespace ui {

class Window;

// The edges of a rectangle, numbered as the platform's: 1 is the bottom (minimum Y).
enum class ERectEdge : int32_t { minX = 0, minY = 1, maxX = 2, maxY = 3 };

constexpr int32_t kDrawerClosed = 0;
constexpr int32_t kDrawerOpening = 1;
constexpr int32_t kDrawerOpen = 2;
constexpr int32_t kDrawerClosing = 3;

// The leading and trailing offset of every drawer along its parent's edge, in points.
constexpr double kDrawerOffset = 12;

class Drawer : public Object {
 public:
  // A drawer for content of this size that opens on the preferred edge.
  explicit Drawer(const Size& contentSize = Size{150, 150}, ERectEdge preferredEdge = ERectEdge::minY);
  ~Drawer() override;
  static const ClassInfo& staticClassInfo();
  const ClassInfo& classInfo() const override { return staticClassInfo(); }
  // The kind the page draws it as.
  const char* kind() const { return "drawer"; }

  int32_t state() const { return m_state; }
  // Opening or open: what "is the drawer out" asks.
  bool isOpenOrOpening() const { return m_state == kDrawerOpening || m_state == kDrawerOpen; }
  // Opens on the preferred edge; nothing without a parent window.
  void open();
  // Makes the edge the preferred one, then opens.
  void openOnEdge(ERectEdge edge);
  void close();
  // Closes when opening or open, else opens.
  void toggle();

  // The edge it is on, or was last on; the preferred edge before it first opened.
  ERectEdge edge() const { return m_edge; }
  ERectEdge preferredEdge() const { return m_preferredEdge; }
  void setPreferredEdge(ERectEdge edge);

  Size contentSize() const;
  void setContentSize(const Size& size);
  Size minContentSize() const { return m_minContentSize; }
  Size maxContentSize() const { return m_maxContentSize; }
  // Both apply the limits to the present content size at once.
  void setMinContentSize(const Size& size);
  void setMaxContentSize(const Size& size);

  // The content view (an empty view until one is set; setting null makes a new empty one).
  View* contentView() const { return m_contentView.get(); }
  void setContentView(const std::shared_ptr<View>& view);

  Window* parentWindow() const { return m_parent; }
  // Moves the drawer to the window (null: to none, which also closes it at once).
  void setParentWindow(Window* window);

  // The delegate (not owned): kept for whoever set it; the drawer itself asks it nothing.
  Object* delegate() const { return m_delegate; }
  void setDelegate(Object* delegate) { m_delegate = delegate; }

  // The content view's frame for the present size, edge and parent (origin 0, 0).
  Rect contentFrame() const;
  // The parent's frame changed (Window::setFrame calls it).
  void parentResized() { layout(); }

 private:
  friend class Window;
  void moveTo(int32_t state, int32_t settled);
  void layout();
  void changed();
  Size clamped(const Size& size) const;

  int32_t m_state = kDrawerClosed;
  uint64_t m_slide = 0;  // raised by every start of a slide, so a stale turn ends nothing
  ERectEdge m_edge;
  ERectEdge m_preferredEdge;
  Size m_contentSize;
  Size m_minContentSize, m_maxContentSize;
  std::shared_ptr<View> m_contentView;
  Window* m_parent = nullptr;
  Object* m_delegate = nullptr;
};

}  // namespace ui
