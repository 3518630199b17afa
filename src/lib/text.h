// Text helpers shared by the commands.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Removes leading and trailing Unicode white space (the White_Space property:
// U+0009-000D, U+0020, U+0085, U+00A0, U+1680, U+2000-200A, U+2028, U+2029,
// U+202F, U+205F, U+3000) from UTF-8 text.
std::string trim_unicode(std::string_view s);

// `s` with every invalid UTF-8 sequence replaced by U+FFFD.
std::string to_valid_utf8(std::string_view s);

// Text folded for comparing without regard to letter case, in every script
// the C library knows (Unicode simple case mappings: the lower case of the
// upper case, so "CAFÉ" and "Café", "ΣΟΦΙΑ" and "σοφια" fold alike). Invalid
// UTF-8 is kept as it is. Accents are kept: "Cafe" and "Café" differ.
std::string fold_case(std::string_view s);

// Appends the code point `cp` (at most U+10FFFF) to `out` as UTF-8.
void append_utf8(std::string& out, uint32_t cp);
