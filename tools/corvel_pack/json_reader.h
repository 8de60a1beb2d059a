// A small JSON reader that keeps where each value and key stood, so that a manifest's mistakes can
// be reported at their line and column. Strict RFC 8259 syntax, UTF-8 text only; a key that stands
// twice in one object is an error. Strings may hold the escapes \udc80 to \udcff on their own (no
// high surrogate before them): they stand for the raw bytes 0x80 to 0xFF (see code_page.h) and are
// kept as the three bytes ED B2 80 to ED B3 BF.
#pragma once

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

struct JsonPlace {
    uint32_t line = 0;    // from 1
    uint32_t column = 0;  // from 1, in characters
};

enum class JsonKind : uint8_t { kNull, kBool, kNumber, kString, kArray, kObject };

struct JsonMember;
struct JsonChildren;

// An array whose items are all strings, as a manifest's long lists are, keeps them side by side:
// 33 bytes an item, and its texts can be taken as one vector.
struct JsonStrings {
    std::vector<std::string> texts;
    std::vector<JsonPlace> places;
    std::vector<uint8_t> plainText;  // JsonValue::plainText of each
};

struct JsonValue {
    JsonKind kind = JsonKind::kNull;
    bool boolean = false;
    // A string of ASCII only, without NUL, CR, TAB or '$': what most of a manifest's lines are,
    // its bytes the same in every code page, with no placeholder and nothing refused in them.
    // False says nothing.
    bool plainText = false;
    JsonPlace place;
    std::string text;  // a string's UTF-8 bytes, or a number as it was written

    // An array's items, an object's members. They stand apart, made when first asked for, so
    // that a string, which most values of a manifest are, is 40 bytes (on i686), not 64. An
    // array of strings only holds them as Strings() until Items() is asked for, which moves them
    // into values.
    const std::vector<JsonValue>& Items() const;
    const std::vector<JsonMember>& Members() const;
    std::vector<JsonValue>& Items();
    std::vector<JsonMember>& Members();
    // Null unless this is an array that holds its strings as JsonStrings.
    JsonStrings* Strings();
    const JsonStrings* Strings() const;
    // An array's count of items and the place of one, in either form.
    size_t ItemCount() const;
    JsonPlace ItemPlace(size_t i) const;
    // Makes this an array that holds its items as strings, as the reader does until an item
    // is no string.
    JsonStrings* StartStrings();

    // The member's value, or null when the object has no such key (or this is no object).
    const JsonValue* Find(const char* key) const;
    JsonValue* Find(const char* key) { return const_cast<JsonValue*>(static_cast<const JsonValue*>(this)->Find(key)); }
    bool Has(const char* key) const { return Find(key) != nullptr; }
    // A number that is a whole number from 0 to 2^64-1, written without fraction or exponent.
    bool AsUnsigned(uint64_t& value) const;

private:
    void MoveStringsToItems();

    std::unique_ptr<JsonChildren> children_;
};

struct JsonMember {
    std::string key;
    JsonPlace place;
    JsonValue value;
};

struct JsonChildren {
    std::vector<JsonValue> items;
    std::vector<JsonMember> members;
    JsonStrings strings;
    bool stringsOnly = false;  // the array's items are strings, held in strings
};

struct JsonError {
    JsonPlace place;
    std::string message;
};

// Reads text into root. False when it is no JSON document; errors then holds every problem found
// (a syntax error ends the reading; duplicate keys are all reported).
bool ParseJson(const std::string& text, JsonValue& root, std::vector<JsonError>& errors);

// True when the whole text is well-formed UTF-8 (no surrogates, nothing past U+10FFFF).
bool IsWellFormedUtf8(const std::string& text);

// The JSON string literal, quotes included, of UTF-8 text (raw-byte escapes written back as \udcXX).
std::string JsonQuote(const std::string& utf8);
