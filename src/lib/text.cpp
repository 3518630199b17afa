/*
 * Trims, repairs and case-folds UTF-8 text one decoded sequence at a time. The three walks share a
 * strict decoder that returns 0 for a bad sequence, and differ in what they do then: trimming
 * stops, repairing writes a replacement character, and folding copies the byte through.
 * append_utf8 is the decoder's inverse and writes the folded letters.
 */
#include "lib/text.h"

#include <locale.h>
#include <wctype.h>

#include <cstdint>

namespace {

// Takes a code point, not a byte: the bytes 0x85 and 0xa0 also occur inside longer sequences, so
// callers decode first.
bool is_white(uint32_t c) {
  return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f ||
         c == 0x3000;
}

// Decodes one UTF-8 sequence at s[i]; returns its length, or 0 when invalid.
size_t decode(std::string_view s, size_t i, uint32_t& cp) {
  auto b = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
  uint8_t c = b(i);
  if (c < 0x80) {
    cp = c;
    return 1;
  }
  size_t len;
  uint32_t min;
  // The lead bytes c0 and c1 could only spell values below 0x80, and those above f4 only values
  // past U+10FFFF, so they are refused.
  if (c >= 0xc2 && c <= 0xdf) {
    len = 2;
    cp = c & 0x1f;
    min = 0x80;
  } else if (c >= 0xe0 && c <= 0xef) {
    len = 3;
    cp = c & 0x0f;
    min = 0x800;
  } else if (c >= 0xf0 && c <= 0xf4) {
    len = 4;
    cp = c & 0x07;
    min = 0x10000;
  } else
    return 0;
  if (i + len > s.size()) return 0;
  for (size_t k = 1; k < len; ++k) {
    if ((b(i + k) & 0xc0) != 0x80) return 0;
    cp = (cp << 6) | (b(i + k) & 0x3f);
  }
  // Refuses overlong forms (e0 80 80 gives 0, below 0x800) and surrogates (ed a0 80 gives 0xd800).
  if (cp < min || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return 0;
  return len;
}

}  // namespace

std::string trim_unicode(std::string_view s) {
  size_t begin = 0;
  while (begin < s.size()) {
    uint32_t cp;
    size_t n = decode(s, begin, cp);
    // n is tested first because cp may be unset when decoding fails.
    if (n == 0 || !is_white(cp)) break;
    begin += n;
  }
  size_t end = s.size();
  while (end > begin) {
    // Step back to the start of the last sequence.
    size_t start = end - 1;
    while (start > begin && (static_cast<uint8_t>(s[start]) & 0xc0) == 0x80 && end - start < 4) --start;
    uint32_t cp;
    size_t n = decode(s, start, cp);
    // The sequence must fill the whole span: a space followed by a stray 0x80 decodes to length 1
    // where 2 was stepped over, so trimming stops there.
    if (n != end - start || !is_white(cp)) break;
    end = start;
  }
  return std::string(s.substr(begin, end - begin));
}

std::string to_valid_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    uint32_t cp;
    size_t n = decode(s, i, cp);
    if (n) {
      out.append(s.substr(i, n));
      i += n;
      continue;
    }
    out.append("\xef\xbf\xbd");
    // Skip the maximal prefix of a valid sequence as one replacement.
    uint8_t c = static_cast<uint8_t>(s[i]);
    size_t want = c >= 0xf0 ? 4 : c >= 0xe0 ? 3 : c >= 0xc0 ? 2 : 1;
    size_t k = 1;
    while (k < want && i + k < s.size() && (static_cast<uint8_t>(s[i + k]) & 0xc0) == 0x80) ++k;
    // For e2 82 followed by "a", k is 2, so both bytes share one replacement. Bytes that cannot
    // lead a sequence advance by one.
    i += (c >= 0xc2 && c <= 0xf4) ? k : 1;
  }
  return out;
}

namespace {

// The C library's Unicode character tables, whatever locale the program runs
// in; null when the C library has no C.UTF-8 (ASCII letters are folded then).
locale_t unicode_ctype() {
  // Made once and kept for the life of the process; the global locale is untouched.
  static const locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  return l;
}

}  // namespace

std::string fold_case(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  locale_t l = unicode_ctype();
  size_t i = 0;
  while (i < s.size()) {
    uint32_t cp;
    size_t n = decode(s, i, cp);
    if (n == 0) {
      out.push_back(s[i++]);
      continue;
    }
    i += n;
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp >= 'A' && cp <= 'Z' ? cp + 32 : cp));
      continue;
    }
    if (!l) {
      out.append(s.substr(i - n, n));
      continue;
    }
    // Lower case of the upper case: "ſ" and "s", "ς" and "σ" fold together.
    auto upper = static_cast<uint32_t>(towupper_l(static_cast<wint_t>(cp), l));
    // Encoded afresh because the length can change: "ſ" takes two bytes, its folded "s" one.
    append_utf8(out, static_cast<uint32_t>(towlower_l(static_cast<wint_t>(upper), l)));
  }
  return out;
}

// U+00E9 becomes c3 a9. Surrogates are not checked for and would come out as bytes that decode
// refuses.
void append_utf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xc0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xe0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
  } else {
    out.push_back(static_cast<char>(0xf0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
  }
}
