// Headless mode: `shepherdfolio rpc [--db FILE]`.
//
// Reads one request per line from `in`:   {"id": ID, "cmd": NAME, "args": OBJECT}
// (`id` any JSON value, echoed; `args` may be left out) and writes exactly one
// compact line per request to `out`:      {"id":ID,"result":VALUE}
//                                     or  {"id":ID,"error":"MESSAGE"}
// A line that is not such a request (lib/rpc_request.h: a key repeated in any
// object is refused too) gets {"id":ID,"error":"..."}, with the id echoed
// whenever it can be read and null otherwise; blank lines are skipped. Requests run one at a time in arrival
// order through the same dispatcher as the window; setup_church runs on a worker, so its reply may come after
// later ones. At end of input pending work finishes first.
#pragma once

#include <iosfwd>

#include "app/state.h"

namespace rpc {

void serve(AppState& state, std::istream& in, std::ostream& out);

// The whole `shepherdfolio rpc` sub-command; returns the exit status.
int main(int argc, char** argv);

}  // namespace rpc
