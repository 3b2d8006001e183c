/*
 * Writes the application's model as one JSON object for the page: windows, menus, pasteboard,
 * status item and a flat list of views. Both modelSnapshotJson forms lead to snapshot, which
 * passes one CJson writer down through menu, viewTree, view and drawing. Versions above `since`
 * decide which windows have their views sent. With an SPageCopy, single unchanged views are left
 * out too, and growing texts are sent as additions. That copy is updated while the JSON is
 * written, so the same one has to be passed on each call for the same page.
 */
#include "app/ui/snapshot.h"

#include <cstdio>

#include "app/ui/Application.h"
#include "app/ui/Controls.h"
#include "app/ui/Drawer.h"
#include "app/ui/Pasteboard.h"
#include "app/ui/SplitView.h"
#include "app/ui/TableView.h"
#include "app/ui/resources.h"
#include "foundation/json.h"

namespace ui {

namespace {

// Replaces every byte sequence that is not UTF-8 with U+FFFD, so the escaper always succeeds.
std::string validUtf8(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    // The lead byte's top bits give the sequence length: 0xC3 >> 5 is 6, so two bytes. A stray
    // continuation byte such as 0x80 matches no pattern and gets 0.
    size_t length = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    // A sequence cut off by the end of the text is refused here, before the loop could read past
    // it.
    bool ok = length > 0 && i + length <= text.size();
    uint32_t code = length == 1 ? c : length == 2 ? (c & 0x1F) : length == 3 ? (c & 0x0F) : (c & 0x07);
    for (size_t k = 1; ok && k < length; ++k) {
      unsigned char next = static_cast<unsigned char>(text[i + k]);
      ok = (next & 0xC0) == 0x80;
      // Each continuation byte adds six bits: C3 A9 starts with 3, and 3 << 6 | 0x29 gives 0xE9.
      code = (code << 6) | (next & 0x3F);
    }
    if (ok) {
      // Indexed by length, this refuses characters written longer than needed: C0 AF decodes to
      // 0x2F, below the 0x80 a two-byte form must reach. Surrogates and codes above 0x10FFFF are
      // refused as well.
      const uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
      ok = code >= smallest[length] && code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF);
    }
    // A zero byte is valid UTF-8 but is replaced all the same.
    if (ok && c != 0) {
      out.append(text, i, length);
      i += length;
    } else {
      out += "\xEF\xBF\xBD";
      // Only one byte is skipped, so a good character after a broken lead survives: C3 41 becomes
      // U+FFFD and "A". A broken sequence may therefore give several replacements.
      i += 1;
    }
  }
  return out;
}

// Appends JSON text and places the commas itself with two flags instead of a stack of open
// brackets. Writing {, key a, 1, key b gives {"a":1,"b": because only the second key finds m_first
// cleared. The caller has to pair the brackets and put a key before each value inside an object.
// Key names are written unescaped, so they must be plain literals.
class CJson {
 public:
  CJson& raw(const std::string& text) {
    m_text += text;
    return *this;
  }
  CJson& key(const char* name) {
    comma();
    m_text += '"';
    m_text += name;
    m_text += "\":";
    m_afterKey = true;
    return *this;
  }
  CJson& string(const std::string& value) {
    comma();
    m_text += jsonString(value);
    return *this;
  }
  CJson& number(double value) {
    comma();
    char text[64];
    // Seventeen significant digits are enough for a double to be read back unchanged.
    snprintf(text, sizeof text, "%.17g", value);
    m_text += text;
    return *this;
  }
  CJson& integer(int64_t value) {
    comma();
    m_text += std::to_string(value);
    return *this;
  }
  CJson& boolean(bool value) {
    comma();
    m_text += value ? "true" : "false";
    return *this;
  }
  CJson& open(char bracket) {
    // The comma belongs to the enclosing list, so it is settled before m_first is set for the new
    // one.
    comma();
    m_text += bracket;
    m_first = true;
    return *this;
  }
  CJson& close(char bracket) {
    m_text += bracket;
    // The closed list is now an element of the one around it, so whatever follows needs a comma,
    // even after an empty list.
    m_first = false;
    return *this;
  }
  CJson& rect(const Rect& r) {
    open('[');
    number(r.x).number(r.y).number(r.width).number(r.height);
    return close(']');
  }
  std::string m_text;

