/*
 * Moves a position over JSON text without building a tree, handing out strings and numbers as
 * views into that text. Callers peek for the type and then use the matching reader, which expects
 * the position at the value's first character. Containers are walked by an enter call and repeated
 * next_key or next_element calls, with one value consumed after each true. A false from those two
 * means either the end or a failure, and error tells which.
 */
#include "backup/json_stream.h"

namespace backup {

namespace {

// With the outermost container at depth 0, 512 nested levels can be opened and the next one fails,
// which bounds the recursion in skip_value.
constexpr int kMaxDepth = 512;

bool digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

bool JsonStream::fail(std::string_view what, size_t at) {
  // Only the first message is kept, so later failures while callers unwind cannot hide the
  // original cause.
  if (error.empty()) {
    json::Position p = json::position_of(s, at);
    error = std::string(what) + " at line " + std::to_string(p.line) + " column " + std::to_string(p.column);
  }
  return false;
}

void JsonStream::skip_ws() {
  while (pos < s.size()) {
    char c = s[pos];
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r')
      ++pos;
    else
      break;
  }
}

// Judges by the first character alone and consumes only white space, so it can be repeated. A
// misspelt `nul` is still Null here and fails once literal reads it.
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
  // compare stops at the end of the text, so a cut-off word is unequal rather than read past the
  // end. What follows is not examined: in `truex` the x is left for the next separator or end
  // check.
  if (s.compare(pos, word.size(), word) != 0) return fail("expected value", pos);
  pos += word.size();
  return true;
}

bool JsonStream::number(std::string_view& raw) {
  size_t start = pos;
  json::ScanError e;
  if (!json::scan_number(s, pos, e)) return fail(e.what, e.at);
  raw = s.substr(start, pos - start);
  return true;
}

bool JsonStream::string(std::string_view& body, bool& escaped) {
  size_t start = pos;
  json::ScanError e;
  if (!json::scan_string(s, pos, escaped, e)) return fail(e.what, e.at);
  // The position is now past the closing quote. For "ab" starting at 0 it is 4, giving 4 - 0 - 2 =
  // 2 characters from index 1.
  body = s.substr(start + 1, pos - start - 2);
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
  // A closing brace straight after a comma ends up here, so {"a":1,} is refused.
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
    // Nothing is checked yet: for a lone `[` it is the peek at the element that reports the end of
    // the text.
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
      // The loop ends on `]` and on a failure in next_element alike, so error has to decide the
      // result.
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
