// Property lists in their XML form: read from files that other programs keep (a mail program's list
// of accounts) or from bytes a program carries (the helper daemon's job description), and written
// (the job file made from that description).
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace platform {

struct SPropertyListValue {
  enum EKind { other, string, array, dictionary };
  EKind kind = other;
  std::string text;                                                   // a string's text (scalars: their text)
  std::string element;                                                // a scalar's element: "string", "true", "integer", ...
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

// The same for the bytes of a property list held in memory (same limits).
bool readPropertyListText(const std::string& bytes, SPropertyListValue& root);

// The XML text of a property list whose root is `root`: the XML declaration, the plist element, then
// dictionaries, arrays and scalars as read (a scalar is written as its element with its text, "true"
// and "false" as empty elements, an element the format does not know as "string"), every text
// escaped. Never fails.
std::string writePropertyList(const SPropertyListValue& root);

}  // namespace platform
