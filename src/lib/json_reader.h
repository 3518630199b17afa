// A strict JSON reader (RFC 8259) for every text that comes from outside:
// command arguments, rpc requests, backup documents and online exports.
//
// parse() checks the whole text and builds a flat tree: one Node per value,
// in document order, each object member stored as its key (a string node)
// followed by the value's subtree. Values point into the source text, which
// must outlive the Document. Strings are unescaped only when asked for, and a
// number keeps its exact text, so "1000", "1000.0" and "1e3" stay distinct
// and integers of any size can be judged by the caller.
//
// Refused: anything but exactly one value surrounded by optional white space;
// trailing commas, comments, single quotes, leading zeros, control characters
// in strings, invalid escapes, lone surrogates, invalid UTF-8, nesting deeper
// than 512, texts of 4 GiB or more. Errors name the problem with its line and
// column (1-based; the column counts bytes).
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace json {

enum class Type : uint8_t { Null, Bool, Number, String, Array, Object };

struct Node {
  uint64_t begin = 0;   // offset of the value's first byte
  uint32_t length = 0;  // bytes of the token (scalars); members/elements (containers)
  uint32_t next = 0;    // index of the node after this value's subtree
  Type type = Type::Null;
  bool flag = false;  // Bool: the value; String: holds escapes
};

struct Document {
  std::string_view text;
  std::vector<Node> nodes;
};

struct Position {
  size_t line = 1;
  size_t column = 1;
};

Position position_of(std::string_view text, size_t offset);

std::expected<Document, std::string> parse(std::string_view text);

// A view of one value of a Document.
struct Value {
  const Document* doc = nullptr;
  uint32_t index = 0;

  const Node& node() const { return doc->nodes[index]; }
  Type type() const { return node().type; }
  bool is_null() const { return type() == Type::Null; }
  bool is_bool() const { return type() == Type::Bool; }
  bool is_number() const { return type() == Type::Number; }
  bool is_string() const { return type() == Type::String; }
  bool is_array() const { return type() == Type::Array; }
  bool is_object() const { return type() == Type::Object; }

  bool boolean() const { return node().flag; }
  // The string's content, unescaped. Only for strings.
  std::string string() const;
  // The value's exact source text (for containers: from the bracket to the bracket).
  std::string_view raw() const;
  // A number written without fraction or exponent that fits a signed 64-bit integer.
  std::optional<int64_t> integer() const;
  // Whether a number is written without fraction or exponent (any size).
  bool is_integer_literal() const;

  // Elements of an array or members of an object.
  uint32_t size() const { return node().length; }
  // Array elements in order.
  std::vector<Value> elements() const;
  // The first member named `key` of an object (keys compared unescaped).
  std::optional<Value> find(std::string_view key) const;

  Position position() const { return position_of(doc->text, node().begin); }
  // A short description of the value's kind: "null", "boolean", "integer",
  // "number", "string", "array", "object".
  const char* kind() const;
};

struct Member {
  Value key;  // a string
  Value value;
};

// Object members in document order.
std::vector<Member> members(Value object);

inline Value root(const Document& d) { return Value{&d, 0}; }

// Token scanners, shared with the backup files' pull reader so that both
// accept exactly the same text. Each starts at s[pos] (the opening quote, or
// the first byte of a number) and moves `pos` past the token; on a problem it
// returns false with the problem and its offset in `error`.
struct ScanError {
  const char* what = "";
  size_t at = 0;
};
bool scan_string(std::string_view s, size_t& pos, bool& escaped, ScanError& error);
bool scan_number(std::string_view s, size_t& pos, ScanError& error);

// Unescapes the body of a JSON string token (without its quotes). The text
// must have been checked by parse().
std::string unescape(std::string_view body);

}  // namespace json
