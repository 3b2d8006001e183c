// CPropfindParser: one parse of one PROPFIND answer (a WebDAV multistatus document) on expat with
// namespace processing. In stat mode it describes the one resource the request named; in listing
// mode it collects the children of the requested folder.
//
// Elements are recognised by their local name in any namespace and any letter case. Each element
// that ends is recorded with its text and its depth (the number of elements around it: multistatus
// 0, response 1, href and propstat 2, prop and the propstat's status 3, the properties 4, collection
// 5). A response counts when its status (the 200 of any propstat, else the first other one) and its
// href are there; the href is taken as a path: percent-decoded ("%XX" only: a "+" stays a "+")
// unless the server's hrefs were found to be raw, an absolute URL losing its scheme and server, one
// trailing "/" removed. A requested path ending in "/" is compared without it.
//
// Listing mode skips the requested folder itself, the root, and every child whose name is ".", ".."
// or holds a zero byte: a server never makes the caller walk out of the folder.
//
// Threads: a parser belongs to the call that made it.
#pragma once

#include <cstdint>

#include "filesystem/CBaseFileSystem.h"
#include "foundation/EErrorCode.h"
#include "foundation/ItemTraits.h"
#include "foundation/SNode.h"
#include "foundation/TString.h"
#include "foundation/list.h"
#include "foundation/map.h"

// The value of a recorded element: its text and its depth.
struct SPropValue {
  TString text;
  int32_t depth = 0;
};

// Recorded elements by local name, without regard to case.
typedef map<TString, SPropValue, CItemStringTrait<> > TPropertyMap;

class CPropfindParser {
 public:
  CPropfindParser();
  ~CPropfindParser();
  CPropfindParser(const CPropfindParser&) = delete;
  CPropfindParser& operator=(const CPropfindParser&) = delete;

  // Parses the whole body in one call. entries: listing mode (the children are appended to it);
  // null: stat mode (m_node describes the requested path; type 4 when the answer does not describe
  // it). Failures (level 2, no flags): "cannot create web dav parser"; expat's own text for a
  // document that is not well formed; "cannot parse xml" when an element ended with none open.
  void parse(const TString& body, list<SNameNode>* entries, const TString& requestedPath, EErrorCode& status,
             bool rawHref);

  // The node a response's properties describe: a folder when resourcetype holds collection (size 0),
  // else a file of getcontentlength bytes; without a usable getcontentlength (missing, not a number,
  // negative) type 4 and noContentLength set. The time is getlastmodified's, or now without one.
  // Device 0.
  static void nodeFromProperties(const TPropertyMap& properties, SNode& node, bool& noContentLength);

  // The element handlers, called by expat through the parse (name: namespace URI, '!', local name).
  void startElement(const char* name);
  void endElement(const char* name);
  void characterData(const char* text, int length);

  SNode m_node;                     // stat mode's result
  bool m_bNotFound = false;         // a 404 propstat named the requested path
  bool m_bNoContentLength = false;  // a file without a usable getcontentlength was described
  bool m_bError = false;            // an element ended with none open

 private:
  void propstatEnded();
  void responseEnded();

  list<SNameNode>* m_pEntries = nullptr;
  TString m_requestedPath;
  int32_t m_depth = 0;
  list<TString> m_stack;  // local names of the open elements, innermost first
  TString m_text;
  TPropertyMap m_current;
  TPropertyMap m_response;
  bool m_bRawHref = false;
};

// The path an href names: percent-decoded ("%XX" only) unless raw, then the path part of an absolute
// URL. False when the href does not decode (a "%" without two hex digits, or a zero byte).
bool hrefPath(const TString& href, bool raw, TString& path);
