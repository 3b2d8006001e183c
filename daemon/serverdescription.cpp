/*
 * Builds the description once, during static initialisation, from kServerVersion and the system's
 * version text.
 */
#include "daemon/serverdescription.h"

#include "foundation/systeminfo.h"

TString makeServerDescription() {
  TString text;
  text.format("server version: %s, system version:%s", kServerVersion, osVersionText().c_str());
  return text;
}

const TString g_serverDescription = makeServerDescription();
