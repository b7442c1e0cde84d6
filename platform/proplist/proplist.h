// Property lists: strings, data, arrays and dictionaries, read from and
// written to their classic text form (see README.md for the syntax).
#pragma once

#include <cstddef>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

struct PLObject;
// A property-list object; null stands for "no object" (a failed lookup or parse).
using proplist_t = std::shared_ptr<PLObject>;

struct PLData {
    std::vector<unsigned char> bytes;
};
struct PLArray {
    std::vector<proplist_t> items;
};
struct PLDictionary {
    std::vector<std::pair<proplist_t, proplist_t>> entries;  // kept in insertion order
    // The entries' positions by the hash of their keys' values, so that a
    // lookup does not compare the key with every entry. A key must not be
    // changed once it is in a dictionary.
    std::unordered_multimap<std::size_t, std::size_t> index;
};

struct PLObject {
    std::variant<std::string, PLData, PLArray, PLDictionary> value;
    std::string filename;  // where PLSave writes; empty when none
};

// ---- building -------------------------------------------------------------
proplist_t PLMakeString(std::string_view text);
proplist_t PLMakeData(std::vector<unsigned char> bytes);
proplist_t PLMakeArrayFromElements(std::initializer_list<proplist_t> items);
// A dictionary holding the given key/value pairs (a later duplicate key
// replaces the earlier value). Null keys or values are skipped.
proplist_t PLMakeDictionaryFromEntries(std::initializer_list<std::pair<proplist_t, proplist_t>> entries);

// ---- asking ---------------------------------------------------------------
bool PLIsString(const proplist_t& pl);
bool PLIsData(const proplist_t& pl);
bool PLIsArray(const proplist_t& pl);
bool PLIsDictionary(const proplist_t& pl);
// Whether two objects hold the same value (deep comparison; file names ignored).
bool PLIsEqual(const proplist_t& a, const proplist_t& b);
// The text of a string object; empty for anything else.
std::string PLGetString(const proplist_t& pl);
// Elements of an array, entries of a dictionary; 0 for anything else.
std::size_t PLGetNumberOfElements(const proplist_t& pl);
// The array's element at index, or null when out of range or not an array.
proplist_t PLGetArrayElement(const proplist_t& array, std::size_t index);
// A new array of the dictionary's keys in entry order, or null for a non-dictionary.
proplist_t PLGetAllDictionaryKeys(const proplist_t& dict);
// The value stored under key (compared by value), or null.
proplist_t PLGetDictionaryEntry(const proplist_t& dict, const proplist_t& key);

// ---- changing -------------------------------------------------------------
// Stores value under key, replacing an existing entry in place or appending a
// new one. Returns dict, or null when dict is not a dictionary or an argument is null.
proplist_t PLInsertDictionaryEntry(const proplist_t& dict, const proplist_t& key, const proplist_t& value);
proplist_t PLAppendArrayElement(const proplist_t& array, const proplist_t& item);
// Sets the file that PLSave writes to the text of the string object name.
proplist_t PLSetFilename(const proplist_t& pl, const proplist_t& name);
std::string PLGetFilename(const proplist_t& pl);

// ---- text form ------------------------------------------------------------
// The object's text form on one line.
std::string PLGetDescription(const proplist_t& pl);
// The object's text form with dictionaries and nested arrays spread over
// indented lines; level is the indentation (in steps of four spaces) of the
// line the description starts on.
std::string PLGetDescriptionIndent(const proplist_t& pl, unsigned level);
// Parses a text form holding exactly one object. Returns null on a syntax
// error; *error, when given, then receives "line N: reason".
proplist_t PLParseDescription(std::string_view text, std::string* error = nullptr);
// Reads and parses the file at path; null when it cannot be read or parsed,
// or is not a regular file of at most 64 MiB. The result's file name is set to path.
proplist_t PLGetProplistWithPath(const std::string& path, std::string* error = nullptr);
// Writes the indented text form and a newline to the object's file. With
// atomically, the text goes to a fresh temporary file beside it (O_EXCL)
// that is renamed over the target once complete: a failed save leaves the
// old file whole, and a symlink at the name is replaced, not followed. Returns false (with errno set) when no
// file name is set or the file cannot be written completely.
bool PLSave(const proplist_t& pl, bool atomically);
