// Folding text for the member search: the SQL functions `sf_fold(text)` and
// `sf_digits(text)` registered on every connection by db::open, and the same
// folding for the searched words.
//
// sf_fold lowers ASCII letters and replaces the Latin letters with diacritics
// of U+00C0..U+017F by their plain lower-case letters ("Zoë" -> "zoe",
// "ÆSØ" -> "aeso", "ß" -> "ss"); combining marks U+0300..U+036F are dropped,
// so decomposed text folds the same way. Every other character is kept.
// sf_digits keeps only the ASCII digits ("(555) 010-2030" -> "5550102030").
// NULL gives NULL for both.
#pragma once

#include <string>
#include <string_view>

namespace db {

std::string fold_text(std::string_view s);
std::string digits_of(std::string_view s);

}  // namespace db
