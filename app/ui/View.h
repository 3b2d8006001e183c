// Views: the rectangles a window is made of. A view has a frame in its superview's coordinates
// (AppKit's: origin at the bottom left, y growing upwards), can be hidden, holds subviews back to
// front, and may draw into a display list (Graphics) that the window page replays.
//
// Every change that a person could see goes through a setter that calls changed(): it stamps the
// view with the model's next version, so the window page sends only what changed since it last looked.
//
// Threads: main thread only. Ownership: a view owns its subviews; the superview and window pointers
// do not own.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/ui/Object.h"

namespace ui {

class Menu;
class Window;

struct Point {
  double x = 0, y = 0;
};
struct Size {
  double width = 0, height = 0;
};
struct Rect {
  double x = 0, y = 0, width = 0, height = 0;
  bool operator==(const Rect&) const = default;
};

// The model's version: raised by every visible change. Main thread only.
uint64_t modelVersion();
uint64_t nextModelVersion();

// A recorded drawing: what a view drew in its last drawRect, replayed by the page on a canvas.
// Colours are "#rrggbb" or "#rrggbbaa"; coordinates are the view's own (origin bottom left).
struct DrawOperation {
  enum class EKind { fillRect, strokeRect, image, text };
  EKind m_kind = EKind::fillRect;
  Rect m_rect;
  std::string m_color;
  std::string m_text;   // the text, or the image's name
  double m_size = 13;   // text size in points; for images the fraction (opacity)
  int32_t m_operation = 2;  // images: 1 copy, 2 source-over
  double m_angle = 0;        // images: degrees turned about the rectangle's centre
  double m_shadowBlur = 0;   // images: the blur radius of a shadow (glow) under the image; 0 none
  std::string m_shadowColor; // images: the shadow's colour
};

class Graphics {
 public:
  void fillRect(const Rect& rect, const std::string& color);
  void strokeRect(const Rect& rect, const std::string& color);
  void drawImage(const std::string& name, const Rect& rect, int32_t operation, double fraction);
  // The same, turned by `angle` degrees about the rectangle's centre and with a shadow of offset (0, 0),
  // `shadowBlur` and `shadowColor` (a glow; blur 0: none).
  void drawImage(const std::string& name, const Rect& rect, int32_t operation, double fraction, double angle,
                 double shadowBlur, const std::string& shadowColor);
  void drawText(const std::string& text, const Point& at, double size, const std::string& color);
  const std::vector<DrawOperation>& operations() const { return m_operations; }

  // The one text metric of the layer, so row heights and hint widths are the same headless and on the
  // page: a line is size * 17 / 13 points high, a character size * 7 / 13 points wide.
  static double lineHeight(double size) { return size * 17.0 / 13.0; }
  static double textWidth(const std::string& text, double size);

 private:
  std::vector<DrawOperation> m_operations;
};

class View : public Object {
 public:
  View();
  ~View() override;
  static const ClassInfo& staticClassInfo();
  const ClassInfo& classInfo() const override { return staticClassInfo(); }

  const Rect& frame() const { return m_frame; }
  void setFrame(const Rect& frame);
  bool isHidden() const { return m_hidden; }
  void setHidden(bool hidden);
  // Hidden itself or inside a hidden view.
  bool isHiddenOrHasHiddenAncestor() const;
  int32_t tag() const { return m_tag; }
  void setTag(int32_t tag) { m_tag = tag; }
  // The name a layout gave the view ("id"), for tests and the page; empty when none.
  const std::string& identifier() const { return m_identifier; }
  void setIdentifier(const std::string& identifier) { m_identifier = identifier; }

  // The subviews, back to front.
  const std::vector<std::shared_ptr<View>>& subviews() const { return m_subviews; }
  View* superview() const { return m_superview; }
  Window* window() const;
  // Adds a view as the front-most subview, taking it from its old superview first.
  void addSubview(const std::shared_ptr<View>& view);
  // Takes the view out of its superview; it lives on only while someone else holds it.
  void removeFromSuperview();
  // The view with this object id in this view's tree (this view included), or null.
  View* findViewWithId(int64_t id);
  // The first view in this tree (pre-order) whose identifier is `identifier`, or null.
  View* findViewWithIdentifier(const std::string& identifier);

  // Draws into the display list; the default draws nothing. display() runs it afresh.
  virtual void drawRect(Graphics& graphics);
  void display();
  const Graphics& lastDrawing() const { return m_drawing; }

  // The kind the page draws this view as ("view", "button", "textfield", ...).
  virtual const char* kind() const { return "view"; }
  // Accepts user events: false for a disabled control. The default accepts.
  virtual bool acceptsEvents() const { return true; }

  // The context menu of a right click on the view (row: the row of a table or outline under the
  // pointer, -1 elsewhere), or null for none; the default answers menu(). A table selects the row
  // first (see TableView). Called by Application::sendEvent, which then shows the menu.
  virtual std::shared_ptr<Menu> menuForEvent(int32_t row);
  const std::shared_ptr<Menu>& menu() const { return m_menu; }
  void setMenu(const std::shared_ptr<Menu>& menu) { m_menu = menu; }
  // A key a person pressed while the view had the focus; answers whether the view took it (the window
  // then sees nothing of it). The default takes none, so Return and Escape reach the window's buttons.
  virtual bool keyDown(const std::string& key);

  // Told after setFrame changed the view's size (not for a move alone); the default does nothing,
  // containers that lay out their subviews (split views) do it here.
  virtual void resizeSubviewsWithOldSize(const Size& oldSize) { (void)oldSize; }

  // The version stamp of the last visible change of this view.
  uint64_t version() const { return m_version; }
  // Stamps the view (and so the page's copy) as changed. Subclasses call it from their setters.
  void changed();

 private:
  friend class Window;
  friend class Drawer;
  Rect m_frame;
  bool m_hidden = false;
  int32_t m_tag = 0;
  std::string m_identifier;
  std::vector<std::shared_ptr<View>> m_subviews;
  std::shared_ptr<Menu> m_menu;
  View* m_superview = nullptr;
  Window* m_window = nullptr;  // set on the content view only
  Graphics m_drawing;
  uint64_t m_version = 0;
};

}  // namespace ui
