#include "tools/corvel_pack/ansi_text.h"

#include "tools/corvel_pack/code_page.h"
#include "tools/corvel_pack/json_reader.h"

std::string QuoteAnsi(const std::string& ansi, unsigned codePage) { return JsonQuote(CodePageToUtf8(ansi, codePage)); }