 private:
  void comma() {
    // A value right after its key takes no comma, and it counts as an element for the next one.
    if (m_afterKey) {
      m_afterKey = false;
      m_first = false;
      return;
    }
    if (!m_first) m_text += ',';
    m_first = false;
  }
  bool m_first = true;
  bool m_afterKey = false;
};

void drawing(CJson& json, const Graphics& graphics) {
  json.key("draw").open('[');
  for (const DrawOperation& op : graphics.operations()) {
    // Indexed by the numeric value of m_kind, so the order here has to follow that enum.
    const char* kinds[] = {"fill", "stroke", "image", "text"};
    json.open('{').key("op").string(kinds[static_cast<int>(op.m_kind)]).key("rect").rect(op.m_rect);
    json.key("color").string(op.m_color).key("text").string(op.m_text).key("size").number(op.m_size);
    json.key("operation").integer(op.m_operation).close('}');
  }
  json.close(']');
}

// Writes one menu as an object and calls itself for submenus. Inside an object the caller writes
// the key first, as is done for "submenu" below.
void menu(CJson& json, Menu& m) {
  json.open('{').key("id").integer(m.objectId()).key("title").string(m.m_title).key("items").open('[');
  for (auto& item : m.m_items) {
    json.open('{').key("id").integer(item->objectId()).key("title").string(item->m_title);
    json.key("enabled").boolean(item->m_enabled).key("separator").boolean(item->m_separator);
    json.key("state").integer(item->m_state);
    if (item->m_submenu) {
      json.key("submenu");
      menu(json, *item->m_submenu);
    }
    json.close('}');
  }
  json.close(']').close('}');
}

