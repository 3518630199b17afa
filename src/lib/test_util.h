// Helpers for tests: temporary directories, fresh ledgers, an opened session,
// and running the built `shepherdfolio rpc` binary.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/bridge.h"
#include "app/state.h"

namespace testutil {

// A fresh directory under the system temp dir, removed on destruction.
struct TempDir {
  std::filesystem::path path;
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
};

// A migrated, seeded ledger at dir/church.sqlite (no church profile).
std::unique_ptr<AppState> open_ledger(const TempDir& dir);

// Opens the PIN session directly (as an unlock would) with `actor`.
void open_session(AppState& state, const std::string& actor = "admin");

// bridge::call that fails the test on a rejection and returns the JSON text.
std::string ok(AppState& state, const std::string& cmd, const std::string& args = "{}");
// bridge::call that fails the test on success and returns the message.
std::string err(AppState& state, const std::string& cmd, const std::string& args = "{}");

// One value of a query (first column of the first row) as text; "NULL" for null.
std::string query_text(AppState& state, const std::string& sql);
int64_t query_int(AppState& state, const std::string& sql);

struct RpcRun {
  int status = -1;
  std::vector<std::string> lines;  // standard output, line by line
  std::string err;                 // standard error
};

// Runs `shepherdfolio rpc` with `args` (e.g. {"--db", path}) and `input` on
// stdin, in the directory `cwd` when one is given.
RpcRun run_rpc(const std::vector<std::string>& args, const std::string& input,
               const std::vector<std::string>& env = {}, const std::filesystem::path& cwd = {});

}  // namespace testutil
