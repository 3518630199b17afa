/*
 * Gives tests a throwaway ledger, command calls and SQL reads made in the test's own process, and
 * runs of real programs. A call or a prepare that goes the wrong way is recorded as a test
 * failure, and a helper that returns text then hands back what it has, possibly nothing. The SQL
 * helpers reach the connection without taking the database lock, so no other thread may use the
 * state meanwhile. The program runners end in run_argv, which passes input and output through
 * files in its own TempDir.
 */
#include "lib/test_util.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <sstream>

#include "app/startup.h"

namespace testutil {

TempDir::TempDir() {
  std::random_device rd;
  auto base = std::filesystem::temp_directory_path();
  for (;;) {
    path = base / ("sf-test-" + std::to_string(::getpid()) + "-" + std::to_string(rd()));
    // create_directory returns false when the directory already exists, and then another random
    // number is tried; other errors throw.
    if (std::filesystem::create_directory(path)) break;
  }
}

TempDir::~TempDir() {
  std::error_code ec;
  // A test may have taken the owner's permissions off the directory, which would keep its entries
  // from being removed. Errors go to ec because a destructor must not throw.
  std::filesystem::permissions(path, std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                               ec);
  std::filesystem::remove_all(path, ec);
}

std::unique_ptr<AppState> open_ledger(const TempDir& dir) {
  auto s = app::open_ledger(dir.path / "church.sqlite");
  if (!s) {
    ADD_FAILURE() << "open_ledger: " << s.error();
    return nullptr;
  }
  return std::move(*s);
}

void open_session(AppState& state, const std::string& actor) {
  state.session.value.unlocked = true;
  // The end is counted from the state's own clock, so a test that replaces the clock does so
  // before opening the session.
  state.session.value.unlocked_until = state.clock() + std::chrono::hours(8);
  state.session.value.last_activity = state.clock();  // as an unlock: not idle since
  state.session.value.actor = actor;
}

std::string ok(AppState& state, const std::string& cmd, const std::string& args) {
  auto r = bridge::call(state, cmd, args);
  if (!r) {
    ADD_FAILURE() << cmd << " " << args << " failed: " << r.error();
    return "";
  }
  return *r;
}

std::string err(AppState& state, const std::string& cmd, const std::string& args) {
  auto r = bridge::call(state, cmd, args);
  if (r) {
    ADD_FAILURE() << cmd << " " << args << " succeeded with " << *r;
    return "";
  }
  return r.error();
}

std::vector<std::string> query_column(db::Db& db, const std::string& sql) {
  std::vector<std::string> out;
  auto st = db::prepare(db, sql);
  EXPECT_TRUE(st.has_value()) << sql;
  if (!st) return out;
  while (auto row = st->step()) {
    if (!*row) break;
    out.push_back(st->is_null(0) ? "NULL" : st->text(0));
  }
  return out;
}

std::string query_text(AppState& state, const std::string& sql) {
  auto st = db::prepare(state.db.value, sql);
  if (!st) {
    ADD_FAILURE() << sql << ": " << st.error();
    return "";
  }
  auto row = st->step();
  if (!row || !*row) {
    ADD_FAILURE() << sql << ": no row";
    return "";
  }
  return st->is_null(0) ? "NULL" : st->text(0);
}

// std::stoll throws on the empty string of a failed query and on "NULL", so the query must yield a
// number.
int64_t query_int(AppState& state, const std::string& sql) { return std::stoll(query_text(state, sql)); }

std::string query_plan(AppState& state, const std::string& sql) {
  auto st = db::prepare(state.db.value, "EXPLAIN QUERY PLAN " + sql);
  if (!st) {
    ADD_FAILURE() << st.error();
    return "";
  }
  std::string out;
  for (;;) {
    auto row = st->step();
    if (!row) {
      ADD_FAILURE() << row.error();
      break;
    }
    if (!*row) break;
    out += st->text(3) + "\n";
  }
  return out;
}

std::string dump(db::Db& d) {
  std::string out;
  auto tables = db::prepare(d, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name");
  // The text after << is evaluated only when the expectation fails, so error() is not called on a
  // successful result.
  EXPECT_TRUE(tables) << tables.error();
  if (!tables) return out;
  std::vector<std::string> names;
  auto listed = db::each_row(*tables, [&] { names.push_back(tables->text(0)); });
  EXPECT_TRUE(listed) << listed.error();
  auto schema = db::prepare(d,
                            "SELECT type || ' ' || name || ' ' || tbl_name || ' ' || IFNULL(sql, '') "
                            "FROM sqlite_master ORDER BY name");
  EXPECT_TRUE(schema) << schema.error();
  if (!schema) return out;
  out += "== schema\n";
  auto shown = db::each_row(*schema, [&] { out += schema->text(0) + "\n"; });
  EXPECT_TRUE(shown) << shown.error();
  for (const auto& t : names) {
    out += "== " + t + "\n";
    auto q = db::prepare(d, "SELECT * FROM \"" + t + "\" ORDER BY 1");
    EXPECT_TRUE(q) << t << ": " << q.error();
    if (!q) continue;
    auto rows = db::each_row(*q, [&] {
      int n = q->column_count();
      for (int i = 0; i < n; ++i) {
        db::Kind kind = q->kind(i);
        // A row of null and the integer 42 becomes NULL|1:42; the kind number keeps the integer 42
        // apart from the text 42.
        out += kind == db::Kind::Null ? "NULL" : std::to_string(static_cast<int>(kind)) + ":" + q->text(i);
        out += i + 1 < n ? "|" : "\n";
      }
    });
    EXPECT_TRUE(rows) << t << ": " << rows.error();
  }
  return out;
}

void Ledger::sql(const std::string& text) {
  auto r = db::exec(state->db.value, text.c_str());
  // ASSERT_TRUE leaves only this function; the calling test goes on after a failure.
  ASSERT_TRUE(r) << r.error() << "\n" << text;
}

RpcRun run_rpc(const std::vector<std::string>& args, const std::string& input,
               const std::vector<std::string>& env, const std::filesystem::path& cwd) {
  std::vector<std::string> all = {"rpc"};
  all.insert(all.end(), args.begin(), args.end());
  return run_program(all, input, env, cwd);
}

namespace {

// Runs `argv_s` (argv_s[0] a path, or a name looked up on PATH).
RpcRun run_argv(std::vector<std::string> argv_s, const std::string& input,
                const std::vector<std::string>& env, const std::filesystem::path& cwd) {
  RpcRun run;
  TempDir io;
  auto in = io.path / "in", out = io.path / "out", err = io.path / "err";
  // The temporary stream closes at the end of this statement, so the whole input is in the file
  // before the fork. Files, unlike pipes, do not fill up and block the child while the parent
  // waits.
  std::ofstream(in, std::ios::binary) << input;
  pid_t pid = fork();
  if (pid == 0) {
    std::vector<char*> argv;
    for (auto& a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);
    // putenv keeps the pointer it is given, hence the copy. Only the child's environment changes.
    for (const auto& e : env) putenv(strdup(e.c_str()));
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(127);
    if (!freopen(in.c_str(), "rb", stdin) || !freopen(out.c_str(), "wb", stdout) ||
        !freopen(err.c_str(), "wb", stderr))
      _exit(127);
    execvp(argv[0], argv.data());
    // Reached only when execvp fails. _exit runs no destructors or exit handlers, so the child
    // leaves the parent's io directory in place.
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // A child killed by signal 9 gives 128 + 9 = 137, the way a shell reports it.
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  std::stringstream o;
  o << std::ifstream(out, std::ios::binary).rdbuf();
  run.out = o.str();
  std::string line;
  while (std::getline(o, line)) run.lines.push_back(line);
  std::stringstream e;
  e << std::ifstream(err, std::ios::binary).rdbuf();
  run.err = e.str();
  return run;
}

}  // namespace

RpcRun run_program(const std::vector<std::string>& args, const std::string& input,
                   const std::vector<std::string>& env, const std::filesystem::path& cwd) {
  std::vector<std::string> argv_s = {SF_RPC_BINARY};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  return run_argv(std::move(argv_s), input, env, cwd);
}

RpcRun run_tool(const std::string& program, const std::vector<std::string>& args) {
  std::vector<std::string> argv_s = {program};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  return run_argv(std::move(argv_s), "", {}, {});
}

}  // namespace testutil
