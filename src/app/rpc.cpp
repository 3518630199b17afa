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
    std::string id_json = req->id_json;
    // The arguments are decoded before dispatch returns, so a view of the line will do.
    std::string_view args_json = req->args_json;
    bridge::dispatch(state, runtime, req->cmd, args_json,
                     [&output, id_json](bridge::Reply r) { output.line(id_json, r); });
  }
  runtime.wait_idle();
}

int main(int argc, char** argv) {
  std::filesystem::path path;
  for (int i = 2; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--db" && i + 1 < argc) {
      path = argv[++i];
    } else {
      std::cerr << "usage: shepherdfolio rpc [--db FILE]\n";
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
    std::cerr << "shepherdfolio: cannot open the ledger " << path.string() << ": " << state.error() << "\n";
    return 1;
  }
  serve(**state, std::cin, std::cout);
  return 0;
}

}  // namespace rpc
