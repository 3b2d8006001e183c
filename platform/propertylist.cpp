/*
 * Converts between XML property lists and trees of SPropertyListValue. For reading, expat calls
 * onStart, onEnd and onText, which feed an SParser; it keeps the open containers on a stack and
 * attaches each finished value to the container around it, the outermost value becoming the root.
 * The caller's `root` is assigned only after the whole text has parsed. For writing, appendValue
 * walks the tree recursively and builds the text in one string.
 */
#include "platform/propertylist.h"

#include <expat.h>
#include <string.h>

#include <fstream>
#include <iterator>

namespace platform {

namespace {

constexpr size_t kMaxFileSize = 16 * 1024 * 1024;
// Also bounds how deep appendValue and the destructor recurse for a tree that was read here.
constexpr size_t kMaxDepth = 256;

// `values` and `keys` grow and shrink together, one entry per open container; an array's entry in
// `keys` stays unused.
struct SParser {
  std::vector<SPropertyListValue> values;  // the containers and the scalar being read
  std::vector<std::string> keys;           // per open dictionary: the key waiting for its value
  std::string text;                        // character data of the open scalar or key
  bool inKey = false;
  bool inScalar = false;
  bool sawPlist = false;
  bool haveRoot = false;
  bool failed = false;
  SPropertyListValue root;
  XML_Parser xml = nullptr;

  // Stopping makes XML_Parse return an error, but expat may still deliver a callback before it
  // returns, so start and end test `failed` themselves.
  void fail() {
    failed = true;
    XML_StopParser(xml, XML_FALSE);
  }

  // Hands a finished value to the open container, or makes it the root.
  void attach(SPropertyListValue&& value) {
    if (values.empty()) {
      if (haveRoot) return fail();
      root = std::move(value);
      haveRoot = true;
      return;
    }
    SPropertyListValue& parent = values.back();
    if (parent.kind == SPropertyListValue::array) {
      parent.items.push_back(std::move(value));
    } else if (parent.kind == SPropertyListValue::dictionary) {
      parent.entries.emplace_back(std::move(keys.back()), std::move(value));
      keys.back().clear();
    }
  }

  void start(const char* name) {
    if (failed) return;
    // Keys and scalars hold text only, so an element inside one is refused. With 256 containers
    // open, even a scalar is one level too many.
    if (inKey || inScalar || values.size() >= kMaxDepth) return fail();
    if (!sawPlist) {
      if (strcmp(name, "plist") != 0) return fail();
      sawPlist = true;
      return;
    }
    SPropertyListValue value;
    if (strcmp(name, "dict") == 0 || strcmp(name, "array") == 0) {
      value.kind = name[0] == 'd' ? SPropertyListValue::dictionary : SPropertyListValue::array;
      values.push_back(std::move(value));
      keys.emplace_back();
      return;
    }
    text.clear();
    if (strcmp(name, "key") == 0) {
      if (values.empty() || values.back().kind != SPropertyListValue::dictionary) return fail();
      inKey = true;
    } else {
      inScalar = true;
    }
  }