// Writes one view as a flat object, without the views inside it. The fields common to all views
// come first, then those of the first matching type in the cast chain, then its drawing. With a
// page copy, a text view also records there what the page now holds.
void view(CJson& json, View& v, SPageCopy* page, bool whole) {
  json.open('{').key("id").integer(v.objectId()).key("kind").string(v.kind()).key("name").string(v.identifier());
  json.key("frame").rect(v.frame()).key("hidden").boolean(v.isHidden());
  json.key("children").open('[');
  // Children are named by id only, so an unchanged child can be left out of the list and still
  // keep its place under its parent.
  for (auto& child : v.subviews()) json.integer(child->objectId());
  json.close(']');
  // Stands outside the chain below, so every control gets "enabled" whichever branch it takes.
  if (auto* control = dynamic_cast<Control*>(&v)) json.key("enabled").boolean(control->isEnabled());
  // The first cast that fits wins. A class derived from one tested earlier needs its own branch
  // before that one, or it is written as its base.
  if (auto* button = dynamic_cast<Button*>(&v)) {
    // Indexed by the numeric button type; the order has to match the enum.
    const char* types[] = {"push", "checkBox", "radio"};
    json.key("text").string(button->title()).key("buttonType").string(types[static_cast<int>(button->buttonType())]);
    json.key("state").integer(button->state()).key("bezel").integer(button->bezelStyle());
    json.key("image").string(button->imageName()).key("keyEquivalent").string(button->keyEquivalent());
  } else if (auto* field = dynamic_cast<TextField*>(&v)) {
    // A secure field's text never leaves the program.
    json.key("text").string(field->isSecure() ? std::string() : field->stringValue());
    json.key("editable").boolean(field->isEditable()).key("secure").boolean(field->isSecure());
    json.key("placeholder").string(field->placeholder());
  } else if (auto* popUp = dynamic_cast<PopUpButton*>(&v)) {
    json.key("items").open('[');
    for (const std::string& item : popUp->itemTitles()) json.string(item);
    json.close(']').key("selected").integer(popUp->indexOfSelectedItem());
  } else if (auto* stepper = dynamic_cast<Stepper*>(&v)) {
    json.key("text").string(stepper->stringValue());
  } else if (auto* outline = dynamic_cast<TableView*>(&v)) {
    auto* table = outline;
    json.key("columns").open('[');
    for (auto& column : table->tableColumns()) {
      json.open('{').key("id").integer(column->objectId()).key("identifier").string(column->m_identifier);
      json.key("title").string(column->m_headerTitle).key("width").number(column->m_width);
      json.key("hidden").boolean(column->m_hidden).key("cell").string(column->m_cellKind);
      json.key("editable").boolean(column->m_editable).close('}');
    }
    json.close(']').key("rowCount").integer(table->numberOfRows()).key("firstRow").integer(table->firstVisibleRow());
    json.key("visibleRows").integer(table->visibleRowCount()).key("rowHeight").number(table->rowHeight());
    json.key("selectedRow").integer(table->selectedRow());
    if (table->usesVariableRowHeights()) {
      // Rows of their own heights: the shown rows' heights, where the first begins and how tall all are.
      const int32_t first = table->firstVisibleRow();
      const auto shown = static_cast<int32_t>(table->cells().size());
      // With rows 20, 30 and 40 high, no gaps and row 1 shown first, "top" is 20, "heights" is
      // [30,40] and "total" is 90.
      json.key("top").number(table->rectOfRow(first).y).key("heights").open('[');
      for (int32_t i = 0; i < shown; ++i) json.number(table->rectOfRow(first + i).height);
      const int32_t rows = table->numberOfRows();
      const Rect last = table->rectOfRow(rows - 1);
      // The bottom edge of the last row is the full height; an empty table reports 0.
      json.close(']').key("total").number(rows > 0 ? last.y + last.height : 0);
    }
    json.key("rows").open('[');
    // Outline views share the table branch, and this second cast adds the tree fields to each row.
    auto* tree = dynamic_cast<OutlineView*>(table);
    // cells() starts at the first visible row, so this counter has to advance with each line: with
    // first row 10, the third line is row 12. The tree fields and the row key are looked up by it.
    int32_t row = table->firstVisibleRow();
    for (const auto& line : table->cells()) {
      json.open('{');
      if (tree) {
        void* item = tree->itemAtRow(row);
        json.key("level").integer(tree->levelForItem(item)).key("expandable").boolean(tree->isExpandable(item));
        json.key("expanded").boolean(tree->isItemExpanded(item));
      }
      json.key("key").integer(table->rowKey(row));
      json.key("cells").open('[');
      for (const Cell& cell : line) {
        json.open('{').key("text").string(cell.m_text).key("image").string(cell.m_image);
        json.key("enabled").boolean(cell.m_enabled).key("state").integer(cell.m_state);
        if (!cell.m_drawing.operations().empty()) drawing(json, cell.m_drawing);
        json.close('}');
      }
      json.close(']').close('}');
      ++row;
    }
    json.close(']');
  } else if (auto* image = dynamic_cast<ImageView*>(&v)) {
    json.key("image").string(image->imageName());
  } else if (auto* progress = dynamic_cast<ProgressIndicator*>(&v)) {
    json.key("indeterminate").boolean(progress->isIndeterminate()).key("min").number(progress->minValue());
    json.key("max").number(progress->maxValue()).key("value").number(progress->doubleValue());
    json.key("animating").boolean(progress->isAnimating());
  } else if (auto* text = dynamic_cast<TextView*>(&v)) {
    // A page that holds a prefix of the text (no reset since) gets only what follows it.
    auto held = page ? page->m_texts.find(v.objectId()) : std::map<int64_t, SPageCopy::SText>::iterator();
    // The page pointer is tested first because without a page `held` is an empty iterator that
    // must not be compared. If the page holds 5 bytes of "hello" and the text is now "hello
    // world", only " world" is sent. A reset or a shorter text sends everything again.
    if (page && !whole && held != page->m_texts.end() && held->second.m_resets == text->resetCount() &&
        held->second.m_length <= text->string().size())
      json.key("append").string(text->string().substr(held->second.m_length));
    else
      json.key("text").string(text->string());
    // Recorded only after the choice above, which needs the old length.
    if (page) page->m_texts[v.objectId()] = SPageCopy::SText{text->resetCount(), text->string().size()};
    json.key("editable").boolean(text->isEditable());
  } else if (auto* box = dynamic_cast<Box*>(&v)) {
    json.key("text").string(box->title());
  } else if (auto* tabs = dynamic_cast<TabView*>(&v)) {
    json.key("tabs").open('[');
    for (const auto& item : tabs->items()) json.string(item.m_label);
    json.close(']').key("selected").integer(tabs->indexOfSelectedItem());
    // Written only when true, so a missing key means the tabs are shown.
    if (tabs->isTabless()) json.key("tabless").boolean(true);
  } else if (auto* split = dynamic_cast<SplitView*>(&v)) {
    // Each divider with the limits of a person's drag, so the page bounds it as the program would.
    json.key("thickness").number(split->dividerThickness()).key("dividers").open('[');
    for (int32_t i = 0; i < split->numberOfDividers(); ++i) {
      json.open('{').key("position").number(split->positionOfDivider(i));
      json.key("min").number(split->minPossiblePositionOfDivider(i)).key("max").number(split->maxPossiblePositionOfDivider(i));
      json.close('}');
    }
    json.close(']');
  } else if (auto* scroll = dynamic_cast<ScrollView*>(&v)) {
    json.key("scroll").open('[').number(scroll->scrollPoint().x).number(scroll->scrollPoint().y).close(']');
  }
  if (!v.lastDrawing().operations().empty()) drawing(json, v.lastDrawing());
  json.close('}');
}

