// Checks shared by the pages this system serves on the computer itself (wardend's status page, the
// application's window page): whether a request names the server the way a page of its own does,
// and how a text goes into HTML.
#pragma once

#include "foundation/TString.h"
#include "net/CHttpDialog.h"

class CSocket;

// A request must name this server the way a page of its own does: the Host line is 127.0.0.1 or
// localhost at the page's port (or, with remote access, the address the connection came in on), and
// an Origin line, when present, is "http://" and that same host. The port is the one the accepted
// socket is bound to. Pure apart from getsockname; any thread.
bool postOriginAccepted(const THttpHeaderMap& headers, const CSocket& socket, bool remoteAccess);

// The text with "&", "<", ">", '"' and "'" replaced by their HTML entities. Pure; any thread.
TString htmlEscape(const TString& text);
