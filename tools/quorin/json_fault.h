// Why a text is not JSON. The subcommands parse without exceptions; a text
// that fails is parsed once more, by events, only to learn the reason.
#pragma once

#include <string>

// The parser's reason ("[json.exception.parse_error.101] parse error at
// line 1, column 5: ..."), or "" when it gives none.
std::string json_parse_fault(const std::string& text);
