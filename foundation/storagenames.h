// The rules that make an item name acceptable to a storage.
//
// An item is stored under its own name whenever the storage accepts it. Storages refuse different
// things: the characters Windows file systems refuse, the characters a command shell treats
// specially, line breaks, blanks at the start or end, a final dot, long names, and a few names of
// their own (Dropbox, WebDAV). Which rules a storage needs is one flag word, ENamespaceFlag; the
// node tree applies the rules in its fixed order. Every escape writes a byte as "_%02X" (":" becomes
// "_3A"); "_" and the hexadecimal digits are in no escaped set, so a later rule never escapes an
// escape, and bytes from 0x80 up (UTF-8 sequences) are never escaped.
//
// All functions are pure and may run on any thread at the same time.
#pragma once

#include <cstdint>

#include "foundation/TString.h"

class EErrorCode;

// The namespace flags of a storage.
enum ENamespaceFlag : uint16_t {
  ns_shortnames = 0x1,    // names cut to 20 bytes instead of 255
  ns_windows = 0x2,       // escapeWindowsCharacters
  ns_encrypted = 0x4,     // items get random names; no other rule applies
  ns_terminal = 0x8,      // escapeTerminalCharacters
  ns_outerspaces = 0x10,  // escapeOuterSpaces
  ns_linebreaks = 0x20,   // escapeLineBreaks
  ns_trailingdot = 0x40,  // escapeTrailingDots
  ns_dropbox = 0x80,      // reservedDropboxName
  ns_webdav = 0x100,      // reservedWebName
};

// Escapes the bytes 0x01..0x1F and " % * : < > ? \ |.
TString escapeWindowsCharacters(const TString& name);

// Escapes line feed, carriage return and ! " # $ % & ' ( ) * + - / < = > ? @ [ \ ] ^ { | } ~
// (not the colon, comma, semicolon, space, dot, underscore or back quote).
TString escapeTerminalCharacters(const TString& name);

// Escapes carriage returns and line feeds.
TString escapeLineBreaks(const TString& name);

// Escapes the run of spaces at the start and the run at the end (a name of spaces only: every
// byte); inner spaces stay.
TString escapeOuterSpaces(const TString& name);

// Replaces a final "." by "_2E" (only the last byte: "a.." gives "a._2E").
TString escapeTrailingDots(const TString& name);

// The stored form of a name Dropbox keeps for itself, compared after ASCII lower-casing:
// desktop.ini, thumbs.db, .ds_store, .dropbox, .dropbox.attr -> "tsy_" + the lower-case name;
// "icon\r" -> "tsy_icon". Any other name is returned as given.
TString reservedDropboxName(const TString& name);

// "tsy_htaccess" for ".htaccess" in any ASCII case; any other name as given.
TString reservedWebName(const TString& name);

// Fits a name to `limit` bytes. Index 0: the name when it fits, else the name cut to limit - 2 bytes
// (at a character boundary) plus "_0". Index k > 0: name + "_<k>", the name cut so the whole fits.
// When not even the suffix fits, fails (level 2) with "not enough names in filesystem namespace for
// item <name>" and leaves out alone; on success clears the status.
void uniqueStorageName(const TString& name, int limit, unsigned int index, TString& out,
                       EErrorCode& status);

// The longest prefix of text of at most n bytes that does not split a UTF-8 character; the text
// itself when it is not longer than n.
void truncateUtf8(const TString& text, int n, TString& out);
