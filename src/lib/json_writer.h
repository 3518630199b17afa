// A small JSON writer whose byte form is fixed, for results, stored detail
// texts and file formats.
//
// Compact form (indent 0): no white space anywhere.
// Indented form (indent 2): each object key and each array element on a line
// of its own, two spaces per level, ": " between key and value, an empty
// array or object as [] or {} on one line, no newline at the end.
//
// Strings: '"' and '\' are escaped with a backslash; U+0008, U+0009, U+000A,
// U+000C and U+000D as \b \t \n \f \r; every other byte below 0x20 as \u00xx
// (lower-case hex); everything else, including '/', U+007F and all non-ASCII
// UTF-8, is written as its own bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct JsonWriter {
  explicit JsonWriter(int indent = 0) : indent(indent) {}

  int indent;
  std::string out;

  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  void key(std::string_view k);  // inside an object, before each value

  void string(std::string_view s);
  void string(const std::optional<std::string>& s);  // nullopt writes null
  void integer(int64_t v);
  void uinteger(uint64_t v);
  void boolean(bool v);
  void null();
  // A value that is already JSON text, inserted unchanged.
  void raw(std::string_view json);

  // Convenience: key then value.
  void field(std::string_view k, std::string_view s) {
    key(k);
    string(s);
  }
  void field(std::string_view k, const char* s) {
    key(k);
    string(std::string_view(s));
  }
  void field(std::string_view k, const std::string& s) {
    key(k);
    string(std::string_view(s));
  }
  void field(std::string_view k, const std::optional<std::string>& s) {
    key(k);
    string(s);
  }
  void field(std::string_view k, int64_t v) {
    key(k);
    integer(v);
  }
  void field(std::string_view k, int32_t v) {
    key(k);
    integer(v);
  }
  void field(std::string_view k, uint64_t v) {
    key(k);
    uinteger(v);
  }
  void field(std::string_view k, bool v) {
    key(k);
    boolean(v);
  }

 private:
  struct Level {
    bool first = true;
    bool after_key = false;
  };
  std::vector<Level> stack_;
  void before_value();
  void newline();
};

// Appends `s` as a quoted, escaped JSON string.
void json_escape_to(std::string& out, std::string_view s);
std::string json_quote(std::string_view s);
