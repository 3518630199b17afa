/*
 * Parses JSON text into a flat array of nodes and decodes values on demand. `parse` runs a
 * recursive-descent `Parser` that appends nodes in text order, object keys included; `next` in a
 * node is the index just past its subtree, so siblings are reached without visiting children.
 * Strings and numbers are only checked during the scan and stay in the source text. The `Value`
 * methods decode them later and rely on that check instead of repeating it. A `Value` refers to
 * its `Document`, which views the caller's text, so both must outlive it.
 */
#include "lib/json_reader.h"

#include <charconv>
#include <cstring>

#include "lib/text.h"

namespace json {

namespace {

bool digit(char c) { return c >= '0' && c <= '9'; }

int hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Returns false so that a scanner can record the fault and leave in a single return statement.
bool problem(ScanError& e, const char* what, size_t at) {
  e.what = what;
  e.at = at;
  return false;
}

bool hex4(std::string_view s, size_t at, uint32_t& out, ScanError& e) {
  if (at + 4 > s.size()) return problem(e, "EOF while parsing a string", s.size());
  out = 0;
  for (size_t k = 0; k < 4; ++k) {
    int h = hex(s[at + k]);
    if (h < 0) return problem(e, "invalid escape", at + k);
    out = out << 4 | static_cast<uint32_t>(h);
  }
  return true;
}

// Checks one UTF-8 sequence starting at pos and moves past it.
bool utf8(std::string_view s, size_t& pos, ScanError& e) {
  auto b = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
  uint8_t c = b(pos);
  size_t len;
  uint32_t cp, min;
  // The lead-byte ranges leave out 0xc0 and 0xc1, which could only begin overlong forms, and bytes
  // above 0xf4, which would pass U+10FFFF. A stray continuation byte, 0x80 to 0xbf, is refused
  // too.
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
    return problem(e, "invalid UTF-8", pos);
  if (pos + len > s.size()) return problem(e, "invalid UTF-8", pos);
  for (size_t k = 1; k < len; ++k) {
    if ((b(pos + k) & 0xc0) != 0x80) return problem(e, "invalid UTF-8", pos);
    cp = cp << 6 | (b(pos + k) & 0x3f);
  }
  // `min` catches overlong forms the lead byte lets through: e0 80 80 decodes to 0, below 0x800.
  // Surrogates are not valid in UTF-8, so ed a0 80, which is 0xd800, is refused as well.
  if (cp < min || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return problem(e, "invalid UTF-8", pos);
  pos += len;
  return true;
}

}  // namespace

// Checks the grammar only, not the range, and stops at the first byte that can't continue the
// number. Judging what follows is left to the caller.
bool scan_number(std::string_view s, size_t& pos, ScanError& e) {
  size_t start = pos;
  if (pos < s.size() && s[pos] == '-') ++pos;
  if (pos >= s.size()) return problem(e, "invalid number", start);
  // A leading zero ends the integer part, so in "01" the scan stops before the 1 and `parse`
  // reports trailing characters.
  if (s[pos] == '0') {
    ++pos;
  } else if (s[pos] >= '1' && s[pos] <= '9') {
    while (pos < s.size() && digit(s[pos])) ++pos;
  } else {
    return problem(e, "invalid number", start);
  }
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    if (pos >= s.size() || !digit(s[pos])) return problem(e, "invalid number", start);
    while (pos < s.size() && digit(s[pos])) ++pos;
  }
  if (pos < s.size() && (s[pos] == 'e' || s[pos] == 'E')) {
    ++pos;
    if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) ++pos;
    if (pos >= s.size() || !digit(s[pos])) return problem(e, "invalid number", start);
    while (pos < s.size() && digit(s[pos])) ++pos;
  }
  return true;
}

