#include "tools/corvel_pack/ansi_text.h"

#include "tools/corvel_pack/code_page.h"
#include "tools/corvel_pack/json_reader.h"

bool Utf8ToAnsi(const std::string& utf8, std::string& ansi, unsigned long* badCodePoint, unsigned codePage) {
    uint32_t bad = 0;
    bool ok = Utf8ToCodePage(utf8, codePage, ansi, &bad);
    if (!ok && badCodePoint) *badCodePoint = bad;
    return ok;
}

std::string QuoteAnsi(const std::string& ansi, unsigned codePage) { return JsonQuote(CodePageToUtf8(ansi, codePage)); }
