#include "lib/rpc_request.h"

#include <algorithm>
#include <vector>

#include "lib/json_reader.h"

namespace rpc {

namespace {

// The first key that occurs twice in one object of the document, with its
// position, or nothing.
std::optional<json::Member> first_duplicate(const json::Document& doc) {
  std::vector<std::pair<std::string, json::Member>> keys;
  for (uint32_t i = 0; i < doc.nodes.size(); ++i) {
    json::Value v{&doc, i};
    if (!v.is_object() || v.size() < 2) continue;
    keys.clear();
    for (const json::Member& m : json::members(v)) keys.emplace_back(m.key.string(), m);
    // Sorted by key, then by place in the text: the second of two equal
    // neighbours is the repeated one.
    std::stable_sort(keys.begin(), keys.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::optional<json::Member> found;
    for (size_t k = 1; k < keys.size(); ++k)
      if (keys[k].first == keys[k - 1].first &&
          (!found || keys[k].second.key.node().begin < found->key.node().begin))
        found = keys[k].second;
    if (found) return found;  // objects come in document order: the first object with a repeat
  }
  return std::nullopt;
}

std::unexpected<RequestError> refuse(std::string id_json, std::string what) {
  return std::unexpected(RequestError{std::move(id_json), "invalid request: " + what});
}

}  // namespace

std::expected<Request, RequestError> parse_request(std::string_view line) {
  auto doc = json::parse(line);
  if (!doc) return refuse("null", doc.error());
  json::Value req = json::root(*doc);
  if (!req.is_object()) return refuse("null", "expected a JSON object");

  // The id is echoed when the top level names it exactly once.
  std::string id_json = "null";
  int ids = 0;
  for (const json::Member& m : json::members(req)) {
    if (m.key.string() != "id") continue;
    if (++ids == 1) id_json = std::string(m.value.raw());
  }
  if (ids > 1) id_json = "null";

  if (auto dup = first_duplicate(*doc)) {
    json::Position at = dup->key.position();
    return refuse(id_json, "duplicate key `" + dup->key.string() + "` at line " + std::to_string(at.line) +
                               " column " + std::to_string(at.column));
  }
  auto cmd = req.find("cmd");
  if (!cmd || !cmd->is_string()) return refuse(id_json, "`cmd` must be a string");
  auto args = req.find("args");
  if (args && !args->is_object()) return refuse(id_json, "`args` must be an object");
  return Request{id_json, cmd->string(), args ? args->raw() : std::string_view("{}")};
}

}  // namespace rpc
