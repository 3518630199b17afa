/*
 * Reads typed values from a JSON stream and walks an object's members against a list of known
 * keys. The readers peek at the type first, so a mismatch reaches type_error with the position
 * still at the value. ObjectFields alternates with them: next consumes a key and its colon, the
 * caller consumes the value, and finish compares the bits gathered in seen with the required ones.
 * A failure travels as a false return plus the text in the stream's error.
 */
#include "backup/json_fields.h"

#include <charconv>

#include "lib/json_writer.h"

namespace backup {

namespace {

bool is_integer_literal(std::string_view raw) { return raw.find_first_of(".eE") == std::string_view::npos; }

// An integer literal within the range of T at the stream's position.
template <class T>
bool read_integer(JsonStream& js, T& out, const char* name) {
  json::Type t;
  if (!js.peek(t)) return false;
  if (t != json::Type::Number) return type_error(js, name);
  size_t start = js.pos;
  std::string_view raw;
  if (!js.number(raw)) return false;
  if (!is_integer_literal(raw)) {
    // type_error scans the number again to quote it, so the position must return to its first
    // character.
    js.pos = start;
    return type_error(js, name);
  }
  // from_chars into an unsigned type refuses a leading minus; "-0" is zero.
  if (raw == "-0") {
    out = 0;
    return true;
  }
  // On overflow from_chars reports an error and leaves out unchanged; for -1 into an unsigned type
  // it matches nothing. So 4294967296 fails as u32 but reads as i64.
  auto res = std::from_chars(raw.data(), raw.data() + raw.size(), out);
  if (res.ec != std::errc() || res.ptr != raw.data() + raw.size())
    return js.fail("invalid value: integer `" + std::string(raw) + "`, expected " + name, start);
  return true;
}

}  // namespace

// Returns false on every path, so callers can return its result directly. Numbers and strings are
// scanned to be quoted, and a malformed one reports its own scan error instead of the mismatch.
bool type_error(JsonStream& js, std::string_view expected) {
  json::Type t;
  if (!js.peek(t)) return false;
  size_t start = js.pos;
  std::string found;
  switch (t) {
    case json::Type::Null: found = "null"; break;
    case json::Type::Bool: found = js.s[start] == 't' ? "boolean `true`" : "boolean `false`"; break;
    case json::Type::Number: {
      std::string_view raw;
      if (!js.number(raw)) return false;
      found =
          std::string(is_integer_literal(raw) ? "integer `" : "floating point `") + std::string(raw) + "`";
      break;
    }
    case json::Type::String: {
      std::string_view body;
      bool escaped;
      if (!js.string(body, escaped)) return false;
      found = "string " + json_quote(escaped ? json::unescape(body) : std::string(body));
      break;
    }
    case json::Type::Array: found = "sequence"; break;
    case json::Type::Object: found = "map"; break;
  }
  return js.fail("invalid type: " + found + ", expected " + std::string(expected), start);
}

bool read_text(JsonStream& js, std::string& out) {
  json::Type t;
  if (!js.peek(t)) return false;
  if (t != json::Type::String) return type_error(js, "a string");
  std::string_view body;
  bool escaped;
  if (!js.string(body, escaped)) return false;
  if (escaped)
    out = json::unescape(body);
  else
    out.assign(body);
  return true;
}

bool read_opt_text(JsonStream& js, std::optional<std::string>& out) {
  json::Type t;
  if (!js.peek(t)) return false;
  if (t == json::Type::Null) {
    out.reset();
    return js.literal("null");
  }
  if (t != json::Type::String) return type_error(js, "a string");
  if (!out) out.emplace();
  return read_text(js, *out);
}

bool read_i64(JsonStream& js, int64_t& out) { return read_integer(js, out, "i64"); }

bool read_u32(JsonStream& js, uint32_t& out) { return read_integer(js, out, "u32"); }

bool read_bool(JsonStream& js, bool& out) {
  json::Type t;
  if (!js.peek(t)) return false;
  if (t != json::Type::Bool) return type_error(js, "a boolean");
  // The first letter picks the word and literal checks the rest, so `tru` fails there with out
  // already set.
  out = js.s[js.pos] == 't';
  return js.literal(out ? "true" : "false");
}

ObjectFields::ObjectFields(JsonStream& js, int depth, std::span<const std::string_view> keys,
                           std::string_view expected)
    : js(js), depth(depth), keys(keys) {
  json::Type t;
  if (!js.peek(t)) {
    // A constructor cannot return failure, so closed makes next return false at once, and finish
    // then finds the error.
    closed = true;
    return;
  }
  if (t != json::Type::Object) {
    type_error(js, expected);
    closed = true;
    return;
  }
  if (!js.enter_object(depth)) closed = true;
}

bool ObjectFields::note_unknown(std::string_view key) {
  constexpr size_t kFew = 16;
  if (!any_unknown_) {
    any_unknown_ = true;
    first_unknown_ = key;
  }
  if (unknown_set.empty()) {
    for (const auto& u : unknown)
      if (u == key) return false;
    // This has to be a copy: key may point into scratch, which the next escaped key overwrites.
    unknown.emplace_back(key);
    // The 17th distinct unknown key moves the whole list into the set; from then on the set is
    // non-empty and the linear search is skipped.
    if (unknown.size() > kFew) {
      unknown_set.insert(unknown.begin(), unknown.end());
      unknown.clear();
    }
    return true;
  }
  return unknown_set.emplace(key).second;
}

bool ObjectFields::next(int& index) {
  while (!closed && js.error.empty()) {
    std::string_view key;
    bool escaped;
    size_t key_at;
    if (!js.next_key(first, key, escaped, key_at, closed_at)) {
      closed = true;
      return false;
    }
    first = false;
    if (escaped) {
      scratch = json::unescape(key);
      key = scratch;
    }
    int found = -1;
    for (size_t i = 0; i < keys.size(); ++i) {
      if (keys[i] == key) {
        found = static_cast<int>(i);
        break;
      }
    }
    bool fresh;
    if (found >= 0) {
      fresh = !was_seen(found);
      seen |= 1u << found;
    } else {
      fresh = note_unknown(key);
    }
    if (!fresh) {
      js.fail("duplicate field `" + std::string(key) + "`", key_at);
      return false;
    }
    if (found >= 0) {
      index = found;
      return true;
    }
    // The object itself sits at depth, so a container held by one of its members is one level
    // deeper.
    if (!js.skip_value(depth + 1)) return false;
  }
  return false;
}

bool ObjectFields::finish(uint32_t required) {
  if (!js.error.empty()) return false;
  // With required 0b1011 and seen 0b0011, missing is 0b1000 and the loop stops at k = 3, naming
  // keys[3]. Bits in required must therefore stay below keys.size().
  uint32_t missing = required & ~seen;
  if (!missing) return true;
  int k = 0;
  while (!(missing & (1u << k))) ++k;
  return js.fail("missing field `" + std::string(keys[k]) + "`", closed_at);
}

}  // namespace backup
