// The request line of `shepherdfolio rpc`: {"id": ID, "cmd": NAME, "args": OBJECT}
// with `id` any JSON value (echoed in the reply), `cmd` a string and `args`
// an object that may be left out. A key that occurs twice in any object of
// the line, at any depth, makes the line invalid.
//
// A line that is not such a request is answered with an error; its id is
// echoed whenever it can be read (the line is a JSON object naming `id`
// once), else null.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace rpc {

struct Request {
  std::string id_json = "null";  // the id's exact text
  std::string cmd;
  std::string_view args_json;  // a view of the line; "{}" when left out
};

struct RequestError {
  std::string id_json = "null";
  std::string message;  // begins with "invalid request: "
};

std::expected<Request, RequestError> parse_request(std::string_view line);

}  // namespace rpc
