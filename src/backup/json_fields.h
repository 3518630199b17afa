// Strict typed reading of JSON objects for the backup file formats, on top of
// the parsed tree of lib/json_reader.h.
//
// Rules: every key of a record must be present unless it is nullable (a
// left-out nullable key reads as null); a key that occurs twice in one object
// fails; keys that are not listed are ignored; values must have the listed
// JSON type and fit their width. Members are looked at in document order, so
// the first problem in the text is the one reported. Messages name the
// problem and where it was found, for example
//   missing field `email` at line 12 column 5
//   duplicate field `id` at line 3 column 7
//   invalid type: string "x", expected i64 at line 9 column 21
//   invalid value: integer `-1`, expected u32 at line 3 column 14
//
// A record is read with a plain loop:
//   ObjectFields f(value, kKeys, "struct MemberRow");
//   int k; json::Value v;
//   while (f.next(k, v)) { switch (k) { case 0: ok = read_text(v, row.id, err); ... } }
//   if (!f.finish(kRequired)) return f.error;
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "lib/json_reader.h"

namespace backup {

// " at line L column C" for the start of `v`.
std::string where(json::Value v);
// The same for a byte offset of the parsed text.
std::string where(const json::Document& doc, size_t offset);

// What was found, in the words of the type messages: `null`, `boolean
// `true``, `integer `5``, `floating point `1.5``, `string "x"`, `sequence`, `map`.
std::string describe(json::Value v);

// "invalid type: <found>, expected <expected> at line L column C".
std::string type_error(json::Value v, std::string_view expected);

// Typed values. Each returns false and sets `err` when `v` has another type
// or does not fit.
bool read_text(json::Value v, std::string& out, std::string& err);
bool read_opt_text(json::Value v, std::optional<std::string>& out, std::string& err);  // null too
bool read_i64(json::Value v, int64_t& out, std::string& err);
bool read_u32(json::Value v, uint32_t& out, std::string& err);
bool read_bool(json::Value v, bool& out, std::string& err);

// Walks the members of one object whose known keys are `keys` (at most 32).
struct ObjectFields {
  // Fails at once (next() returns false, `error` set) unless `object` is an
  // object; `expected` names the record for that message ("struct MemberRow").
  ObjectFields(json::Value object, std::span<const std::string_view> keys, std::string_view expected);

  // The next member with a known key: its index in `keys` and its value.
  // False at the end or on a repeated key (then `error` is set).
  bool next(int& index, json::Value& value);

  // After the loop: true when no error occurred and every key whose bit is
  // set in `required` was seen; otherwise sets `error` (first missing key in
  // the order of `keys`, reported at the object's closing brace).
  bool finish(uint32_t required);

  bool was_seen(int index) const { return (seen & (1u << index)) != 0; }

  json::Value object;
  std::span<const std::string_view> keys;
  uint32_t seen = 0;
  std::string error;

 private:
  uint32_t member = 0;  // members looked at so far
  uint32_t node = 0;    // node index of the next member's key
  std::string scratch;  // an unescaped key
  std::vector<std::string> unknown;          // keys not in `keys`, while few
  std::unordered_set<std::string> unknown_set;  // and once there are many
  bool note_unknown(std::string_view key);  // false when seen before
};

}  // namespace backup
