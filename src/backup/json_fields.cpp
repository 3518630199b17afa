#include "backup/json_fields.h"

#include <charconv>

#include "lib/json_writer.h"

namespace backup {

std::string where(const json::Document& doc, size_t offset) {
  json::Position p = json::position_of(doc.text, offset);
  return " at line " + std::to_string(p.line) + " column " + std::to_string(p.column);
}

std::string where(json::Value v) { return where(*v.doc, v.node().begin); }

std::string describe(json::Value v) {
  switch (v.type()) {
    case json::Type::Null: return "null";
    case json::Type::Bool: return v.boolean() ? "boolean `true`" : "boolean `false`";
    case json::Type::Number:
      return std::string(v.is_integer_literal() ? "integer `" : "floating point `") +
             std::string(v.raw()) + "`";
    case json::Type::String: return "string " + json_quote(v.string());
    case json::Type::Array: return "sequence";
    case json::Type::Object: return "map";
  }
  return "value";
}

std::string type_error(json::Value v, std::string_view expected) {
  return "invalid type: " + describe(v) + ", expected " + std::string(expected) + where(v);
}

bool read_text(json::Value v, std::string& out, std::string& err) {
  if (!v.is_string()) {
    err = type_error(v, "a string");
    return false;
  }
  const json::Node& n = v.node();
  std::string_view body = v.doc->text.substr(n.begin + 1, n.length - 2);
  if (n.flag) out = json::unescape(body);
  else out.assign(body);
  return true;
}

bool read_opt_text(json::Value v, std::optional<std::string>& out, std::string& err) {
  if (v.is_null()) {
    out.reset();
    return true;
  }
  if (!v.is_string()) {
    err = type_error(v, "a string");
    return false;
  }
  if (!out) out.emplace();
  return read_text(v, *out, err);
}

namespace {

// An integer literal within the range of T, else the message.
template <class T>
bool read_integer(json::Value v, T& out, const char* name, std::string& err) {
  if (!v.is_number() || !v.is_integer_literal()) {
    err = type_error(v, name);
    return false;
  }
  std::string_view r = v.raw();
  auto res = std::from_chars(r.data(), r.data() + r.size(), out);
  if (res.ec != std::errc() || res.ptr != r.data() + r.size()) {
    err = "invalid value: integer `" + std::string(r) + "`, expected " + name + where(v);
    return false;
  }
  return true;
}

}  // namespace

bool read_i64(json::Value v, int64_t& out, std::string& err) {
  return read_integer(v, out, "i64", err);
}

bool read_u32(json::Value v, uint32_t& out, std::string& err) {
  // from_chars into an unsigned type refuses a leading minus; "-0" is zero.
  if (v.is_number() && v.raw() == "-0") {
    out = 0;
    return true;
  }
  return read_integer(v, out, "u32", err);
}

bool read_bool(json::Value v, bool& out, std::string& err) {
  if (!v.is_bool()) {
    err = type_error(v, "a boolean");
    return false;
  }
  out = v.boolean();
  return true;
}

ObjectFields::ObjectFields(json::Value object, std::span<const std::string_view> keys,
                           std::string_view expected)
    : object(object), keys(keys), node(object.index + 1) {
  if (!object.is_object()) error = type_error(object, expected);
}

bool ObjectFields::note_unknown(std::string_view key) {
  constexpr size_t kFew = 16;
  if (unknown_set.empty()) {
    for (const auto& u : unknown)
      if (u == key) return false;
    unknown.emplace_back(key);
    if (unknown.size() > kFew) {
      unknown_set.insert(unknown.begin(), unknown.end());
      unknown.clear();
    }
    return true;
  }
  return unknown_set.emplace(key).second;
}

bool ObjectFields::next(int& index, json::Value& value) {
  if (!error.empty()) return false;
  const json::Document& doc = *object.doc;
  while (member < object.size()) {
    const json::Node& kn = doc.nodes[node];
    uint32_t value_node = node + 1;
    uint32_t key_node = node;
    node = doc.nodes[value_node].next;
    ++member;

    std::string_view key = doc.text.substr(kn.begin + 1, kn.length - 2);
    if (kn.flag) {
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
      error = "duplicate field `" + std::string(key) + "`" + where(json::Value{&doc, key_node});
      return false;
    }
    if (found >= 0) {
      index = found;
      value = json::Value{&doc, value_node};
      return true;
    }
  }
  return false;
}

bool ObjectFields::finish(uint32_t required) {
  if (!error.empty()) return false;
  uint32_t missing = required & ~seen;
  if (!missing) return true;
  int first = 0;
  while (!(missing & (1u << first))) ++first;
  std::string_view raw = object.raw();
  size_t close = static_cast<size_t>(raw.data() - object.doc->text.data()) + raw.size() - 1;
  error = "missing field `" + std::string(keys[first]) + "`" + where(*object.doc, close);
  return false;
}

}  // namespace backup
