// Strict typed reading of JSON records for the backup file formats, on the
// streaming reader of backup/json_stream.h.
//
// Rules: every key of a record must be present unless it is nullable (a
// left-out nullable key reads as null); a key that occurs twice in one object
// fails; keys that are not listed are ignored (their values are still checked
// as JSON); values must have the listed JSON type and fit their width.
// Members are read in document order, so the first problem in the text is the
// one reported. Messages name the problem and where it was found:
//   missing field `email` at line 12 column 5       (at the closing brace)
//   duplicate field `id` at line 3 column 7         (at the repeated key)
//   invalid type: string "x", expected i64 at line 9 column 21
//   invalid value: integer `-1`, expected u32 at line 3 column 14
//
// A record is read with a plain loop; every failure leaves its message in
// the stream's `error`:
//   ObjectFields f(js, depth, kKeys, "struct MemberRow");
//   int k;
//   while (f.next(k)) { switch (k) { case 0: ok = read_text(js, row.id); ... } if (!ok) break; }
//   if (!ok || !f.finish(kRequired)) return false;
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "backup/json_stream.h"

namespace backup {

// Typed values at the stream's position. Each returns false (with the
// stream's error set) when the value has another type or does not fit.
bool read_text(JsonStream& js, std::string& out);
bool read_opt_text(JsonStream& js, std::optional<std::string>& out);  // a string or null
bool read_i64(JsonStream& js, int64_t& out);
bool read_u32(JsonStream& js, uint32_t& out);
bool read_bool(JsonStream& js, bool& out);

// Fails with "invalid type: <found>, expected <expected>" for the value at
// the stream's position, found described as `null`, `boolean `true``,
// `integer `5``, `floating point `1.5``, `string "x"`, `sequence` or `map`.
bool type_error(JsonStream& js, std::string_view expected);

// Walks the members of one object, at nesting depth `depth`, whose known
// keys are `keys` (at most 32).
struct ObjectFields {
  // Fails at once unless the next value is an object; `expected` names the
  // record for that message ("struct MemberRow").
  ObjectFields(JsonStream& js, int depth, std::span<const std::string_view> keys, std::string_view expected);

  // Moves to the next member with a known key, skipping (and checking) the
  // values of unknown keys: true with its index in `keys`, the stream then
  // standing at its value, which the caller must read. False at the end of
  // the object or on an error (a repeated key among them).
  bool next(int& index);

  // After the loop: true when no error occurred and every key whose bit is
  // set in `required` was seen; otherwise the first missing key in the order
  // of `keys` fails, reported at the object's closing brace.
  bool finish(uint32_t required);

  bool was_seen(int index) const { return (seen & (1u << index)) != 0; }

  // Whether a key that is not in `keys` was met, and the first such key.
  bool any_unknown() const { return any_unknown_; }
  const std::string& first_unknown() const { return first_unknown_; }

  JsonStream& js;
  int depth;
  std::span<const std::string_view> keys;
  uint32_t seen = 0;

 private:
  bool first = true;
  bool closed = false;
  size_t closed_at = 0;
  std::string scratch;                          // an unescaped key
  std::vector<std::string> unknown;             // keys not in `keys`, while few
  std::unordered_set<std::string> unknown_set;  // and once there are many
  bool any_unknown_ = false;
  std::string first_unknown_;
  bool note_unknown(std::string_view key);  // false when seen before
};

}  // namespace backup
