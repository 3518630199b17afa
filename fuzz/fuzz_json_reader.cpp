// Fuzz target: the strict JSON reader (lib/json_reader.h) on any bytes, and
// every accessor on every value of a text it accepts.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "lib/json_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto doc = json::parse(text);
  if (!doc) return 0;
  size_t sink = 0;
  for (uint32_t i = 0; i < doc->nodes.size(); ++i) {
    json::Value v{&*doc, i};
    sink += v.raw().size() + v.position().column + std::string_view(v.kind()).size();
    if (v.is_string()) sink += v.string().size();
    if (v.is_number()) sink += v.integer().value_or(0) != 0 ? 1 : 0;
    if (v.is_number()) sink += v.is_integer_literal();
    if (v.is_array()) sink += v.elements().size();
    if (v.is_object()) {
      for (const json::Member& m : json::members(v)) sink += v.find(m.key.string()).has_value();
    }
  }
  return sink == SIZE_MAX;
}
