#include "foundation/MessageCatalogue.h"

// Constant-initialised, so it is usable from any static initialiser; its destructor empties it at exit.
constinit map<TString, TString> g_messageCatalogue;
