/*
 * Serves ledger commands as JSON lines until the input ends. main settles which ledger file to use
 * and opens it; serve then answers a line it cannot parse by itself and passes the others to
 * bridge::dispatch with a callback for the reply. Both ways of answering write through one Output,
 * whose mutex keeps lines whole when a worker replies during the reading loop.
 */
#include "app/rpc.h"

#include <iostream>
#include <mutex>
#include <string>

#include "app/bridge.h"
#include "app/startup.h"
#include "lib/json_writer.h"
#include "lib/rpc_request.h"

namespace rpc {

namespace {

struct Output {
  std::ostream& out;
  std::mutex mutex;

  void line(std::string_view id_json, const bridge::Reply& reply) {
    std::string s = "{\"id\":";
    s.append(id_json);
    if (reply) {
      s.append(",\"result\":");
      s.append(*reply);
    } else {
      // A result is already JSON and goes in as it stands; an error is plain text and has to be
      // escaped.
      s.append(",\"error\":");
      json_escape_to(s, reply.error());
    }
    s.append("}\n");
    std::lock_guard<std::mutex> l(mutex);
    out << s << std::flush;
  }
};

bool blank(const std::string& s) { return s.find_first_not_of(" \t\r\n") == std::string::npos; }

}  // namespace

void serve(AppState& state, std::istream& in, std::ostream& out) {
  Output output{out, {}};
  bridge::Runtime runtime;
  std::string line;
  while (std::getline(in, line)) {
    if (blank(line)) continue;
    auto req = parse_request(line);
    if (!req) {
      output.line(req.error().id_json, std::unexpected(req.error().message));
      continue;
    }
    // Copied into the callback, since a worker may reply after req is gone and line holds a later
    // request.
    std::string id_json = req->id_json;
    // The arguments are decoded before dispatch returns, so a view of the line will do.
    std::string_view args_json = req->args_json;
    bridge::dispatch(state, runtime, req->cmd, args_json,
                     [&output, id_json](bridge::Reply r) { output.line(id_json, r); });
  }
  // Callbacks still pending refer to output, a local of this function, so they must finish before
  // it returns.
  runtime.wait_idle();
}

int main(int argc, char** argv) {
  constexpr const char* kUsage =
      "usage: shepherdfolio rpc [--db FILE]\n"
      "Serves the ledger's commands as JSON lines: one request a line on standard input,\n"
      "{\"id\": 1, \"cmd\": \"list_funds\", \"args\": {}}, one reply a line on standard output.\n"
      "The ledger is FILE (made when missing), else the desktop program's own.\n";
  std::filesystem::path path;
  for (int i = 2; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      std::cout << kUsage;
      return 0;
    }
    if (a == "--db" && !path.empty()) {
      std::cerr << "shepherdfolio: --db is given twice; give it once.\n" << kUsage;
      return 2;
    }
    // An empty file name is refused, because an empty path stands for the default ledger below and
    // for "not given yet" in the check above.
    if (a == "--db" && i + 1 < argc && argv[i + 1][0] != '\0') {
      path = argv[++i];
    } else {
      std::cerr << "shepherdfolio: rpc takes only --db FILE; see shepherdfolio rpc --help.\n" << kUsage;
      return 2;
    }
  }
  if (path.empty()) {
    auto p = app::default_db_path();
    if (!p) {
      std::cerr << "shepherdfolio: " << p.error() << "\n";
      return 1;
    }
    path = *p;
  }
  auto state = app::open_ledger(path);
  if (!state) {
    std::cerr << "shepherdfolio: Cannot open the ledger " << path.string() << " (" << state.error()
              << "); check that it is a ShepherdFolio ledger.\n";
    return 1;
  }
  serve(**state, std::cin, std::cout);
  return 0;
}

}  // namespace rpc
