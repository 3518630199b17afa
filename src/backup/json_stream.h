// A strict pull reader over one JSON text, for the backup file formats: the
// reader walks the text once, in order, and keeps nothing but its position,
// so a document of any size is read in the memory of its text alone.
//
// It accepts exactly what lib/json_reader.h accepts, through the same token
// scanners (RFC 8259: no trailing commas, comments, leading zeros, control
// characters in strings, invalid escapes, lone surrogates or invalid UTF-8;
// nesting at most 512 deep), and words its messages the same way, with the
// line and column (1-based, the column counting bytes) of the problem.
//
// Use: peek() at the kind of the next value, then consume it with the
// matching call (enter_object/next_key, enter_array/next_element, string,
// number, literal) or skip_value(). A call that fails returns false and
// leaves the first message in `error`; nothing should be read after that.
#pragma once

#include <string>
#include <string_view>

#include "lib/json_reader.h"

namespace backup {

struct JsonStream {
  explicit JsonStream(std::string_view text, size_t at = 0) : s(text), pos(at) {}

  std::string_view s;
  size_t pos;
  std::string error;

  // Sets `error` (only the first time) to `what` at the position of `at`.
  bool fail(std::string_view what, size_t at);
  void skip_ws();

  // The kind of the next value, which starts at `pos` on return. Fails at the
  // end of the text or on a byte that starts no value.
  bool peek(json::Type& type);

  // Containers at nesting depth `depth` (the root value is at depth 0).
  bool enter_object(int depth);
  // Moves to the next member: true with its key's body (between the quotes,
  // still escaped when `escaped`) and the key's offset, the stream then
  // standing at the member's value; false at the closing brace (consumed;
  // `closed_at` is its offset) or on an error. `first` is true for the first
  // call after enter_object.
  bool next_key(bool first, std::string_view& body, bool& escaped, size_t& key_at, size_t& closed_at);
  bool enter_array(int depth);
  // True when one more element follows (the stream stands at it), false at
  // the closing bracket (consumed) or on an error.
  bool next_element(bool first);

  // Scalars at `pos`.
  bool string(std::string_view& body, bool& escaped);
  bool number(std::string_view& raw);
  bool literal(std::string_view word);

  // Checks and passes over one whole value at `depth`.
  bool skip_value(int depth);

  // Nothing but white space may follow the root value.
  bool end();
};

}  // namespace backup