// The view and the views inside it; with a page copy, only those changed since `since`.
void viewTree(CJson& json, View& v, SPageCopy* page, uint64_t since, bool whole) {
  if (whole || v.version() > since) view(json, v, page, whole);
  // Goes on below an unchanged view as well, since a child carries its own version and may be
  // newer than its parent.
  for (auto& child : v.subviews()) viewTree(json, *child, page, since, whole);
}

// Declared ahead for the two public functions below; the definition follows in the same unnamed
// namespace.
std::string snapshot(Application& app, uint64_t since, SPageCopy* page);

}  // namespace

// Repairs the bytes before escaping, then adds the surrounding quotes, so the result can be placed
// in JSON as it is.
std::string jsonString(const std::string& text) {
  std::string valid = validUtf8(text);
  TString escaped = escapeJsonString(TString::fromBytes(valid.data(), static_cast<int32_t>(valid.size())));
  std::string quoted(1, '"');
  quoted.append(escaped.c_str(), static_cast<size_t>(escaped.length()));
  quoted += '"';
  return quoted;
}

// Without a page copy, a window that changed is sent with all its views and full texts.
std::string modelSnapshotJson(Application& app, uint64_t since) { return snapshot(app, since, nullptr); }

std::string modelSnapshotJson(Application& app, uint64_t since, SPageCopy& page) {
  // A page starting from 0 holds nothing, so windows and text lengths remembered from before are
  // forgotten.
  if (since == 0) page = SPageCopy();
  return snapshot(app, since, &page);
}

