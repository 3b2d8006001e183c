// Windows: a title, a frame on the screen, a content view, an optional toolbar, a delegate, and the
// sheet relation (a sheet is a window attached to a parent window, drawn over it, and blocking its
// events while attached).
//
// A window is on screen while the application holds it (orderFront / makeKeyAndOrderFront); orderOut
// and close take it off. close by a person (the close box: userClose) asks the delegate first.
// Closing a window ends what depends on it: its attached sheet is ended first (with the abort
// answer), and a modal run of the window itself ends with kModalResponseAbort, so nothing waits for
// a window nobody can see.
//
// Threads: main thread only. Ownership: the window owns its content view and toolbar; while on
// screen the application holds the window; the delegate and the sheet parent are not owned.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/ui/Menu.h"
#include "app/ui/View.h"

namespace ui {

class Drawer;
class Window;

class IWindowDelegate {
 public:
  virtual ~IWindowDelegate() = default;
  // Asked before a person's close takes effect; false keeps the window (it may hide itself instead).
  virtual bool windowShouldClose(Window& window) { (void)window; return true; }
  // Told as the window closes (after its sheet ended, before it leaves the screen).
  virtual void windowWillClose(Window& window) { (void)window; }
};

class Window : public Object {
 public:
  Window();
  ~Window() override;
  static const ClassInfo& staticClassInfo();
  const ClassInfo& classInfo() const override { return staticClassInfo(); }

  const std::string& title() const { return m_title; }
  void setTitle(const std::string& title);
  // The frame on the screen (origin bottom left of the screen).
  const Rect& frame() const { return m_frame; }
  void setFrame(const Rect& frame, bool display = true, bool animate = false);
  Size minSize() const { return m_minSize; }
  Size maxSize() const { return m_maxSize; }
  void setMinSize(const Size& size) { m_minSize = size; }
  void setMaxSize(const Size& size) { m_maxSize = size; }
  // Whether the window has a close box; message boxes have none.
  bool isClosable() const { return m_closable; }
  void setClosable(bool closable);
  // A window shown for a layer's own use (message boxes, open and save panels): the page marks it.
  bool isPanel() const { return m_panel; }
  void setPanel(bool panel) { m_panel = panel; }

  // The content view: the root of the window's views (made empty with the window).
  View* contentView() const { return m_contentView.get(); }
  void setContentView(const std::shared_ptr<View>& view);
  Toolbar* toolbar() const { return m_toolbar.get(); }
  void setToolbar(const std::shared_ptr<Toolbar>& toolbar);

  // The delegate (not owned). When it implements IWindowDelegate it is asked about closing; it is
  // also the second receiver of control actions without a target.
  Object* delegate() const { return m_delegate; }
  void setDelegate(Object* delegate) { m_delegate = delegate; }

  // On screen: made visible and put in front (and key: receives the keys).
  void makeKeyAndOrderFront();
  void orderFront();
  // Off the screen; nothing else ends. The window lives on while someone holds it.
  void orderOut();
  bool isVisible() const { return m_visible; }
  // Sets visibility the way orderFront / orderOut do.
  void setIsVisible(bool visible);
  // Closes: ends the attached sheet (abort answer), ends a modal run of this window (abort answer),
  // tells the delegate windowWillClose, and takes the window off the screen.
  void close();
  // The close box, as a person uses it: nothing without a close box; asks the delegate first.
  void userClose();

  View* firstResponder() const { return m_firstResponder; }
  // Focuses a view of this window (null removes the focus). Answers false for a view elsewhere.
  bool makeFirstResponder(View* view);

  // The sheet relation: the window this one is attached to as a sheet, and the sheet attached here.
  Window* sheetParent() const { return m_sheetParent; }
  Window* attachedSheet() const { return m_attachedSheet; }

  // Every view of the window in depth-first pre-order: the content view first, each view before the
  // views inside it, the views inside one view in the order of its subviews (back to front). The
  // title bar and frame are no views of ours, so they never appear, nor do the views of the window's
  // drawers (they are the drawers' own; see drawers()). Answers a new list the caller owns
  // (the views are not owned by it).
  std::vector<View*> allSubviews() const;
  // Appends the view, then the whole tree below it, to the list.
  void collectSubView(View* view, std::vector<View*>& list) const;

  // The view with this object id in the window or in one of its drawers that is opening or open (the
  // views a person can reach), or null.
  View* findViewWithId(int64_t id) const;
  // The first view (pre-order) with this layout identifier: the content view's tree first, then each
  // drawer's, whatever its state; null when none has it.
  View* findViewWithIdentifier(const std::string& identifier) const;

  // The drawers whose parent this window is, in the order they got it (Drawer::setParentWindow keeps
  // the list; the window does not own them).
  const std::vector<Drawer*>& drawers() const { return m_drawers; }

  uint64_t version() const { return m_version; }
  // A view of the window changed: remembered so the page redraws it.
  void viewChanged();
  void changed();

 private:
  friend class Application;
  friend class Drawer;
  std::string m_title;
  Rect m_frame{100, 100, 480, 320};
  Size m_minSize, m_maxSize{100000, 100000};
  bool m_closable = true;
  bool m_panel = false;
  std::shared_ptr<View> m_contentView;
  std::shared_ptr<Toolbar> m_toolbar;
  Object* m_delegate = nullptr;
  bool m_visible = false;
  View* m_firstResponder = nullptr;
  Window* m_sheetParent = nullptr;
  Window* m_attachedSheet = nullptr;
  std::vector<Drawer*> m_drawers;
  uint64_t m_version = 0;
};

}  // namespace ui