// `pos` must be at the opening quote, and on success ends just past the closing one. `escaped`
// tells later readers whether the body needs `unescape` or can be used as it stands.
bool scan_string(std::string_view s, size_t& pos, bool& escaped, ScanError& e) {
  ++pos;  // opening quote
  escaped = false;
  for (;;) {
    // Fast path over plain ASCII.
    while (pos < s.size()) {
      // Where char is signed, bytes from 0x80 up would be negative and pass for control characters
      // without this cast.
      unsigned char c = static_cast<unsigned char>(s[pos]);
      if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
      ++pos;
    }
    if (pos >= s.size()) return problem(e, "EOF while parsing a string", s.size());
    unsigned char c = static_cast<unsigned char>(s[pos]);
    if (c == '"') break;
    if (c < 0x20) return problem(e, "control character (\\u0000-\\u001F) found while parsing a string", pos);
    if (c >= 0x80) {
      if (!utf8(s, pos, e)) return false;
      continue;
    }
    // A backslash.
    escaped = true;
    if (pos + 1 >= s.size()) return problem(e, "EOF while parsing a string", s.size());
    char x = s[pos + 1];
    if (x == '"' || x == '\\' || x == '/' || x == 'b' || x == 'f' || x == 'n' || x == 'r' || x == 't') {
      pos += 2;
      continue;
    }
    if (x != 'u') return problem(e, "invalid escape", pos);
    uint32_t u = 0;
    if (!hex4(s, pos + 2, u, e)) return false;
    if (u >= 0xdc00 && u <= 0xdfff) return problem(e, "lone trailing surrogate in hex escape", pos);
    if (u >= 0xd800 && u <= 0xdbff) {
      uint32_t lo = 0;
      if (pos + 7 >= s.size() || s[pos + 6] != '\\' || s[pos + 7] != 'u')
        return problem(e, "unexpected end of hex escape", pos);
      if (!hex4(s, pos + 8, lo, e)) return false;
      if (lo < 0xdc00 || lo > 0xdfff) return problem(e, "lone leading surrogate in hex escape", pos);
      pos += 12;
    } else {
      pos += 6;
    }
  }
  ++pos;  // closing quote
  return true;
}

namespace {

// Bounds the recursion between `value`, `array` and `object`, so deep nesting ends in an error
// rather than a stack overflow. The outermost container has depth 0, so 512 nested levels pass and
// the next one fails.
constexpr int kMaxDepth = 512;

// Holds the position in the text and the node array being filled. A parsing method that returns
// false has set `error`, and its caller must return at once; the nodes appended so far are then
// incomplete.
struct Parser {
  std::string_view s;
  size_t pos = 0;
  // Borrowed from the `Document` that `parse` is building.
  std::vector<Node>* nodes;
  std::string error;

  // Keeps the first error only. The line and column are worked out here by rescanning the text, so
  // that cost arises only on failure.
  bool fail(std::string_view what, size_t at) {
    if (error.empty()) {
      Position p = position_of(s, at);
      error =
          std::string(what) + " at line " + std::to_string(p.line) + " column " + std::to_string(p.column);
    }
    return false;
  }

  void skip_ws() {
    while (pos < s.size()) {
      char c = s[pos];
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r')
        ++pos;
      else
        break;
    }
  }

  bool literal(const char* word, Type type, bool flag) {
    size_t n = std::strlen(word);
    // `compare` clips at the end of the text, so a cut-off "tru" is a mismatch and nothing is read
    // past the end.
    if (s.compare(pos, n, word) != 0) return fail("expected value", pos);
    nodes->push_back(Node{pos, static_cast<uint32_t>(n), 0, type, flag});
    // Set after the push, so it equals the node's own index plus one: a scalar has no children to
    // skip.
    nodes->back().next = static_cast<uint32_t>(nodes->size());
    pos += n;
    return true;
  }

  bool number() {
    size_t start = pos;
    ScanError e;
    if (!scan_number(s, pos, e)) return fail(e.what, e.at);
    nodes->push_back(Node{start, static_cast<uint32_t>(pos - start), 0, Type::Number, false});
    nodes->back().next = static_cast<uint32_t>(nodes->size());
    return true;
  }

  bool string() {
    size_t start = pos;
    bool escaped = false;
    ScanError e;
    if (!scan_string(s, pos, escaped, e)) return fail(e.what, e.at);
    // `flag` depends on the type: here it records that the body has escapes, in a Bool node it is
    // the value itself.
    nodes->push_back(Node{start, static_cast<uint32_t>(pos - start), 0, Type::String, escaped});
    nodes->back().next = static_cast<uint32_t>(nodes->size());
    return true;
  }

  // `depth` is the number of containers already open around this value.
  bool value(int depth) {
    skip_ws();
    if (pos >= s.size()) return fail("EOF while parsing a value", pos);
    switch (s[pos]) {
      case '{': return object(depth);
      case '[': return array(depth);
      case '"': return string();
      case 't': return literal("true", Type::Bool, true);
      case 'f': return literal("false", Type::Bool, false);
      case 'n': return literal("null", Type::Null, false);
      default:
        if (s[pos] == '-' || digit(s[pos])) return number();
        return fail("expected value", pos);
    }
  }

