#include "tools/corvel_pack/json_reader.h"

#include <stdio.h>
#include <string.h>

#include <map>

#include "core/byte_search.h"
#include "tools/corvel_pack/byte_words.h"
#include "tools/corvel_pack/code_page.h"

namespace {

// No manifest nests deeper than a few levels; the limit keeps the reader's stack small.
const int kMaxDepth = 200;

// Length of the well-formed UTF-8 sequence at text[i], or 0.
size_t Utf8Length(const std::string& text, size_t i) {
    unsigned char b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) return 1;
    size_t n;
    uint32_t c, min;
    if (b >= 0xC2 && b <= 0xDF) {
        n = 2, c = b & 0x1F, min = 0x80;
    } else if (b >= 0xE0 && b <= 0xEF) {
        n = 3, c = b & 0x0F, min = 0x800;
    } else if (b >= 0xF0 && b <= 0xF4) {
        n = 4, c = b & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    if (text.size() - i < n) return 0;
    for (size_t k = 1; k < n; ++k) {
        unsigned char t = static_cast<unsigned char>(text[i + k]);
        if ((t & 0xC0) != 0x80) return 0;
        c = (c << 6) | (t & 0x3F);
    }
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
    return n;
}

// The bytes that a string holds as they stand, one column each: ASCII but controls, '"' and '\\'.
struct PlainAsciiTable {
    bool plain[256];
    constexpr PlainAsciiTable() : plain() {
        for (int c = 0x20; c < 0x80; ++c) plain[c] = c != '"' && c != '\\';
    }
    constexpr bool operator[](unsigned char c) const { return plain[c]; }
};
constexpr PlainAsciiTable kPlainAscii;

// What the one-letter escapes \" \\ \/ \b \f \n \r \t stand for.
struct OneLetterEscapeTable {
    char decoded[256];
    constexpr OneLetterEscapeTable() : decoded() {
        const char letters[] = "\"\\/bfnrt", meanings[] = "\"\\/\b\f\n\r\t";
        for (int k = 0; letters[k]; ++k) decoded[static_cast<unsigned char>(letters[k])] = meanings[k];
    }
    constexpr char operator[](unsigned char c) const { return decoded[c]; }
};
constexpr OneLetterEscapeTable kOneLetterEscape;

// The bytes of a word that are no plain ASCII of a string: a control, 0x80 or more, '\\', and
// '"' when quote is.
byte_words::Word NotPlain(byte_words::Word w, bool quote) {
    using namespace byte_words;
    return HasHigh(w) | HasBelow(w, 0x20) | HasByte(w, '\\') | (quote ? HasByte(w, '"') : 0);
}

// Where the run of plain bytes that starts at i ends: a word at a time while none of them is a
// control, a byte of 0x80 or more, '"' or '\\'.
size_t PlainRunEnd(const unsigned char* bytes, size_t i, size_t end) {
    using namespace byte_words;
    for (; i + kBytes <= end; i += kBytes)
        if (Word flags = NotPlain(Load(bytes + i), true)) return i + FirstFlagged(flags);
    while (i < end && kPlainAscii[bytes[i]]) ++i;
    return i;
}

class Parser {
public:
    Parser(const std::string& text, std::vector<JsonError>& errors) : text_(text), errors_(errors) {}

    bool Document(JsonValue& root) {
        if (text_.size() >= 3 && text_.compare(0, 3, "\xEF\xBB\xBF") == 0) pos_ = 3;  // a byte order mark, no column
        SkipSpace();
        if (!Value(root, 0)) return false;
        SkipSpace();
        if (pos_ < text_.size()) return Fail("unexpected text after the end of the document");
        return errors_.empty();
    }

private:
    bool Fail(const std::string& message) { return FailAt(Here(), message); }
    bool FailAt(JsonPlace place, const std::string& message) {
        errors_.push_back(JsonError{place, message});
        return false;
    }

    JsonPlace Here() const { return JsonPlace{line_, column_}; }

    // Moves over n bytes that lie on one line; a UTF-8 sequence counts as one column.
    void Advance(size_t n) {
        for (size_t k = 0; k < n; ++k, ++pos_)
            if ((static_cast<unsigned char>(text_[pos_]) & 0xC0) != 0x80) ++column_;
    }

    // Moves over c when it comes next.
    bool Take(char c) {
        if (pos_ >= text_.size() || text_[pos_] != c) return false;
        Advance(1);
        return true;
    }

    void SkipSpace() {
        while (pos_ < text_.size()) {
            char c = text_[pos_];
            if (c == '\n') {
                ++pos_;
                ++line_;
                column_ = 1;
            } else if (c == ' ' || c == '\t' || c == '\r') {
                ++pos_;
                ++column_;
            } else {
                break;
            }
        }
    }

