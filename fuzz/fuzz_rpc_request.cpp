// Fuzz target: the request line of `shepherdfolio rpc` (lib/rpc_request.h).
// Whatever the line, the id echoed in the reply is one JSON value.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "lib/json_reader.h"
#include "lib/rpc_request.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view line(reinterpret_cast<const char*>(data), size);
  auto req = rpc::parse_request(line);
  std::string_view id = req ? std::string_view(req->id_json) : std::string_view(req.error().id_json);
  if (!json::parse(id)) __builtin_trap();
  if (req && !json::parse(req->args_json)) __builtin_trap();
  return 0;
}
