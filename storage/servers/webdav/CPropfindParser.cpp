/*
 * Turns a PROPFIND answer into nodes during a single expat pass. The C callbacks pass each event
 * to the parser object, which keeps the open element names, the text since the last tag and two
 * property maps, one for what is being read and one for the whole response. An ended propstat is
 * merged into the response's map; an ended response is compared with the requested path and
 * becomes the result node, a list entry or the not-found flag. `parse` does not reset the depth,
 * the maps or m_bError, so an object serves one parse.
 */
#include "storage/servers/webdav/CPropfindParser.h"

#include <expat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "foundation/pathutil.h"
#include "foundation/storageurl.h"
#include "foundation/textutil.h"
#include "foundation/timeutil.h"
#include "net/CHttpDialog.h"

namespace {

// The local name of an element name "URI!local"; the whole name without a '!'. A local name never
// holds '!', so the last one separates it.
const char* localName(const char* name) {
  const char* mark = strrchr(name, '!');
  return mark ? mark + 1 : name;
}

// The depth keeps a same-named element at another level from counting: a getlastmodified nested
// inside another property is recorded at 5 or deeper and does not pass for the one at 4.
bool recordedAt(const TPropertyMap& map, const char* name, int32_t depth) {
  const SPropValue* value = map.lookup(name);
  return value && value->depth == depth;
}

// Names already in `to` are overwritten; names that `from` lacks stay as they were.
void copyInto(TPropertyMap& to, const TPropertyMap& from) {
  for (const auto& node : from) to[node.m_key] = node.m_value;
}

// The code of an HTTP status line ("HTTP/1.1 200 OK"); false when it does not read as one.
bool statusCodeOf(const TString& line, int32_t& code) {
  SHttpResponse response;
  THttpHeaderMap headers;
  EErrorCode status;
  parseResponseHeaders(response, line, headers, status);
  if (status.isFailure()) return false;
  code = response.m_statusCode;
  return true;
}

extern "C" void XMLCALL onStart(void* user, const XML_Char* name, const XML_Char**) {
  static_cast<CPropfindParser*>(user)->startElement(name);
}
extern "C" void XMLCALL onEnd(void* user, const XML_Char* name) {
  static_cast<CPropfindParser*>(user)->endElement(name);
}
extern "C" void XMLCALL onText(void* user, const XML_Char* text, int length) {
  static_cast<CPropfindParser*>(user)->characterData(text, length);
}

}  // namespace

bool hrefPath(const TString& href, bool raw, TString& path) {
  TString decoded;
  if (raw) {
    decoded = href;
  } else {
    const char* p = href.data();
    const int32_t n = href.length();
    // Decoding never lengthens the text, so the href's own length is enough room.
    char* out = decoded.prepareWrite(n);
    int32_t at = 0;
    for (int32_t i = 0; i < n; ++i) {
      if (p[i] != '%') {
        out[at++] = p[i];
        continue;
      }
      // The bound is checked before either digit is read: in "a%4" the "%" is at 1 and 1 + 2 is
      // not below 3, so the href is refused. "%41" gives 4 * 16 + 1 = 65, an "A".
      const int high = i + 2 < n ? hexDigitValue(p[i + 1]) : -1;
      const int low = high >= 0 ? hexDigitValue(p[i + 2]) : -1;
      if (low < 0) return false;
      const char byte = static_cast<char>(high * 16 + low);
      if (byte == 0) return false;
      out[at++] = byte;
      i += 2;
    }
    decoded.finishWrite(at);
  }
  path = urlPath(decoded);
  return true;
}

CPropfindParser::CPropfindParser() {
  // These values stand until a response describes the requested path. nodeFromProperties sets the
  // device to 0, so -1 shows that no response was used.
  m_node.type = node_notanode;
  m_node.mtime = 0;
  m_node.size = 0;
  m_node.device = -1;
}

CPropfindParser::~CPropfindParser() = default;

void CPropfindParser::parse(const TString& body, list<SNameNode>* entries, const TString& requestedPath,
                            EErrorCode& status, bool rawHref) {
  m_bRawHref = rawHref;
  XML_Parser parser = XML_ParserCreateNS(nullptr, '!');
  if (!parser) {
    status.setFailure("cannot create web dav parser");
    return;
  }
  m_pEntries = entries;
  m_requestedPath = requestedPath;
  m_node.type = node_notanode;
  XML_SetUserData(parser, this);
  XML_SetElementHandler(parser, onStart, onEnd);
  XML_SetCharacterDataHandler(parser, onText);
  // XML_TRUE marks the body as complete, so a truncated document is an error. Children from
  // responses that ended before an error are already in `entries`, so the caller must look at
  // `status` before using the list.
  if (XML_Parse(parser, body.data(), body.length(), XML_TRUE) == XML_STATUS_ERROR) {
    const XML_LChar* text = XML_ErrorString(XML_GetErrorCode(parser));
    status.setFailure(text ? text : "unknown xml error");
  } else if (m_bError) {
    status.setFailure("cannot parse xml");
  } else {
    status.clear();
  }
  XML_ParserFree(parser);
}

