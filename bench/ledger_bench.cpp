// The ledger's lists and reports on large ledgers (10k, 100k and 1M gifts by
// default): the median time of each command through the bridge, the path the
// window takes (argument decoding, the command, the JSON reply), beside the
// median time of the same SQL alone on the same connection (the floor).
//
//   ledger_bench [SIZE...]                 run the table (sizes in gifts)
//   ledger_bench --generate FILE N [--seed S] [--church NAME --pin PIN]
//                                          write one ledger of N gifts to FILE
//
// Ledgers are generated once into $SF_BENCH_DIR (default build/bench-data)
// and reused.
#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "commands/contributions.h"
#include "commands/members.h"
#include "ledger_generator.h"
#include "app/bridge.h"
#include "lib/json_writer.h"
#include "app/startup.h"
#include "reports/reports.h"
#include "reports/statements.h"

namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds as a fraction, from the steady clock, so a change of the system time during a run
// cannot bend a figure.
double ms_since(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// CPU time of this thread: what the call cost, without the time it spent
// waiting for a core on a busy machine.
double thread_cpu_ms() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  // Seconds and nanoseconds both become milliseconds: 2 s and 500,000 ns give 2000.5.
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// The first line of /proc/loadavg without its newline, or "?" where that file cannot be opened.
// main prints it before and after the runs, so a reader can tell whether other work disturbed the
// figures.
std::string load_average() {
  std::FILE* f = std::fopen("/proc/loadavg", "r");
  if (!f) return "?";
  // Zeroed, so that a read that yields nothing leaves an empty string instead of stray bytes.
  char buf[64] = {};
  std::fgets(buf, sizeof buf, f);
  std::fclose(f);
  std::string s(buf);
  while (!s.empty() && s.back() == '\n') s.pop_back();
  return s;
}

// Takes a copy, because sorting would otherwise reorder the caller's samples. An even count gives
// the mean of the two middle values: 1, 2, 4, 9 gives 3. The vector must hold at least one value;
// measure passes nine or more.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// One SQL statement with its bound text values, stepped to the end with every
// column read: what any caller of the query must pay at least.
struct Query {
  const char* sql;
  std::vector<std::string> params;  // bound as text, except those marked as numbers
  // Matched to params by position. It may be shorter than params: a position beyond its end is
  // bound as text, so {} means text throughout.
  std::vector<bool> numeric;
};

// Volatile, so the sum of what was read has to be stored and the compiler cannot drop the column
// reads as unused work.
volatile uint64_t g_sink = 0;

// Prepares, binds and steps the statement anew on each call, so the floor includes the cost of
// preparing. Prints the error and returns false when preparing or stepping fails.
bool run_query(db::Db& conn, const Query& q) {
  auto st = db::prepare(conn, q.sql);
  if (!st) {
    std::fprintf(stderr, "prepare: %s\n", st.error().message.c_str());
    return false;
  }
  // SQL parameters count from 1, the vector from 0. Text is passed as a view into q.params, which
  // outlives the statement here.
  for (size_t i = 0; i < q.params.size(); ++i) {
    // std::stoll throws on text that is no number, so a value marked numeric must be written as a
    // whole number, such as the limit "100".
    if (i < q.numeric.size() && q.numeric[i])
      st->bind(static_cast<int>(i + 1), int64_t{std::stoll(q.params[i])});
    else
      st->bind(static_cast<int>(i + 1), std::string_view(q.params[i]));
  }
  uint64_t sink = 0;
  int cols = st->column_count();
  // One string reused for each text column, so the floor is not charged a new allocation per
  // value.
  std::string text;
  for (;;) {
    auto row = st->step();
    // A step has three outcomes: an error, false after the last row, and true with a row to read.
    if (!row) {
      std::fprintf(stderr, "step: %s\n", row.error().message.c_str());
      return false;
    }
    if (!*row) break;
    for (int c = 0; c < cols; ++c) {
      // Integers are read as such and nulls only counted; the rest is fetched as text, whose
      // length goes into the sum.
      switch (st->kind(c)) {
        case db::Kind::Integer: sink += static_cast<uint64_t>(st->int64(c)); break;
        case db::Kind::Null: ++sink; break;
        default: st->assign_text(text, c); sink += static_cast<uint64_t>(text.size());
      }
    }
  }
  g_sink = g_sink + sink;
  return true;
}

// One line of the table. The name is at once the bridge command, the label printed and the key the
// goals look up, so it must match the command exactly.
struct Case {
  const char* name;
  std::string args;
  std::vector<Query> floor;  // run one after another
};

struct Row {
  int64_t size;
  std::string name;
  // Medians over the repetitions. The goals are judged on the wall figures; the CPU figures are
  // only printed.
  double command_ms, floor_ms;          // wall clock
  double command_cpu_ms, floor_cpu_ms;  // thread CPU time
  size_t reply_bytes;
};

struct Timing {
  // A negative wall time marks a failed run. It is the starting value, so a path that returns
  // early reports failure by itself.
  double wall = -1, cpu = 0;
};

// Times a case both ways and fills `out` with the medians. Returns false, leaving `out` untouched,
// as soon as either side fails once.
bool measure(AppState& state, const Case& c, int64_t size, Row& out) {
  // Set by once_command through its capture; the size kept is that of the last reply.
  size_t bytes = 0;
  auto once_command = [&] {
    Timing t;
    // The CPU clock is read first and last, so its span encloses the wall span. For a very short
    // call the CPU figure can therefore come out slightly above the wall figure.
    double c0 = thread_cpu_ms();
    auto t0 = Clock::now();
    auto r = bridge::call(state, c.name, c.args);
    t.wall = ms_since(t0);
    t.cpu = thread_cpu_ms() - c0;
    if (!r) {
      std::fprintf(stderr, "%s: %s\n", c.name, r.error().c_str());
      t.wall = -1;
    } else {
      bytes = r->size();
    }
    return t;
  };
  auto once_floor = [&] {
    Timing t;
    double c0 = thread_cpu_ms();
    auto t0 = Clock::now();
    // The statements run in sequence inside one timing, so the floor of a command that needs two
    // queries is the sum of both.
    for (const Query& q : c.floor)
      if (!run_query(state.db.value, q)) return t;
    t.wall = ms_since(t0);
    t.cpu = thread_cpu_ms() - c0;
    return t;
  };
  // Warm up (page cache, statement paths), then size the repetitions to the cost.
  Timing first = once_command();
  if (first.wall < 0 || once_floor().wall < 0) return false;
  // Aims at about 800 ms of command time, within 9 to 301 runs: a first call of 20 ms gives 40
  // runs, one of 1 ms is capped at 301, and one of 200 ms would give 4 and is raised to 9. The
  // 0.001 keeps the division finite.
  int reps = static_cast<int>(std::clamp(800.0 / std::max(first.wall, 0.001), 9.0, 301.0));
  std::vector<double> cmd, flo, cmd_cpu, flo_cpu;
  for (int i = 0; i < reps; ++i) {
    // Alternate the order so neither side always runs on a warmer cache.
    Timing a, b;
    if (i % 2) {
      a = once_command();
      b = once_floor();
    } else {
      b = once_floor();
      a = once_command();
    }
    if (a.wall < 0 || b.wall < 0) return false;
    cmd.push_back(a.wall);
    flo.push_back(b.wall);
    cmd_cpu.push_back(a.cpu);
    flo_cpu.push_back(b.cpu);
  }
  out = {size, c.name, median(cmd), median(flo), median(cmd_cpu), median(flo_cpu), bytes};
  return true;
}

// The member with the most gifts, voided ones included since status is not filtered. Empty when
// the query fails or there are no gifts. Gives the statement cases a member with much to list.
std::string busiest_member(db::Db& conn) {
  auto st = db::prepare(
      conn, "SELECT member_id FROM contributions GROUP BY member_id ORDER BY COUNT(*) DESC LIMIT 1");
  if (!st) return "";
  auto row = st->step();
  return row && *row ? st->text(0) : "";
}

// The household whose members gave most often (empty when there are no households).
std::string busiest_household(db::Db& conn) {
  auto st =
      db::prepare(conn,
                  "SELECT m.household_id FROM contributions c JOIN members m ON m.id = c.member_id "
                  "WHERE m.household_id IS NOT NULL GROUP BY m.household_id ORDER BY COUNT(*) DESC LIMIT 1");
  // Failure and "no household" look the same to the caller: both give an empty id.
  if (!st) return "";
  auto row = st->step();
  return row && *row ? st->text(0) : "";
}

// Returns the exit status: 2 for wrong usage, 1 when generating fails, 0 when the file is written.
int generate_mode(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: ledger_bench --generate FILE N [--seed S] [--church NAME --pin PIN]\n");
    return 2;
  }
  bench::LedgerShape shape;
  shape.contributions = std::atoll(argv[3]);
  // Options come in name and value pairs, hence the step of 2; the bound keeps argv[i + 1] inside
  // the array. A church profile is written only when both --church and --pin are given.
  for (int i = 4; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--seed"))
      shape.seed = std::strtoull(argv[i + 1], nullptr, 10);
    else if (!std::strcmp(argv[i], "--church"))
      shape.church_name = argv[i + 1];
    else if (!std::strcmp(argv[i], "--pin"))
      shape.admin_pin = argv[i + 1];
    else {
      std::fprintf(stderr, "unknown option %s\n", argv[i]);
      return 2;
    }
  }
  auto t0 = Clock::now();
  auto facts = bench::generate_ledger(argv[2], shape);
  if (!facts) {
    std::fprintf(stderr, "%s\n", facts.error().c_str());
    return 1;
  }
  std::printf(
      "%s: %lld gifts (%lld voided), %lld audit entries, years %d-%d, busiest member %s (%lld gifts), %.1f "
      "s\n",
      argv[2], static_cast<long long>(facts->contributions), static_cast<long long>(facts->voided),
      static_cast<long long>(facts->audit_entries), facts->first_year, facts->last_year,
      facts->busiest_member.c_str(), static_cast<long long>(facts->busiest_member_gifts),
      ms_since(t0) / 1000);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && !std::strcmp(argv[1], "--generate")) return generate_mode(argc, argv);
  std::vector<int64_t> sizes;
  for (int i = 1; i < argc; ++i) sizes.push_back(std::atoll(argv[i]));
  if (sizes.empty()) sizes = {10'000, 100'000, 1'000'000};

  std::filesystem::path dir = bench::bench_dir();
  std::vector<Row> rows;
  std::printf("load average at the start: %s\n", load_average().c_str());
  for (int64_t size : sizes) {
    // Covers generation when the ledger is not cached yet; for a cached one the time is close to
    // zero.
    auto t0 = Clock::now();
    auto path = bench::cached_ledger(dir, size);
    if (!path) {
      std::fprintf(stderr, "ledger of %lld gifts: %s\n", static_cast<long long>(size), path.error().c_str());
      return 1;
    }
    double made = ms_since(t0);
    // Opened the way the program opens it (migrations, funds, query indexes).
    auto state = app::open_ledger(*path);
    if (!state) {
      std::fprintf(stderr, "%s: %s\n", path->c_str(), state.error().c_str());
      return 1;
    }
    // Refers into `state`, which lives until the end of this pass, so one ledger is let go before
    // the next is opened.
    AppState& s = **state;
    // Looked up for each ledger, as the ids differ from one generated file to another.
    std::string busy = busiest_member(s.db.value);
    std::string home = busiest_household(s.db.value);
    const std::string year = "2024";
    std::fprintf(stderr, "ledger of %lld gifts ready (%.1f s): %s\n", static_cast<long long>(size),
                 made / 1000, path->c_str());
    // Each case gives the bridge and the bare SQL the same ids, dates and limits. If the two drift
    // apart, the ratio compares different work. A year becomes the bounds 2024-01-01 and
    // 2024-12-31 on the SQL side.
    const Case cases[] = {
        {"list_members", "{}", {{commands::kListMembersSql, {}, {}}}},
        {"list_contributions", R"({"limit":100})", {{commands::kListContributionsSql, {"100"}, {true}}}},
        {"list_contribution_audit",
         R"({"limit":30})",
         {{commands::kListContributionAuditSql, {"30"}, {true}}}},
        {"pledge_balances", "{}", {{reports::kPledgeBalancesSql, {}, {}}}},
        {"member_statement",
         "{\"memberId\":" + json_quote(busy) + ",\"year\":" + year + "}",
         {{reports::kMemberNameSql, {busy}, {}},
          {reports::kMemberStatementSql, {busy, year + "-01-01", year + "-12-31"}, {}}}},
        {"financial_summary",
         "{\"fromDate\":\"" + year + "-01-01\",\"toDate\":\"" + year + "-12-31\"}",
         {{reports::kFinancialSummarySql, {year + "-01-01", year + "-12-31"}, {}}}},
        {"donor_totals",
         "{\"year\":" + year + "}",
         {{reports::kDonorGiftsSql, {year + "-01-01", year + "-12-31"}, {}},
          {reports::kDonorNamesSql, {}, {}}}},
        // One statement: a member over a date range, a household over the year.
        {"member_statement_range",
         "{\"memberId\":" + json_quote(busy) + ",\"fromDate\":\"" + year + "-01-01\",\"toDate\":\"" + year +
             "-12-31\"}",
         {{reports::kMemberNameSql, {busy}, {}},
          {reports::kMemberStatementSql, {busy, year + "-01-01", year + "-12-31"}, {}}}},
        {"household_statement",
         "{\"householdId\":" + json_quote(home) + ",\"fromDate\":\"" + year + "-01-01\",\"toDate\":\"" +
             year + "-12-31\"}",
         {{reports::kHouseholdLinesSql, {home, year + "-01-01", year + "-12-31"}, {}}}},
        // Every donor's statement of the year at once (what the page prints).
        {"year_end_statements",
         "{\"year\":" + year + ",\"byHousehold\":false}",
         {{reports::kYearEndLinesSql, {year + "-01-01", year + "-12-31"}, {}}}},
    };
    // The first failing case ends the program, before the table is printed.
    for (const Case& c : cases) {
      Row r;
      if (!measure(s, c, size, r)) return 1;
      rows.push_back(r);
    }
  }

  std::printf("load average at the end: %s\n", load_average().c_str());
  std::printf("medians; wall clock (what the user waits) and this thread's CPU time (what the call costs)\n");
  std::printf("%-8s %-24s %10s %10s %6s %10s %10s %6s %11s\n", "gifts", "command", "bridge ms", "floor ms",
              "ratio", "bridge cpu", "floor cpu", "ratio", "reply bytes");
  for (const Row& r : rows)
    std::printf("%-8lld %-24s %10.3f %10.3f %6.2f %10.3f %10.3f %6.2f %11zu\n",
                static_cast<long long>(r.size), r.name.c_str(), r.command_ms, r.floor_ms,
                r.command_ms / r.floor_ms, r.command_cpu_ms, r.floor_cpu_ms,
                r.command_cpu_ms / r.floor_cpu_ms, r.reply_bytes);

  // The goals.
  int missed = 0;
  // Prints the verdict and counts a miss; the count goes into the last line and does not affect
  // the exit status.
  auto goal = [&](bool met, const std::string& what) {
    std::printf("  %s  %s\n", met ? "ok    " : "MISSED", what.c_str());
    if (!met) ++missed;
  };
  std::printf("goals:\n");
  // The pointer stays good because `rows` no longer grows at this point. A size that was not run
  // gives null, and its goals are then skipped instead of counted as missed.
  auto find = [&](int64_t size, const char* name) -> const Row* {
    for (const Row& r : rows)
      if (r.size == size && r.name == name) return &r;
    return nullptr;
  };
  // Judged on the sum of the two medians: 120 ms and 70 ms make 190 and meet the goal.
  if (const Row* m = find(1'000'000, "list_members"), *c = find(1'000'000, "list_contributions"); m && c) {
    char buf[160];
    std::snprintf(buf, sizeof buf, "1M gifts: list_members + list_contributions %.1f ms < 200 ms",
                  m->command_ms + c->command_ms);
    goal(m->command_ms + c->command_ms < 200, buf);
  }
  if (const Row* m = find(1'000'000, "list_members")) {
    char buf[200];
    std::snprintf(
        buf, sizeof buf,
        "1M gifts: list_members %.1f ms < 50 ms (its SQL alone %.1f ms; totals read from member_giving)",
        m->command_ms, m->floor_ms);
    goal(m->command_ms < 50, buf);
  }
  if (const Row* p = find(1'000'000, "pledge_balances")) {
    char buf[160];
    std::snprintf(buf, sizeof buf, "1M gifts: pledge_balances %.1f ms < 100 ms", p->command_ms);
    goal(p->command_ms < 100, buf);
  }
  if (const Row* d = find(1'000'000, "donor_totals")) {
    char buf[160];
    std::snprintf(buf, sizeof buf, "1M gifts: donor_totals %.1f ms < 200 ms", d->command_ms);
    goal(d->command_ms < 200, buf);
  }
  for (const char* one : {"member_statement", "member_statement_range", "household_statement"}) {
    if (const Row* r = find(1'000'000, one)) {
      char buf[160];
      std::snprintf(buf, sizeof buf, "1M gifts: %s %.2f ms < 10 ms (a single statement)", one, r->command_ms);
      goal(r->command_ms < 10, buf);
    }
  }
  for (const Row& r : rows) {
    char buf[200];
    // year_end_statements is left out because it builds the statements of all donors in one call;
    // the limit of 30 ms is meant for the other commands.
    if (r.size == 100'000 && r.name != "year_end_statements") {
      std::snprintf(buf, sizeof buf, "100k gifts: %s %.2f ms < 30 ms", r.name.c_str(), r.command_ms);
      goal(r.command_ms < 30, buf);
    }
  }
  // Applies to each size and command measured. With a floor of 10 ms, 12 ms still meets the goal
  // and 12.5 ms misses it.
  for (const Row& r : rows) {
    char buf[200];
    std::snprintf(buf, sizeof buf, "%lld gifts: %s within 1.2x of its floor (%.2fx)",
                  static_cast<long long>(r.size), r.name.c_str(), r.command_ms / r.floor_ms);
    goal(r.command_ms <= 1.2 * r.floor_ms, buf);
  }
  // Missed goals are reported, not failed: the figures depend on the machine.
  std::printf("%d goal(s) missed\n", missed);
  return 0;
}
