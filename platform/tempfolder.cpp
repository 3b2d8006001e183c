/*
 * Fills a template's trailing X's with random characters and creates the folder. mkdir itself
 * tells whether the name is free, so no other process can take it between a check and the
 * creation.
 */
#include "platform/tempfolder.h"

#include <errno.h>
#include <sys/random.h>
#include <sys/stat.h>

#include <cstring>

namespace platform {

int mkdtempAnyX(char* templ) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  const size_t length = strlen(templ);
  size_t count = 0;
  while (count < length && templ[length - 1 - count] == 'X') ++count;
  if (count == 0) return EINVAL;
  // Found once, because the first attempt overwrites the X's; later attempts refill the same
  // places.
  char* suffix = templ + length - count;

  for (int attempt = 0; attempt < 10000; ++attempt) {
    unsigned char random[64];
    for (size_t done = 0; done < count;) {
      size_t chunk = count - done < sizeof random ? count - done : sizeof random;
      ssize_t got = getrandom(random, chunk, 0);
      if (got < 0) {
        if (errno == EINTR) continue;
        return errno;
      }
      // 62 symbols: drop the values that would bias the choice.
      for (ssize_t i = 0; i < got && done < count; ++i) {
        // 248 is 4 * 62, so each symbol gets exactly four byte values; keeping 248 to 255 would
        // favour A to H.
        if (random[i] >= 248) continue;
        suffix[done++] = kAlphabet[random[i] % 62];
      }
    }
    if (mkdir(templ, 0700) == 0) return 0;
    if (errno != EEXIST) return errno;
  }
  return EEXIST;
}

}  // namespace platform