void CPropfindParser::startElement(const char* name) {
  if (m_bError) return;
  // Text restarts at each tag, so an element with children keeps only what follows its last child.
  m_text = TString();
  const TString local(localName(name));
  m_stack.addHead(local);
  if (local.compareNoCase("propstat") == 0) {
    // What was read before a propstat, such as the href, belongs to the response. Moving it out
    // leaves m_current to this propstat alone.
    copyInto(m_response, m_current);
    m_current.removeAll();
  }
  ++m_depth;
}

void CPropfindParser::characterData(const char* text, int length) {
  if (m_bError) return;
  // Expat may deliver one element's text in several pieces, so they are joined.
  m_text.append(text, length);
}

void CPropfindParser::endElement(const char*) {
  if (m_bError) return;
  if (m_depth <= 0 || m_stack.isEmpty()) {
    m_bError = true;
    return;
  }
  --m_depth;
  const TString ended = m_stack.head()->m_element;
  SPropValue& value = m_current[ended];
  value.text = m_text;
  value.depth = m_depth;
  m_stack.removeHead();
  m_text = TString();
  // Called only after the ended element itself is recorded, because both handlers look for their
  // own element in the map.
  if (ended.compareNoCase("propstat") == 0) propstatEnded();
  else if (ended.compareNoCase("response") == 0) responseEnded();
}

void CPropfindParser::propstatEnded() {
  int32_t code = 0;
  if (recordedAt(m_current, "propstat", 2) && recordedAt(m_current, "status", 3) &&
      statusCodeOf(m_current.valueForKey("status").text, code)) {
    // A response keeps its 200 propstat's properties, whichever order the propstats come in.
    if (code == 200 || !m_response.contains("status")) copyInto(m_response, m_current);
  }
  m_current.removeAll();
}

void CPropfindParser::responseEnded() {
  // Brings in what followed the last propstat, so an href placed after the propstats is found too.
  copyInto(m_response, m_current);
  int32_t code = 0;
  TString path;
  if (recordedAt(m_response, "response", 1) && recordedAt(m_response, "propstat", 2) &&
      recordedAt(m_response, "status", 3) && recordedAt(m_response, "href", 2) &&
      statusCodeOf(m_response.valueForKey("status").text, code) &&
      hrefPath(m_response.valueForKey("href").text, m_bRawHref, path)) {
    path = path.endsWith("/") ? withoutTrailingSlash(path) : path;
    const TString requested =
        m_requestedPath.endsWith("/") ? withoutTrailingSlash(m_requestedPath) : m_requestedPath;
    if (code == 200 && !m_pEntries) {
      if (path.compare(requested) == 0) nodeFromProperties(m_response, m_node, m_bNoContentLength);
    } else if (code == 200) {
      // Only direct children pass. For a requested "/docs/", "/docs/a.txt" has the parent "/docs"
      // and is listed as "a.txt", while "/docs/sub/b" has the parent "/docs/sub" and is skipped.
      const TString parent = parentFolder(path);
      const TString parentBare = parent.endsWith("/") ? withoutTrailingSlash(parent) : parent;
      const int32_t slash = path.reverseFind('/');
      const TString name = slash >= 0 ? path.mid(slash + 1, path.length() - slash - 1) : path;
      if (!path.isEmpty() && parentBare.compare(requested) == 0 && !name.isEmpty() && name.compare(".") != 0 &&
          name.compare("..") != 0) {
        SNameNode entry;
        entry.name = name;
        entry.node.device = -1;
        // This flag is dropped: a child without a usable length is still listed, as node_notanode,
        // and m_bNoContentLength is left to stat mode.
        bool noContentLength = false;
        nodeFromProperties(m_response, entry.node, noContentLength);
        m_pEntries->addTail(entry);
      }
    } else if (code == 404) {
      if (path.compare(requested) == 0) m_bNotFound = true;
    }
  }
  m_current.removeAll();
  m_response.removeAll();
}

void CPropfindParser::nodeFromProperties(const TPropertyMap& properties, SNode& node, bool& noContentLength) {
  node.device = 0;
  if (recordedAt(properties, "getlastmodified", 4)) {
    node.mtime = parseHttpTime(properties.valueForKey("getlastmodified").text, false);
  } else {
    EErrorCode clock;
    node.mtime = getTickFromEpoch(clock);
  }
  if (recordedAt(properties, "resourcetype", 4) && recordedAt(properties, "collection", 5)) {
    node.type = node_folder;
    node.size = 0;
    // Returning here keeps a folder without a content length from being marked as unusable.
    return;
  }
  node.type = node_file;
  node.size = 0;
  bool usable = false;
  if (recordedAt(properties, "getcontentlength", 4)) {
    const TString& text = properties.valueForKey("getcontentlength").text;
    char* end = nullptr;
    // strtoll sets errno on overflow but does not clear it on success, so an old value would spoil
    // the test below. An unmoved `end` means that there was no number at all.
    errno = 0;
    const long long size = strtoll(text.c_str(), &end, 10);
    usable = end != text.c_str() && errno == 0 && size >= 0;
    if (usable) node.size = size;
  }
  if (!usable) {
    node.type = node_notanode;
    noContentLength = true;
  }
}
