/*
 * Turns code page bytes into a JSON literal by way of UTF-8, and cuts text at a separator byte.
 */
#include "tools/corvel_pack/ansi_text.h"

#include "tools/corvel_pack/code_page.h"
#include "tools/corvel_pack/json_reader.h"

std::string QuoteAnsi(const std::string& ansi, unsigned codePage) { return JsonQuote(CodePageToUtf8(ansi, codePage)); }

// "a;;b" cut at ';' gives "a", "" and "b"; empty text gives one empty part.
std::vector<std::string> SplitAtByte(const std::string& text, char separator) {
    std::vector<std::string> parts;
    for (size_t start = 0;;) {
        size_t at = text.find(separator, start);
        parts.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos) return parts;
        start = at + 1;
    }
}
