// Reading property-list files (the XML form) that other programs keep, such as a mail program's list
// of accounts.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace platform {

struct SPropertyListValue {
  enum EKind { other, string, array, dictionary };
  EKind kind = other;
  std::string text;                                                   // a string's text (scalars: their text)
  std::vector<SPropertyListValue> items;                              // an array's elements
  std::vector<std::pair<std::string, SPropertyListValue>> entries;   // a dictionary's keys and values, in order

  // Defined where the type is complete: a vector of pairs holding the type itself cannot be sized
  // inside its own definition by every compiler.
  SPropertyListValue();
  SPropertyListValue(const SPropertyListValue&);
  SPropertyListValue(SPropertyListValue&&) noexcept;
  SPropertyListValue& operator=(const SPropertyListValue&);
  SPropertyListValue& operator=(SPropertyListValue&&) noexcept;
  ~SPropertyListValue();

  // A dictionary's value for `key`, or null (also when this is no dictionary).
  const SPropertyListValue* find(const std::string& key) const;
};

// Reads the XML property list in the file `path` into `root`. False when the file is missing, larger
// than 16 MiB, not well-formed XML, not a property list (the binary form included) or nested deeper
// than 256 levels; `root` is then unspecified. Thread-safe.
bool readPropertyList(const std::string& path, SPropertyListValue& root);

}  // namespace platform
