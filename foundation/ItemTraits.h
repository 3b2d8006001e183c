// Element traits of the container templates: how a key is passed, hashed and compared, and the shared
// empty value that map::valueForKey answers for an absent key.
//
// TItemTraits<T>:     numbers, enumerations and pointers hash to the low 32 bits of their value and
//                     compare by value; TString hashes h = h * 33 + byte (byte as signed, 64-bit
//                     arithmetic, low 32 bits) and compares with strcmp.
// CItemStringTrait:   TString keys without regard to case: the hash takes toupper of each byte, keys
//                     compare with strcasecmp.
// String keys and elements are passed as zero-terminated text (STextArg takes a TString or a char
// pointer), so a lookup with a literal builds no string.
#pragma once

#include <cstdint>
#include <type_traits>

#include "foundation/TString.h"

// Zero-terminated text passed to a container; a null pointer stands for the empty text.
struct STextArg {
  STextArg(const char* text) : m_psz(text ? text : "") {}
  STextArg(const TString& text) : m_psz(text.c_str()) {}
  operator const char*() const { return m_psz; }
  const char* m_psz;
};

// The string hashes: h = h * 33 + byte, the byte as a signed value, over 64 bits; the low 32 bits.
uint32_t hashText(const char* text);
// The same over toupper of each byte.
uint32_t hashTextNoCase(const char* text);
// The one shared empty TString (built on first use, never modified).
const TString& emptyTextValue();

template <class T>
struct TItemTraits {
  typedef const T& TArg;

  static uint32_t hash(const T& value) {
    if constexpr (std::is_pointer_v<T>) {
      return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(value));
    } else {
      static_assert(std::is_integral_v<T> || std::is_enum_v<T>, "no hash for this key type");
      return static_cast<uint32_t>(static_cast<uint64_t>(value));
    }
  }
  static bool equal(const T& stored, const T& key) { return stored == key; }
  static const T& argOf(const T& value) { return value; }
  // The value a container constructs from an argument.
  static const T& make(const T& arg) { return arg; }
  // A default value shared by every caller, built on first use.
  static const T& emptyValue() {
    static const T s_empty{};
    return s_empty;
  }
};

template <>
struct TItemTraits<TString> {
  typedef STextArg TArg;
  static uint32_t hash(STextArg key) { return hashText(key.m_psz); }
  static bool equal(const TString& stored, STextArg key) { return stored.compare(key.m_psz) == 0; }
  static STextArg argOf(const TString& value) { return STextArg(value); }
  static TString make(STextArg arg) { return arg.m_psz; }
  static const TString& emptyValue() { return emptyTextValue(); }
};

// Character traits parameter of CItemStringTrait (only the default exists).
template <class C>
struct CCharTraitByDefault {};

template <class S = TString, class C = CCharTraitByDefault<char> >
struct CItemStringTrait {
  static_assert(std::is_same_v<S, TString>, "case-insensitive traits exist for TString only");
  typedef STextArg TArg;
  static uint32_t hash(STextArg key) { return hashTextNoCase(key.m_psz); }
  static bool equal(const TString& stored, STextArg key) { return stored.compareNoCase(key.m_psz) == 0; }
  static STextArg argOf(const TString& value) { return STextArg(value); }
  static TString make(STextArg arg) { return arg.m_psz; }
  static const TString& emptyValue() { return emptyTextValue(); }
};
