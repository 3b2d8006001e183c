// What the change monitor asks of a job's inclusion and exclusion rules. The engine's match list
// implements it; the file-system layer knows the rules only through this question.
#pragma once

#include <cstdint>

#include "foundation/SNode.h"
#include "foundation/TString.h"

class IMatchList {
 public:
  // True when the rules include the path. `node` gives the item's facts (only its type is read: a folder
  // is type 2). `reason` gets the text that says why, `rule` the number of the deciding pattern (or -1).
  // Reads only: many threads may ask at the same time while nobody changes the rules. No status.
  virtual bool isPathIncluded(const TString& path, const SNode& node, TString& reason, int32_t& rule) const = 0;

 protected:
  ~IMatchList() = default;
};
