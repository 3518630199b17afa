#include "backup/json_stream.h"

namespace backup {

namespace {

constexpr int kMaxDepth = 512;

bool digit(char c) { return c >= '0' && c <= '9'; }

int hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

bool JsonStream::fail(std::string_view what, size_t at) {
  if (error.empty()) {
    json::Position p = json::position_of(s, at);
    error = std::string(what) + " at line " + std::to_string(p.line) + " column " + std::to_string(p.column);
  }
  return false;
}

void JsonStream::skip_ws() {
  while (pos < s.size()) {
    char c = s[pos];
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') ++pos;
    else break;
  }
}

bool JsonStream::peek(json::Type& type) {
  skip_ws();
  if (pos >= s.size()) return fail("EOF while parsing a value", pos);
  switch (s[pos]) {
    case '{': type = json::Type::Object; return true;
    case '[': type = json::Type::Array; return true;
    case '"': type = json::Type::String; return true;
    case 't':
    case 'f': type = json::Type::Bool; return true;
    case 'n': type = json::Type::Null; return true;
    default:
      if (s[pos] == '-' || digit(s[pos])) {
        type = json::Type::Number;
        return true;
      }
      return fail("expected value", pos);
  }
}

bool JsonStream::literal(std::string_view word) {
  if (s.compare(pos, word.size(), word) != 0) return fail("expected value", pos);
  pos += word.size();
  return true;
}

bool JsonStream::number(std::string_view& raw) {
  size_t start = pos;
  if (s[pos] == '-') ++pos;
  if (pos >= s.size()) return fail("invalid number", start);
  if (s[pos] == '0') {
    ++pos;
  } else if (s[pos] >= '1' && s[pos] <= '9') {
    while (pos < s.size() && digit(s[pos])) ++pos;
  } else {
    return fail("invalid number", start);
  }
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    if (pos >= s.size() || !digit(s[pos])) return fail("invalid number", start);
    while (pos < s.size() && digit(s[pos])) ++pos;
  }
  if (pos < s.size() && (s[pos] == 'e' || s[pos] == 'E')) {
    ++pos;
    if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) ++pos;
    if (pos >= s.size() || !digit(s[pos])) return fail("invalid number", start);
    while (pos < s.size() && digit(s[pos])) ++pos;
  }
  raw = s.substr(start, pos - start);
  return true;
}

bool JsonStream::hex4(size_t at, uint32_t& out) {
  if (at + 4 > s.size()) return fail("EOF while parsing a string", s.size());
  out = 0;
  for (size_t k = 0; k < 4; ++k) {
    int h = hex(s[at + k]);
    if (h < 0) return fail("invalid escape", at + k);
    out = out << 4 | static_cast<uint32_t>(h);
  }
  return true;
}