namespace {

// Builds the whole answer in one pass. Windows, menus, pasteboard and status item are written
// every time; only the image names and the "views" list depend on `since`.
std::string snapshot(Application& app, uint64_t since, SPageCopy* page) {
  CJson json;
  // The version is read before the rest, so a change stamped while the snapshot is built has a
  // later number and is picked up next time.
  json.open('{').key("version").integer(static_cast<int64_t>(modelVersion())).key("full").boolean(since == 0);
  json.key("screen").open('[').integer(1280).integer(800).close(']').key("beeps").integer(app.beepCount());
  if (since == 0) {
    // The page asks for these at "/images/<name>"; a name not among them keeps its sign.
    json.key("images").open('[');
    for (const std::string& name : bundledImageNames()) json.string(name);
    json.close(']');
  }
  // A list of no id or one id, so the page needs no special value for "no modal window".
  json.key("modal").open('[');
  if (Window* modal = app.modalWindow()) json.integer(modal->objectId());
  json.close(']').key("windows").open('[');
  // Every window is listed even when unchanged, so one that has left the screen shows by its
  // absence. With `since` 40, a window at version 42 is marked changed and one at 40 is not.
  for (auto& window : app.windows()) {
    Window& w = *window;
    json.open('{').key("id").integer(w.objectId()).key("title").string(w.title()).key("frame").rect(w.frame());
    json.key("closable").boolean(w.isClosable()).key("panel").boolean(w.isPanel());
    json.key("key").boolean(app.keyWindow() == &w);
    // 0 stands for no parent.
    json.key("sheetParent").integer(w.sheetParent() ? w.sheetParent()->objectId() : 0);
    json.key("content").integer(w.contentView()->objectId()).key("changed").boolean(since == 0 || w.version() > since);
    json.key("toolbar").open('[');
    if (Toolbar* toolbar = w.toolbar())
      for (auto& item : toolbar->m_items) {
        json.open('{').key("id").integer(item->objectId()).key("label").string(item->m_label);
        json.key("image").string(item->m_image).key("enabled").boolean(item->m_enabled);
        json.key("attention").boolean(item->m_attention).key("selected").boolean(item->m_selected).close('}');
      }
    json.close(']').key("drawers").open('[');
    for (Drawer* drawer : w.drawers()) {
      Size size = drawer->contentSize();
      json.open('{').key("id").integer(drawer->objectId()).key("kind").string(drawer->kind());
      json.key("state").integer(drawer->state()).key("edge").integer(static_cast<int32_t>(drawer->edge()));
      json.key("contentSize").open('[').number(size.width).number(size.height).close(']');
      json.key("minContentSize").open('[').number(drawer->minContentSize().width).number(drawer->minContentSize().height).close(']');
      json.key("maxContentSize").open('[').number(drawer->maxContentSize().width).number(drawer->maxContentSize().height).close(']');
      json.key("offset").number(kDrawerOffset).key("content").integer(drawer->contentView()->objectId()).close('}');
    }
    json.close(']').close('}');
  }
  json.close(']');
  if (Menu* mainMenu = app.mainMenu()) {
    json.key("menu");
    menu(json, *mainMenu);
  }
  // The pasteboard: the page copies its text to the browser's clipboard when the count rises.
  Pasteboard& board = Pasteboard::generalPasteboard();
  json.key("pasteboard").open('{').key("kind").string(board.kind()).key("changeCount").integer(board.changeCount());
  json.key("text").string(board.stringValue()).close('}');
  // The status item, drawn in the menu bar's corner with its menu.
  if (StatusItem* status = app.statusItem()) {
    json.key("statusItem").open('{').key("id").integer(status->objectId()).key("kind").string(status->kind());
    json.key("image").string(status->imageName()).key("title").string(status->title());
    json.key("toolTip").string(status->toolTip()).key("length").number(status->length());
    if (status->menu()) {
      json.key("menu");
      menu(json, *status->menu());
    }
    json.close('}');
  }
  // The open context menu, where the person right-clicked.
  if (const Application::SContextMenu& context = app.contextMenu(); context.m_menu) {
    json.key("contextMenu").open('{').key("serial").integer(static_cast<int64_t>(context.m_serial));
    json.key("window").integer(context.m_window).key("view").integer(context.m_view).key("row").integer(context.m_row);
    json.key("menu");
    menu(json, *context.m_menu);
    json.close('}');
  }
  json.key("views").open('[');
  for (auto& window : app.windows())
    if (since == 0 || window->version() > since) {
      // A window the page does not hold yet is sent whole.
      const bool whole = since == 0 || !page || page->m_windows.count(window->objectId()) == 0;
      // Has to follow the count above; inserted earlier, the window would look as if the page
      // already held it.
      if (page) page->m_windows.insert(window->objectId());
      viewTree(json, *window->contentView(), page, since, whole);
      // Drawer views follow the window's choice of whole or partial, and closed drawers are
      // included.
      for (Drawer* drawer : window->drawers()) viewTree(json, *drawer->contentView(), page, since, whole);
    }
  json.close(']').close('}');
  return json.m_text;
}

}  // namespace

}  // namespace ui