    std::string Describe() const {
        if (pos_ >= text_.size()) return "the end of the text";
        unsigned char c = static_cast<unsigned char>(text_[pos_]);
        char buffer[32];
        if (c >= 0x21 && c < 0x7F)
            snprintf(buffer, sizeof buffer, "'%c'", c);
        else
            snprintf(buffer, sizeof buffer, "byte 0x%02X", c);
        return buffer;
    }

    bool Literal(const char* word, JsonValue& value, JsonKind kind, bool boolean) {
        size_t n = strlen(word);
        if (text_.compare(pos_, n, word) != 0) return Fail("expected a value, found " + Describe());
        Advance(n);
        value.kind = kind;
        value.boolean = boolean;
        return true;
    }

    bool Value(JsonValue& value, int depth) {
        value.place = Here();
        if (pos_ >= text_.size()) return Fail("expected a value, found the end of the text");
        switch (text_[pos_]) {
        case '{': return Object(value, depth);
        case '[': return Array(value, depth);
        case '"': value.kind = JsonKind::kString; return String(value.text, value.plainText);
        case 't': return Literal("true", value, JsonKind::kBool, true);
        case 'f': return Literal("false", value, JsonKind::kBool, false);
        case 'n': return Literal("null", value, JsonKind::kNull, false);
        default: return Number(value);
        }
    }

    bool Digits() {
        size_t start = pos_;
        while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') Advance(1);
        return pos_ > start;
    }

    bool Number(JsonValue& value) {
        size_t start = pos_;
        uint32_t startColumn = column_;
        Take('-');
        if (pos_ >= text_.size() || text_[pos_] < '0' || text_[pos_] > '9') {
            pos_ = start;
            column_ = startColumn;
            return Fail("expected a value, found " + Describe());
        }
        if (text_[pos_] == '0') {
            Advance(1);
            if (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9')
                return Fail("a number may not have a leading zero");
        } else {
            Digits();
        }
        if (Take('.')) {
            if (!Digits()) return Fail("expected a digit after the decimal point");
        }
        if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
            Advance(1);
            if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) Advance(1);
            if (!Digits()) return Fail("expected a digit in the exponent");
        }
        value.kind = JsonKind::kNumber;
        value.text = text_.substr(start, pos_ - start);
        return true;
    }

    bool Hex4(uint32_t& unit) {
        unit = 0;
        for (int k = 0; k < 4; ++k) {
            char c = pos_ < text_.size() ? text_[pos_] : 0;
            int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
            if (digit < 0) return Fail("expected four hexadecimal digits after \\u");
            unit = unit * 16 + static_cast<uint32_t>(digit);
            Advance(1);
        }
        return true;
    }

    // The common string, plain ASCII and the one-letter escapes, decoded straight into out's
    // bytes: the bytes up to the next quote, length of them, are as many as the string's or more.
    // True when that quote ended it, with plainText set as JsonValue describes it; otherwise out
    // holds what was decoded before the first byte that needs more, at pos_.
    bool PlainString(const uint8_t* here, size_t length, std::string& out, bool& plainText) {
        using namespace byte_words;
        out.resize(length);
        char* to = &out[0];
        size_t i = 0, n = 0;
        Word dollars = 0;
        bool controls = false;
        while (i < length) {
            if (i + kBytes <= length) {
                // The whole word is copied: n <= i, so it lies within out's length bytes. A '$'
                // in it past the plain bytes taken is the string's too.
                Word w = Load(here + i);
                memcpy(to + n, &w, kBytes);
                dollars |= HasByte(w, '$');
                size_t plain = kBytes;
                if (Word flags = NotPlain(w, false)) plain = FirstFlagged(flags);
                i += plain;
                n += plain;
                if (plain == kBytes) continue;
            }
            unsigned char c = here[i];
            if (kPlainAscii[c]) {
                to[n++] = static_cast<char>(c);
                dollars |= c == '$';
                ++i;
            } else if (c == '\\' && i + 1 < length && kOneLetterEscape[here[i + 1]]) {
                // (a \" ends the measured bytes at its quote: the general reading takes it)
                char decoded = kOneLetterEscape[here[i + 1]];
                to[n++] = decoded;
                controls = controls || decoded == '\r' || decoded == '\t';
                i += 2;
            } else {
                break;
            }
        }
        out.resize(n);
        pos_ += i;
        column_ += static_cast<uint32_t>(i);  // ASCII only: a column a byte
        if (i < length) return false;
        Advance(1);  // the closing quote
        plainText = !dollars && !controls;
        return true;
    }

