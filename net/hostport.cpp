/*
 * Cuts a host text at its first colon when a number follows it.
 */
#include "net/hostport.h"

#include <cstdio>

TString hostWithoutPort(const TString& text) {
  const int32_t colon = text.find(':');
  if (colon < 0) return text;
  int number = 0;
  if (sscanf(text.c_str() + colon + 1, "%i", &number) != 1) return text;
  return text.left(colon);
}
