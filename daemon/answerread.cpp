/*
 * Fills one answer piece by piece. Each piece is sized for its worst-case escaped form, then
 * charged at its real escaped size, so room shrinks only by what was used.
 */
#include "daemon/answerread.h"

#include <algorithm>

#include "filesystem/CBaseFileSystem.h"
#include "protocol/commandfields.h"

void readForOneAnswer(CBaseFileSystem& fs, int32_t handle, uint32_t asked, int32_t limit, TString& data,
                      bool& endOfFile, EErrorCode& status) {
  data = TString();
  endOfFile = false;
  status.clear();
  const int64_t emptyField = static_cast<int64_t>(TCommandField<TString>::size(TString()));
  int64_t wanted = std::min<int64_t>(asked, limit);
  int64_t room = limit;  // escaped bytes still free
  bool first = true;
  while (wanted > 0) {
    // A piece of n bytes escapes to at most 2n + 1 bytes.
    const int64_t piece = std::min<int64_t>(wanted, (room - 1) / 2);
    // Stops before the reads become small, except for the first, so a small limit still yields
    // data. With 10000 asked and a limit of 10000, the first piece is (10000 - 1) / 2 = 4999
    // bytes.
    if (piece <= 0 || (!first && piece < 4096 && piece < wanted)) break;
    first = false;
    TString part;
    bool ended = false;
    fs.readFile(handle, static_cast<int32_t>(piece), part, ended, status);
    if (status.isFailure()) return;
    if (data.isEmpty()) {
      data = part;
    } else {
      data.append(part);
    }
    wanted -= part.length();
    room -= static_cast<int64_t>(TCommandField<TString>::size(part)) - emptyField;
    if (ended) {
      endOfFile = true;
      return;
    }
    if (part.length() < piece) return;  // the file ended with this piece
  }
}