    bool String(std::string& out, bool& plainText) {
        plainText = false;
        out.clear();
        Advance(1);  // the opening quote
        // The bytes up to the next quote are as many as the string's, or more where escapes
        // stand: one block at once for the many paths whose backslashes are all escapes.
        const uint8_t* here = reinterpret_cast<const uint8_t*>(text_.data()) + pos_;
        const uint8_t* quote = FindByte(here, static_cast<uint32_t>(text_.size() - pos_), '"');
        if (quote && PlainString(here, static_cast<size_t>(quote - here), out, plainText)) return true;
        for (;;) {
            if (pos_ >= text_.size()) return Fail("the string has no closing quote");
            unsigned char c = static_cast<unsigned char>(text_[pos_]);
            if (c == '"') {
                Advance(1);
                return true;
            }
            if (c < 0x20) return Fail(c == '\n' ? "the string has no closing quote on its line"
                                                : "a control character in a string must be written as an escape");
            if (c < 0x80 && c != '\\') {
                // A run of plain ASCII in one step: one column a byte, nothing to decode.
                size_t end = PlainRunEnd(reinterpret_cast<const unsigned char*>(text_.data()), pos_ + 1, text_.size());
                out.append(text_, pos_, end - pos_);
                column_ += static_cast<uint32_t>(end - pos_);
                pos_ = end;
                continue;
            }
            if (c != '\\') {
                size_t n = Utf8Length(text_, pos_);
                if (n == 0) return Fail("the text is not valid UTF-8 here");
                out.append(text_, pos_, n);
                Advance(n);
                continue;
            }
            JsonPlace escape = Here();
            Advance(1);
            char e = pos_ < text_.size() ? text_[pos_] : 0;
            if (char decoded = kOneLetterEscape[static_cast<unsigned char>(e)]) {
                out += decoded;
                Advance(1);
                continue;
            }
            if (e != 'u') return FailAt(escape, "unknown escape \\" + std::string(e ? 1 : 0, e));
            Advance(1);
            uint32_t unit;
            if (!Hex4(unit)) return false;
            if (unit >= 0xD800 && unit <= 0xDBFF) {
                uint32_t low = 0;
                if (text_.compare(pos_, 2, "\\u") != 0) return FailAt(escape, "a high surrogate escape must be followed by a low one");
                Advance(2);
                if (!Hex4(low)) return false;
                if (low < 0xDC00 || low > 0xDFFF) return FailAt(escape, "a high surrogate escape must be followed by a low one");
                AppendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
            } else if (unit >= 0xDC80 && unit <= 0xDCFF) {
                AppendUtf8(out, unit);  // a raw byte
            } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
                return FailAt(escape, "a low surrogate escape without a high one (only \\udc80 to \\udcff stand alone, "
                                      "for the raw bytes 0x80 to 0xFF)");
            } else {
                AppendUtf8(out, unit);
            }
        }
    }

    // A list of tens of thousands of lines grows four times at once: fewer copies of it on
    // the way, and pages reserved beyond its end are not touched.
    template <typename T>
    static void MakeRoom(std::vector<T>& list) {
        if (list.size() == list.capacity() && list.size() >= 4096) list.reserve(list.size() * 4);
    }

    bool Array(JsonValue& value, int depth) {
        if (depth >= kMaxDepth) return Fail("arrays and objects nest too deep");
        value.kind = JsonKind::kArray;
        Advance(1);
        SkipSpace();
        if (Take(']')) return true;
        std::vector<JsonValue>& items = value.Items();
        JsonStrings* strings = value.StartStrings();
        for (;;) {
            SkipSpace();
            if (strings && pos_ < text_.size() && text_[pos_] == '"') {
                MakeRoom(strings->texts);
                MakeRoom(strings->places);
                MakeRoom(strings->plainText);
                // An item goes into the three lists together, once it is read whole: an array
                // left by a mistake in a string gives the items before it.
                const JsonPlace place = Here();
                std::string text;
                bool plainText;
                if (!String(text, plainText)) return false;
                strings->places.push_back(place);
                strings->texts.push_back(std::move(text));
                strings->plainText.push_back(plainText);
            } else {
                if (strings) {
                    value.Items();  // not only strings: the ones before become values
                    strings = nullptr;
                }
                MakeRoom(items);
                items.emplace_back();
                if (!Value(items.back(), depth + 1)) return false;
            }
            SkipSpace();
            if (Take(',')) continue;
            if (Take(']')) return true;
            return Fail("expected ',' or ']' in the array, found " + Describe());
        }
    }

    bool Object(JsonValue& value, int depth) {
        if (depth >= kMaxDepth) return Fail("arrays and objects nest too deep");
        value.kind = JsonKind::kObject;
        Advance(1);
        SkipSpace();
        if (Take('}')) return true;
        std::map<std::string, JsonPlace> seen;
        for (;;) {
            SkipSpace();
            if (pos_ >= text_.size() || text_[pos_] != '"') return Fail("expected a key in quotes, found " + Describe());
            JsonMember member;
            member.place = Here();
            bool plainKey;
            if (!String(member.key, plainKey)) return false;
            SkipSpace();
            if (pos_ >= text_.size() || text_[pos_] != ':') return Fail("expected ':' after the key, found " + Describe());
            Advance(1);
            SkipSpace();
            if (!Value(member.value, depth + 1)) return false;
            auto first = seen.find(member.key);
            if (first != seen.end()) {
                FailAt(member.place, "duplicate key " + JsonQuote(member.key) + "; it first stands at line " +
                                         std::to_string(first->second.line) + ", column " +
                                         std::to_string(first->second.column));
            } else {
                seen[member.key] = member.place;
                value.Members().push_back(std::move(member));
            }
            SkipSpace();
            if (Take(',')) continue;
            if (Take('}')) return true;
            return Fail("expected ',' or '}' in the object, found " + Describe());
        }
    }

    const std::string& text_;
    std::vector<JsonError>& errors_;
    size_t pos_ = 0;
    uint32_t line_ = 1, column_ = 1;
};

}  // namespace