bool JsonStream::utf8() {
  auto b = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
  uint8_t c = b(pos);
  size_t len;
  uint32_t cp, min;
  if (c >= 0xc2 && c <= 0xdf) { len = 2; cp = c & 0x1f; min = 0x80; }
  else if (c >= 0xe0 && c <= 0xef) { len = 3; cp = c & 0x0f; min = 0x800; }
  else if (c >= 0xf0 && c <= 0xf4) { len = 4; cp = c & 0x07; min = 0x10000; }
  else return fail("invalid UTF-8", pos);
  if (pos + len > s.size()) return fail("invalid UTF-8", pos);
  for (size_t k = 1; k < len; ++k) {
    if ((b(pos + k) & 0xc0) != 0x80) return fail("invalid UTF-8", pos);
    cp = cp << 6 | (b(pos + k) & 0x3f);
  }
  if (cp < min || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return fail("invalid UTF-8", pos);
  pos += len;
  return true;
}

bool JsonStream::string(std::string_view& body, bool& escaped) {
  size_t start = pos;
  ++pos;  // opening quote
  escaped = false;
  for (;;) {
    // Fast path over plain ASCII.
    while (pos < s.size()) {
      unsigned char c = static_cast<unsigned char>(s[pos]);
      if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
      ++pos;
    }
    if (pos >= s.size()) return fail("EOF while parsing a string", s.size());
    unsigned char c = static_cast<unsigned char>(s[pos]);
    if (c == '"') break;
    if (c < 0x20) return fail("control character (\\u0000-\\u001F) found while parsing a string", pos);
    if (c >= 0x80) {
      if (!utf8()) return false;
      continue;
    }
    // A backslash.
    escaped = true;
    if (pos + 1 >= s.size()) return fail("EOF while parsing a string", s.size());
    char e = s[pos + 1];
    if (e == '"' || e == '\\' || e == '/' || e == 'b' || e == 'f' || e == 'n' || e == 'r' || e == 't') {
      pos += 2;
      continue;
    }
    if (e != 'u') return fail("invalid escape", pos);
    uint32_t u = 0;
    if (!hex4(pos + 2, u)) return false;
    if (u >= 0xdc00 && u <= 0xdfff) return fail("lone trailing surrogate in hex escape", pos);
    if (u >= 0xd800 && u <= 0xdbff) {
      uint32_t lo = 0;
      if (pos + 7 >= s.size() || s[pos + 6] != '\\' || s[pos + 7] != 'u')
        return fail("unexpected end of hex escape", pos);
      if (!hex4(pos + 8, lo)) return false;
      if (lo < 0xdc00 || lo > 0xdfff) return fail("lone leading surrogate in hex escape", pos);
      pos += 12;
    } else {
      pos += 6;
    }
  }
  body = s.substr(start + 1, pos - start - 1);
  ++pos;  // closing quote
  return true;
}

bool JsonStream::enter_object(int depth) {
  if (depth >= kMaxDepth) return fail("recursion limit exceeded", pos);
  ++pos;
  return true;
}

bool JsonStream::next_key(bool first, std::string_view& body, bool& escaped, size_t& key_at,
                          size_t& closed_at) {
  skip_ws();
  if (first) {
    if (pos < s.size() && s[pos] == '}') {
      closed_at = pos++;
      return false;
    }
  } else {
    if (pos >= s.size()) return fail("EOF while parsing an object", pos);
    if (s[pos] == '}') {
      closed_at = pos++;
      return false;
    }
    if (s[pos] != ',') return fail("expected `,` or `}`", pos);
    ++pos;
  }
  skip_ws();
  if (pos >= s.size()) return fail("EOF while parsing an object", pos);
  if (s[pos] != '"') return fail("key must be a string", pos);
  key_at = pos;
  if (!string(body, escaped)) return false;
  skip_ws();
  if (pos >= s.size()) return fail("EOF while parsing an object", pos);
  if (s[pos] != ':') return fail("expected `:`", pos);
  ++pos;
  return true;
}

bool JsonStream::enter_array(int depth) {
  if (depth >= kMaxDepth) return fail("recursion limit exceeded", pos);
  ++pos;
  return true;
}

bool JsonStream::next_element(bool first) {
  skip_ws();
  if (first) {
    if (pos < s.size() && s[pos] == ']') {
      ++pos;
      return false;
    }
    return true;
  }
  if (pos >= s.size()) return fail("EOF while parsing a list", pos);
  if (s[pos] == ']') {
    ++pos;
    return false;
  }
  if (s[pos] != ',') return fail("expected `,` or `]`", pos);
  ++pos;
  return true;
}

bool JsonStream::skip_value(int depth) {
  json::Type t;
  if (!peek(t)) return false;
  switch (t) {
    case json::Type::Null: return literal("null");
    case json::Type::Bool: return literal(s[pos] == 't' ? "true" : "false");
    case json::Type::Number: {
      std::string_view raw;
      return number(raw);
    }
    case json::Type::String: {
      std::string_view body;
      bool escaped;
      return string(body, escaped);
    }
    case json::Type::Array: {
      if (!enter_array(depth)) return false;
      for (bool first = true; next_element(first); first = false)
        if (!skip_value(depth + 1)) return false;
      return error.empty();
    }
    case json::Type::Object: {
      if (!enter_object(depth)) return false;
      std::string_view key;
      bool escaped;
      size_t key_at, closed_at;
      for (bool first = true; next_key(first, key, escaped, key_at, closed_at); first = false)
        if (!skip_value(depth + 1)) return false;
      return error.empty();
    }
  }
  return false;
}

bool JsonStream::end() {
  skip_ws();
  if (pos != s.size()) return fail("trailing characters", pos);
  return true;
}

}  // namespace backup