  void end(const char* name) {
    if (failed) return;
    if (strcmp(name, "plist") == 0) return;
    if (inKey) {
      keys.back() = text;
      inKey = false;
      return;
    }
    if (inScalar) {
      SPropertyListValue value;
      // An empty element such as true comes as a start and an end, giving kind `other`, element
      // "true" and no text.
      value.kind = strcmp(name, "string") == 0 ? SPropertyListValue::string : SPropertyListValue::other;
      value.text = text;
      value.element = name;
      inScalar = false;
      return attach(std::move(value));
    }
    if (values.empty()) return fail();
    SPropertyListValue value = std::move(values.back());
    values.pop_back();
    // The container's own key slot must go before attach runs, because attach takes the name from
    // keys.back(), which has to be the parent's.
    keys.pop_back();
    attach(std::move(value));
  }
};

void XMLCALL onStart(void* data, const XML_Char* name, const XML_Char**) { static_cast<SParser*>(data)->start(name); }
void XMLCALL onEnd(void* data, const XML_Char* name) { static_cast<SParser*>(data)->end(name); }
void XMLCALL onText(void* data, const XML_Char* text, int length) {
  SParser* parser = static_cast<SParser*>(data);
  // expat may deliver one text in several pieces, hence the append; white space between elements
  // is dropped.
  if (parser->inKey || parser->inScalar) parser->text.append(text, static_cast<size_t>(length));
}

}  // namespace

SPropertyListValue::SPropertyListValue() = default;
SPropertyListValue::SPropertyListValue(const SPropertyListValue&) = default;
SPropertyListValue::SPropertyListValue(SPropertyListValue&&) noexcept = default;
SPropertyListValue& SPropertyListValue::operator=(const SPropertyListValue&) = default;
SPropertyListValue& SPropertyListValue::operator=(SPropertyListValue&&) noexcept = default;
SPropertyListValue::~SPropertyListValue() = default;

const SPropertyListValue* SPropertyListValue::find(const std::string& key) const {
  if (kind != dictionary) return nullptr;
  // With duplicate keys the first one wins.
  for (const auto& entry : entries)
    if (entry.first == key) return &entry.second;
  return nullptr;
}

bool readPropertyList(const std::string& path, SPropertyListValue& root) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::string bytes;
  char buffer[65536];
  // The last, short read sets the fail state but still leaves bytes counted in gcount: 70000 bytes
  // come as 65536 and then 4464.
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    bytes.append(buffer, static_cast<size_t>(in.gcount()));
    if (bytes.size() > kMaxFileSize) return false;
  }
  return readPropertyListText(bytes, root);
}

bool readPropertyListText(const std::string& bytes, SPropertyListValue& root) {
  // The limit also keeps the size within the int that XML_Parse takes.
  if (bytes.size() > kMaxFileSize) return false;
  SParser parser;
  parser.xml = XML_ParserCreate(nullptr);
  if (!parser.xml) return false;
  XML_SetUserData(parser.xml, &parser);
  XML_SetElementHandler(parser.xml, onStart, onEnd);
  XML_SetCharacterDataHandler(parser.xml, onText);
  bool ok = XML_Parse(parser.xml, bytes.data(), static_cast<int>(bytes.size()), XML_TRUE) == XML_STATUS_OK;
  XML_ParserFree(parser.xml);
  // haveRoot is false for a plist element with nothing in it, which is well-formed XML but holds
  // no value.
  if (!ok || parser.failed || !parser.haveRoot) return false;
  root = std::move(parser.root);
  return true;
}

namespace {

void appendEscaped(std::string& out, const std::string& text) {
  // Testing single bytes works for UTF-8, where the bytes of longer characters never equal these
  // ASCII ones.
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
}

void appendValue(std::string& out, const SPropertyListValue& value, int depth) {
  const std::string indent(static_cast<size_t>(depth) * 2, ' ');
  if (value.kind == SPropertyListValue::dictionary || value.kind == SPropertyListValue::array) {
    const char* name = value.kind == SPropertyListValue::dictionary ? "dict" : "array";
    out += indent + "<" + name + ">\n";
    if (value.kind == SPropertyListValue::dictionary) {
      for (const auto& entry : value.entries) {
        out += indent + "  <key>";
        appendEscaped(out, entry.first);
        out += "</key>\n";
        appendValue(out, entry.second, depth + 1);
      }
    } else {
      for (const auto& item : value.items) appendValue(out, item, depth + 1);
    }
    out += indent + "</" + name + ">\n";
    return;
  }
  // Only the scalar elements of the format; anything else read is written as a string.
  std::string element = "string";
  for (const char* known : {"integer", "real", "date", "data", "true", "false"})
    if (value.element == known) element = known;
  // These two carry their value in the element name, so `text` is not written.
  if (element == "true" || element == "false") {
    out += indent + "<" + element + "/>\n";
    return;
  }
  // No line break or indent goes inside the element, because reading it back would make that part
  // of the text.
  out += indent + "<" + element + ">";
  appendEscaped(out, value.text);
  out += "</" + element + ">\n";
}

}  // namespace

std::string writePropertyList(const SPropertyListValue& root) {
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n";
  appendValue(out, root, 0);
  out += "</plist>\n";
  return out;
}

}  // namespace platform