  bool array(int depth) {
    if (depth >= kMaxDepth) return fail("recursion limit exceeded", pos);
    // Kept as an index, not a reference, because appending children can reallocate the array. The
    // node's `length` and `next` stay 0 until the children are parsed.
    size_t self = nodes->size();
    nodes->push_back(Node{pos, 0, 0, Type::Array, false});
    ++pos;
    uint32_t count = 0;
    skip_ws();
    if (pos < s.size() && s[pos] == ']') {
      ++pos;
    } else {
      for (;;) {
        if (!value(depth + 1)) return false;
        ++count;
        skip_ws();
        if (pos >= s.size()) return fail("EOF while parsing a list", pos);
        if (s[pos] == ',') {
          // Another value must follow a comma, so "[1,]" fails in `value` at the bracket.
          ++pos;
          continue;
        }
        if (s[pos] == ']') {
          ++pos;
          break;
        }
        return fail("expected `,` or `]`", pos);
      }
    }
    (*nodes)[self].length = count;
    (*nodes)[self].next = static_cast<uint32_t>(nodes->size());
    return true;
  }

  // Keys and values are stored as alternating children, while `length` counts pairs: {"a":1,"b":2}
  // has length 2 but four child nodes. A key takes exactly one node, so its value is always at the
  // key's index plus one.
  bool object(int depth) {
    if (depth >= kMaxDepth) return fail("recursion limit exceeded", pos);
    size_t self = nodes->size();
    nodes->push_back(Node{pos, 0, 0, Type::Object, false});
    ++pos;
    uint32_t count = 0;
    skip_ws();
    if (pos < s.size() && s[pos] == '}') {
      ++pos;
    } else {
      for (;;) {
        skip_ws();
        if (pos >= s.size()) return fail("EOF while parsing an object", pos);
        if (s[pos] != '"') return fail("key must be a string", pos);
        if (!string()) return false;
        skip_ws();
        if (pos >= s.size()) return fail("EOF while parsing an object", pos);
        if (s[pos] != ':') return fail("expected `:`", pos);
        ++pos;
        if (!value(depth + 1)) return false;
        ++count;
        skip_ws();
        if (pos >= s.size()) return fail("EOF while parsing an object", pos);
        if (s[pos] == ',') {
          ++pos;
          continue;
        }
        if (s[pos] == '}') {
          ++pos;
          break;
        }
        return fail("expected `,` or `}`", pos);
      }
    }
    (*nodes)[self].length = count;
    (*nodes)[self].next = static_cast<uint32_t>(nodes->size());
    return true;
  }
};

// Makes no checks, because `hex4` has already accepted these digits. Setting bit 0x20 lowers a
// letter, so F and f both give 15.
uint32_t read_hex4(std::string_view s, size_t at) {
  uint32_t v = 0;
  for (size_t k = 0; k < 4; ++k) {
    char c = s[at + k];
    int h = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
    v = v << 4 | static_cast<uint32_t>(h);
  }
  return v;
}

}  // namespace

// Columns count bytes, not characters, so a two-byte letter moves the column by two. An offset
// past the end is taken as the end.
Position position_of(std::string_view text, size_t offset) {
  Position p;
  if (offset > text.size()) offset = text.size();
  for (size_t i = 0; i < offset; ++i) {
    if (text[i] == '\n') {
      ++p.line;
      p.column = 1;
    } else {
      ++p.column;
    }
  }
  return p;
}

std::expected<Document, std::string> parse(std::string_view text) {
  Document doc;
  doc.text = text;
  // Every value takes at least one byte, so node indices fit 32 bits.
  if (text.size() >= UINT32_MAX) return std::unexpected(std::string("document too large"));
  Parser p{text, 0, &doc.nodes, {}};
  if (!p.value(0)) return std::unexpected(p.error);
  // Only whitespace may follow the top-level value.
  p.skip_ws();
  if (p.pos != text.size()) {
    p.fail("trailing characters", p.pos);
    return std::unexpected(p.error);
  }
  return doc;
}

