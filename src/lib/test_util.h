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
// The first column of every row of a query, as text; "NULL" for null.
std::vector<std::string> query_column(db::Db& db, const std::string& sql);

// The detail column of EXPLAIN QUERY PLAN for `sql`, one step a line.
std::string query_plan(AppState& state, const std::string& sql);

// Every table of the ledger file, the schema first (every entry of
// sqlite_master, by name), then each table's rows ordered by their first
// column, each value with its storage class ("3:text", "1:42", "NULL"), for
// before/after comparisons.
std::string dump(db::Db& db);

// A fresh ledger in its own directory, by default with an open session.
struct Ledger {
  TempDir dir;
  std::unique_ptr<AppState> state = open_ledger(dir);

  explicit Ledger(bool unlocked = true) {
    if (unlocked) open_session(*state);
  }
  AppState& s() { return *state; }
  std::string ok(const std::string& cmd, const std::string& args = "{}") {
    return testutil::ok(*state, cmd, args);
  }
  std::string err(const std::string& cmd, const std::string& args = "{}") {
    return testutil::err(*state, cmd, args);
  }
  std::string text(const std::string& sql) { return query_text(*state, sql); }
  int64_t count(const std::string& table) { return query_int(*state, "SELECT COUNT(*) FROM " + table); }
  // Runs SQL statements directly, failing the test on an error.
  void sql(const std::string& text);
  std::string dump() { return testutil::dump(state->db.value); }
};

struct RpcRun {
  int status = -1;
  std::vector<std::string> lines;  // standard output, line by line
  std::string out;                 // standard output as written
  std::string err;                 // standard error
};

// Runs `shepherdfolio rpc` with `args` (e.g. {"--db", path}) and `input` on
// stdin, in the directory `cwd` when one is given.
RpcRun run_rpc(const std::vector<std::string>& args, const std::string& input,
               const std::vector<std::string>& env = {}, const std::filesystem::path& cwd = {});
// Runs `shepherdfolio` with `args` (e.g. {"report", "gifts", ...}) the same way.
RpcRun run_program(const std::vector<std::string>& args, const std::string& input,
                   const std::vector<std::string>& env = {}, const std::filesystem::path& cwd = {});
// Runs another program (found on PATH) with `args` and no input, e.g. pdftotext.
RpcRun run_tool(const std::string& program, const std::vector<std::string>& args);

}  // namespace testutil