const std::vector<JsonValue>& JsonValue::Items() const {
    static const std::vector<JsonValue> kNone;
    if (!children_) return kNone;
    if (children_->stringsOnly) const_cast<JsonValue*>(this)->MoveStringsToItems();
    return children_->items;
}

const std::vector<JsonMember>& JsonValue::Members() const {
    static const std::vector<JsonMember> kNone;
    return children_ ? children_->members : kNone;
}

std::vector<JsonValue>& JsonValue::Items() {
    if (!children_) children_ = std::make_unique<JsonChildren>();
    if (children_->stringsOnly) MoveStringsToItems();
    return children_->items;
}

JsonStrings* JsonValue::Strings() { return children_ && children_->stringsOnly ? &children_->strings : nullptr; }
const JsonStrings* JsonValue::Strings() const { return children_ && children_->stringsOnly ? &children_->strings : nullptr; }

size_t JsonValue::ItemCount() const {
    if (!children_) return 0;
    return children_->stringsOnly ? children_->strings.places.size() : children_->items.size();
}

JsonPlace JsonValue::ItemPlace(size_t i) const {
    if (!children_) return JsonPlace{};
    return children_->stringsOnly ? children_->strings.places[i] : children_->items[i].place;
}

JsonStrings* JsonValue::StartStrings() {
    if (!children_) children_ = std::make_unique<JsonChildren>();
    children_->stringsOnly = true;
    return &children_->strings;
}

void JsonValue::MoveStringsToItems() {
    JsonStrings& strings = children_->strings;
    std::vector<JsonValue>& items = children_->items;
    items.resize(strings.places.size());
    for (size_t i = 0; i < items.size(); ++i) {
        items[i].kind = JsonKind::kString;
        items[i].place = strings.places[i];
        items[i].plainText = strings.plainText[i] != 0;
        if (i < strings.texts.size()) items[i].text.swap(strings.texts[i]);
    }
    children_->strings = JsonStrings();
    children_->stringsOnly = false;
}

std::vector<JsonMember>& JsonValue::Members() {
    if (!children_) children_ = std::make_unique<JsonChildren>();
    return children_->members;
}

const JsonValue* JsonValue::Find(const char* key) const {
    for (const JsonMember& m : Members())
        if (m.key == key) return &m.value;
    return nullptr;
}

bool JsonValue::AsUnsigned(uint64_t& value) const {
    if (kind != JsonKind::kNumber || text.empty() || text.size() > 20) return false;
    value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        uint64_t next = value * 10 + static_cast<uint64_t>(c - '0');
        if (next / 10 != value) return false;
        value = next;
    }
    return true;
}

bool ParseJson(const std::string& text, JsonValue& root, std::vector<JsonError>& errors) {
    root = JsonValue();
    return Parser(text, errors).Document(root);
}

std::string JsonQuote(const std::string& utf8) {
    std::string out = "\"";
    for (size_t i = 0; i < utf8.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(utf8[i]);
        char escape[8];
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7F) {
            snprintf(escape, sizeof escape, "\\u%04x", c);
            out += escape;
        } else if (c == 0xED && i + 2 < utf8.size() && (static_cast<unsigned char>(utf8[i + 1]) & 0xFE) == 0xB2) {
            // U+DC80..U+DCFF, a raw byte
            uint32_t unit = 0xD000 | ((static_cast<unsigned char>(utf8[i + 1]) & 0x3F) << 6) |
                            (static_cast<unsigned char>(utf8[i + 2]) & 0x3F);
            snprintf(escape, sizeof escape, "\\u%04x", unit);
            out += escape;
            i += 2;
        } else if (c == 0xC2 && i + 1 < utf8.size() && static_cast<unsigned char>(utf8[i + 1]) < 0xA0) {
            // C1 controls are invisible: escaped so that a reader sees them
            snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned char>(utf8[i + 1]));
            out += escape;
            i += 1;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}
