#include "lib/json_writer.h"

#include <charconv>

void json_escape_to(std::string& out, std::string_view s) {
  static const char kHex[] = "0123456789abcdef";
  out.push_back('"');
  size_t run = 0;  // start of the pending run of plain bytes
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    const char* esc = nullptr;
    switch (c) {
      case '"': esc = "\\\""; break;
      case '\\': esc = "\\\\"; break;
      case '\b': esc = "\\b"; break;
      case '\t': esc = "\\t"; break;
      case '\n': esc = "\\n"; break;
      case '\f': esc = "\\f"; break;
      case '\r': esc = "\\r"; break;
      default:
        if (c >= 0x20) continue;
    }
    out.append(s.data() + run, i - run);
    run = i + 1;
    if (esc) {
      out.append(esc);
    } else {
      out.append("\\u00");
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  out.append(s.data() + run, s.size() - run);
  out.push_back('"');
}

std::string json_quote(std::string_view s) {
  std::string out;
  json_escape_to(out, s);
  return out;
}

void JsonWriter::newline() {
  out.push_back('\n');
  out.append(stack_.size() * static_cast<size_t>(indent), ' ');
}

void JsonWriter::before_value() {
  if (stack_.empty()) return;
  Level& top = stack_.back();
  if (top.after_key) {
    top.after_key = false;
    return;
  }
  // An array element.
  if (!top.first) out.push_back(',');
  top.first = false;
  if (indent) newline();
}

void JsonWriter::key(std::string_view k) {
  Level& top = stack_.back();
  if (!top.first) out.push_back(',');
  top.first = false;
  if (indent) newline();
  json_escape_to(out, k);
  out.push_back(':');
  if (indent) out.push_back(' ');
  top.after_key = true;
}

void JsonWriter::begin_object() {
  before_value();
  out.push_back('{');
  stack_.push_back({});
}

void JsonWriter::end_object() {
  bool empty = stack_.back().first;
  stack_.pop_back();
  if (indent && !empty) newline();
  out.push_back('}');
}

void JsonWriter::begin_array() {
  before_value();
  out.push_back('[');
  stack_.push_back({});
}

void JsonWriter::end_array() {
  bool empty = stack_.back().first;
  stack_.pop_back();
  if (indent && !empty) newline();
  out.push_back(']');
}

void JsonWriter::string(std::string_view s) {
  before_value();
  json_escape_to(out, s);
}

void JsonWriter::string(const std::optional<std::string>& s) {
  if (s) string(std::string_view(*s));
  else null();
}

void JsonWriter::integer(int64_t v) {
  before_value();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

void JsonWriter::uinteger(uint64_t v) {
  before_value();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

void JsonWriter::boolean(bool v) {
  before_value();
  out.append(v ? "true" : "false");
}

void JsonWriter::null() {
  before_value();
  out.append("null");
}

void JsonWriter::raw(std::string_view json) {
  before_value();
  out.append(json);
}
