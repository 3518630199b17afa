#include "db/fold.h"

#include <cstdint>

namespace db {

namespace {

// Plain letters of U+00C0..U+00FF; '*' marks the entries spelled out below
// and '.' the characters kept as they are (the multiplication and division signs).
constexpr std::string_view kLatin1 =
    "aaaaaa*ceeeeiiii"   // C0..CF (C6 Æ)
    "dnooooo.ouuuuy**"   // D0..DF (DE Þ, DF ß)
    "aaaaaa*ceeeeiiii"   // E0..EF (E6 æ)
    "dnooooo.ouuuuy*y";  // F0..FF (FE þ)

// Plain letters of U+0100..U+017F; 'I' stands for "ij" and 'O' for "oe".
constexpr std::string_view kLatinExtendedA =
    "aaaaaaccccccccddddeeeeeeeeeegggggggghhhhiiiiiiiiiiIIjjkkkllllllllllnnnnnnnnnooooooOOrrrrrrssssssss"
    "ttttttuuuuuuuuuuuuwwyyyzzzzzzs";

static_assert(kLatin1.size() == 64);
static_assert(kLatinExtendedA.size() == 128);

// Decodes one UTF-8 sequence at s[i]; returns its length, or 0 when it is not
// a valid sequence (the byte is then kept as it is).
size_t decode(std::string_view s, size_t i, uint32_t& cp) {
  auto b = static_cast<unsigned char>(s[i]);
  size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
  if (n == 0 || i + n > s.size()) return 0;
  cp = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
  for (size_t k = 1; k < n; ++k) {
    auto c = static_cast<unsigned char>(s[i + k]);
    if ((c >> 6) != 2) return 0;
    cp = (cp << 6) | (c & 0x3F);
  }
  return n;
}

}  // namespace

std::string fold_text(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    uint32_t cp = 0;
    size_t n = decode(s, i, cp);
    if (n == 0) {
      out += s[i++];
      continue;
    }
    if (cp < 0x80) {
      char c = static_cast<char>(cp);
      out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    } else if (cp >= 0x300 && cp <= 0x36F) {
      // a combining mark: dropped
    } else if (cp >= 0xC0 && cp <= 0xFF && kLatin1[cp - 0xC0] != '.') {
      char c = kLatin1[cp - 0xC0];
      if (c != '*')
        out += c;
      else if (cp == 0xC6 || cp == 0xE6)
        out += "ae";
      else if (cp == 0xDE || cp == 0xFE)
        out += "th";
      else
        out += "ss";
    } else if (cp >= 0x100 && cp <= 0x17F) {
      char c = kLatinExtendedA[cp - 0x100];
      if (c == 'I')
        out += "ij";
      else if (c == 'O')
        out += "oe";
      else
        out += c;
    } else {
      out.append(s.substr(i, n));
    }
    i += n;
  }
  return out;
}

std::string digits_of(std::string_view s) {
  std::string out;
  for (char c : s)
    if (c >= '0' && c <= '9') out += c;
  return out;
}

}  // namespace db