std::string unescape(std::string_view body) {
  std::string out;
  out.reserve(body.size());
  size_t i = 0;
  while (i < body.size()) {
    size_t bs = body.find('\\', i);
    if (bs == std::string_view::npos) {
      out.append(body.substr(i));
      break;
    }
    out.append(body.substr(i, bs - i));
    char e = body[bs + 1];
    switch (e) {
      case 'b': out.push_back('\b'); break;
      case 'f': out.push_back('\f'); break;
      case 'n': out.push_back('\n'); break;
      case 'r': out.push_back('\r'); break;
      case 't': out.push_back('\t'); break;
      case 'u': {
        uint32_t u = read_hex4(body, bs + 2);
        if (u >= 0xd800 && u <= 0xdbff) {
          uint32_t lo = read_hex4(body, bs + 8);
          append_utf8(out, 0x10000 + ((u - 0xd800) << 10) + (lo - 0xdc00));
          i = bs + 12;
        } else {
          append_utf8(out, u);
          i = bs + 6;
        }
        continue;
      }
      default: out.push_back(e); break;  // " \ /
    }
    i = bs + 2;
  }
  return out;
}

std::string Value::string() const {
  const Node& n = node();
  // `length` includes both quotes. The node must be a string, or the subtraction makes no sense.
  std::string_view body = doc->text.substr(n.begin + 1, n.length - 2);
  return n.flag ? unescape(body) : std::string(body);
}

std::string_view Value::raw() const {
  const Node& n = node();
  // A container's `length` is its child count, not its size in bytes, so its end has to be
  // searched for in the text.
  if (n.type == Type::Array || n.type == Type::Object) {
    // The container ends at the bracket that closes it: find it from the last child.
    size_t end;
    // No child nodes means only whitespace lies between the brackets, so the first closing one is
    // the right one.
    if (n.next == index + 1) {
      end = doc->text.find(n.type == Type::Array ? ']' : '}', n.begin + 1) + 1;
    } else {
      // Walk to the last direct child.
      uint32_t i = index + 1;
      while (doc->nodes[i].next < n.next) i = doc->nodes[i].next;
      // Recurses because the last child may itself be a container. Searching after its end keeps
      // brackets inside strings or nested values from being taken for this one's.
      std::string_view lr = Value{doc, i}.raw();
      size_t after = static_cast<size_t>(lr.data() - doc->text.data()) + lr.size();
      end = doc->text.find(n.type == Type::Array ? ']' : '}', after) + 1;
    }
    return doc->text.substr(n.begin, end - n.begin);
  }
  return doc->text.substr(n.begin, n.length);
}

bool Value::is_integer_literal() const {
  if (!is_number()) return false;
  std::string_view r = raw();
  return r.find_first_of(".eE") == std::string_view::npos;
}

std::optional<int64_t> Value::integer() const {
  if (!is_integer_literal()) return std::nullopt;
  std::string_view r = raw();
  int64_t v = 0;
  // A literal beyond 64 bits, such as 9223372036854775808, is reported through `ec` and gives
  // nullopt instead of a wrapped number.
  auto res = std::from_chars(r.data(), r.data() + r.size(), v);
  if (res.ec != std::errc() || res.ptr != r.data() + r.size()) return std::nullopt;
  return v;
}

std::vector<Value> Value::elements() const {
  std::vector<Value> out;
  out.reserve(size());
  uint32_t i = index + 1;
  for (uint32_t k = 0; k < size(); ++k) {
    out.push_back(Value{doc, i});
    // Jumps over the element's whole subtree, so nested values are not listed.
    i = doc->nodes[i].next;
  }
  return out;
}

// Lists the pairs in text order and keeps duplicate keys. `object` must be an object, since the
// nodes are read as alternating keys and values.
std::vector<Member> members(Value object) {
  std::vector<Member> out;
  out.reserve(object.size());
  uint32_t i = object.index + 1;
  for (uint32_t k = 0; k < object.size(); ++k) {
    Value key{object.doc, i};
    Value val{object.doc, i + 1};
    out.push_back(Member{key, val});
    i = object.doc->nodes[i + 1].next;
  }
  return out;
}

std::optional<Value> Value::find(std::string_view key) const {
  uint32_t i = index + 1;
  for (uint32_t k = 0; k < size(); ++k) {
    const Node& kn = doc->nodes[i];
    std::string_view body = doc->text.substr(kn.begin + 1, kn.length - 2);
    bool match = kn.flag ? unescape(body) == key : body == key;
    if (match) return Value{doc, i + 1};
    i = doc->nodes[i + 1].next;
  }
  return std::nullopt;
}

const char* Value::kind() const {
  switch (type()) {
    case Type::Null: return "null";
    case Type::Bool: return "boolean";
    // Follows the spelling, not the value: 1000 is an integer, while 1000.0 and 1e3 are numbers.
    case Type::Number: return is_integer_literal() ? "integer" : "number";
    case Type::String: return "string";
    case Type::Array: return "array";
    case Type::Object: return "object";
  }
  return "value";
}

}  // namespace json
