/*
 * Builds JSON text by appending to one string, with a stack holding one Level for each open array
 * or object. Every value method first calls before_value(), which uses the top Level to decide on
 * a comma and a line break; key() does the same for object members and marks that its value
 * follows on the same line. Calls must nest properly, since key() and the end methods read the top
 * of the stack without checking that it exists.
 */
#include "lib/json_writer.h"

#include <charconv>
#include <cstdint>
#include <cstring>

namespace {

// Whether any of the eight bytes in `w` is below 0x20, '"' or '\\'.
inline bool needs_escape8(uint64_t w) {
  // Tests eight bytes at once, leaving a high bit set where a byte matches. For 0x1f, subtracting
  // 0x20 wraps to 0xff, so its high bit is set; for 0xc3, `& ~w` clears it again. XOR turns a
  // searched character into zero, which the subtraction of one then exposes. A borrow can also
  // mark the byte above a match, but never without a real match, so the yes or no is exact.
  constexpr uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
  uint64_t below = (w - ones * 0x20) & ~w;  // bytes < 0x20 (and >= 0x80: filtered below)
  uint64_t quote = w ^ (ones * '"');
  uint64_t slash = w ^ (ones * '\\');
  uint64_t zq = (quote - ones) & ~quote;
  uint64_t zs = (slash - ones) & ~slash;
  return ((below | zq | zs) & highs) != 0;
}

}  // namespace

void json_escape_to(std::string& out, std::string_view s) {
  static const char kHex[] = "0123456789abcdef";
  out.reserve(out.size() + s.size() + 2);
  out.push_back('"');
  const char* p = s.data();
  size_t n = s.size();
  // Plain bytes are only counted past and are copied in one append when an escape or the end
  // comes. For abc"de, the quote at 3 flushes bytes 0 to 2, writes \" and sets run to 4; the final
  // append adds de.
  size_t run = 0;  // start of the pending run of plain bytes
  size_t i = 0;
  while (i < n) {
    // Skip plain bytes eight at a time.
    while (i + 8 <= n) {
      uint64_t w;
      std::memcpy(&w, p + i, 8);
      if (needs_escape8(w)) break;
      i += 8;
    }
    // A text whose remaining length is a multiple of eight can be used up by the fast loop,
    // leaving no byte to read.
    if (i >= n) break;
    // Unsigned, so that UTF-8 bytes from 0x80 up compare as large and are not taken for control
    // characters.
    unsigned char c = static_cast<unsigned char>(p[i]);
    const char* esc = nullptr;
    switch (c) {
      case '"': esc = "\\\""; break;
      case '\\': esc = "\\\\"; break;
      case '\b': esc = "\\b"; break;
      case '\t': esc = "\\t"; break;
      case '\n': esc = "\\n"; break;
      case '\f': esc = "\\f"; break;
      case '\r': esc = "\\r"; break;
      default:
        if (c >= 0x20) {
          ++i;
          continue;
        }
    }
    out.append(p + run, i - run);
    run = i + 1;
    if (esc) {
      out.append(esc);
    } else {
      out.append("\\u00");
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
    ++i;
  }
  out.append(p + run, n - run);
  out.push_back('"');
}

std::string json_quote(std::string_view s) {
  std::string out;
  json_escape_to(out, s);
  return out;
}

void JsonWriter::newline() {
  out.push_back('\n');
  out.append(stack_.size() * static_cast<size_t>(indent), ' ');
}

void JsonWriter::before_value() {
  if (stack_.empty()) return;
  Level& top = stack_.back();
  // The key has already written the comma and any line break, so its value adds neither.
  if (top.after_key) {
    top.after_key = false;
    return;
  }
  // An array element.
  if (!top.first) out.push_back(',');
  top.first = false;
  if (indent) newline();
}

void JsonWriter::key(std::string_view k) {
  Level& top = stack_.back();
  if (!top.first) out.push_back(',');
  top.first = false;
  if (indent) newline();
  json_escape_to(out, k);
  out.push_back(':');
  if (indent) out.push_back(' ');
  top.after_key = true;
}

void JsonWriter::begin_object() {
  before_value();
  out.push_back('{');
  stack_.push_back({});
}

void JsonWriter::end_object() {
  bool empty = stack_.back().first;
  stack_.pop_back();
  // The level is popped first, so the closing bracket lines up with the line that opened it.
  if (indent && !empty) newline();
  out.push_back('}');
}

void JsonWriter::begin_array() {
  before_value();
  out.push_back('[');
  stack_.push_back({});
}

void JsonWriter::end_array() {
  bool empty = stack_.back().first;
  stack_.pop_back();
  if (indent && !empty) newline();
  out.push_back(']');
}

void JsonWriter::string(std::string_view s) {
  before_value();
  json_escape_to(out, s);
}

void JsonWriter::string(const std::optional<std::string>& s) {
  // The explicit view selects the other overload; a plain std::string would convert to either one.
  if (s)
    string(std::string_view(*s));
  else
    null();
}

void JsonWriter::integer(int64_t v) {
  before_value();
  // The longest value, -9223372036854775808, takes 20 characters, so the conversion cannot run out
  // of room.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

void JsonWriter::uinteger(uint64_t v) {
  before_value();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

void JsonWriter::boolean(bool v) {
  before_value();
  out.append(v ? "true" : "false");
}

void JsonWriter::null() {
  before_value();
  out.append("null");
}

void JsonWriter::raw(std::string_view json) {
  before_value();
  out.append(json);
}
