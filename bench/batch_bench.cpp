// The Sunday batch on large ledgers (100k and 1M gifts by default): the
// median time, through the bridge on a copy of the benchmark ledger, of
//   batch of 200   post_contribution_batch with 200 gifts (one transaction)
//   200 singles    200 record_contribution calls one after another, the
//                  same gifts, in the same run, for comparison
//   draft save     save_batch_draft of a 200-row draft (the page saves the
//                  open batch after each change)
//   draft list     list_batch_drafts with that draft saved (opening Giving)
// The draft save and list are the native floor of adding a row in the window
// (the totals themselves are counted in the page). Beside each median wall
// time, the median CPU time of this thread: what the call itself costs, apart
// from waiting for the disk or for a core on a busy machine.
//
//   batch_bench [SIZE...]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "app/bridge.h"
#include "app/startup.h"
#include "ledger_generator.h"
#include "lib/json_writer.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kGifts = 200;

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

std::vector<std::string> some_members(db::Db& conn, int n) {
  std::vector<std::string> out;
  auto st = db::prepare(conn, "SELECT id FROM members ORDER BY rowid LIMIT ?1");
  if (!st) return out;
  st->bind(1, static_cast<int64_t>(n));
  while (auto row = st->step()) {
    if (!*row) break;
    out.push_back(st->text(0));
  }
  return out;
}

double thread_cpu_ms() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// Wall clock and this thread's CPU time of some calls, in milliseconds.
struct Timing {
  double wall = 0, cpu = 0;
};

// One bridge call, added to `t`. False on an error.
bool timed(AppState& s, const char* cmd, const std::string& args, Timing& t) {
  double c0 = thread_cpu_ms();
  auto t0 = Clock::now();
  auto r = bridge::call(s, cmd, args);
  t.wall += std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  t.cpu += thread_cpu_ms() - c0;
  if (!r) {
    std::fprintf(stderr, "%s: %s\n", cmd, r.error().c_str());
    return false;
  }
  return true;
}

std::string gift(const std::string& member, int i) {
  return "{\"memberId\":" + json_quote(member) +
         ",\"fundId\":\"fund_tithe\",\"amountCents\":" + std::to_string(500 + i) +
         ",\"giftDate\":\"2025-06-01\",\"method\":\"" + (i % 3 ? "CASH" : "CHECK") +
         "\",\"memo\":null,\"pledgeId\":null}";
}

// A draft as the page keeps it: the slip and one object per row.
std::string draft(const std::vector<std::string>& members) {
  std::string rows;
  for (int i = 0; i < kGifts; ++i) {
    const std::string& m = members[static_cast<size_t>(i) % members.size()];
    rows += std::string(i ? "," : "") + "{\"member\":{\"id\":" + json_quote(m) +
            ",\"first_name\":\"Ann\",\"last_name\":\"Lee\",\"household_id\":null,\"household_name\":null,"
            "\"email\":null,\"phone\":null,\"active\":true},\"typed\":\"Lee, Ann\",\"amount\":\"" +
            std::to_string(5 + i) +
            ".00\",\"fundId\":\"fund_tithe\",\"method\":\"CASH\",\"date\":\"2025-06-01\","
            "\"note\":\"\",\"duplicateOk\":false}";
  }
  return "{\"depositDate\":\"2025-06-01\",\"counted\":\"1234.00\",\"envelopes\":\"200\",\"rows\":[" + rows +
         "]}";
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int64_t> sizes;
  for (int i = 1; i < argc; ++i) sizes.push_back(std::atoll(argv[i]));
  if (sizes.empty()) sizes = {100'000, 1'000'000};
  auto dir = bench::bench_dir();
  std::printf("%-8s %-14s %10s %10s %6s\n", "gifts", "case", "median ms", "cpu ms", "runs");
  struct Goal {
    double batch_ms, singles_ms;
  };
  std::vector<Goal> goals;
  for (int64_t size : sizes) {
    auto cached = bench::cached_ledger(dir, size);
    if (!cached) {
      std::fprintf(stderr, "ledger of %lld gifts: %s\n", static_cast<long long>(size),
                   cached.error().c_str());
      return 1;
    }
    auto copy = dir / ("batch-bench-" + std::to_string(size) + ".sqlite");
    std::filesystem::copy_file(*cached, copy, std::filesystem::copy_options::overwrite_existing);
    auto state = app::open_ledger(copy);
    if (!state) {
      std::fprintf(stderr, "cannot open %s\n", copy.c_str());
      return 1;
    }
    {
      auto session = take_session(**state);
      (*session)->unlocked = true;
      (*session)->actor = "admin";
    }
    std::vector<std::string> members = some_members((*state)->db.value, kGifts);
    if (members.empty()) return 1;
    std::string list = "[";
    for (int i = 0; i < kGifts; ++i)
      list += (i ? "," : "") + gift(members[static_cast<size_t>(i) % members.size()], i);
    list += "]";
    std::vector<Timing> batch, singles, save, listed;
    for (int run = 0; run < 7; ++run) {
      std::string id = "bench-" + std::to_string(run);
      Timing b, one;
      if (!timed(**state, "post_contribution_batch",
                 "{\"batchId\":" + json_quote(id) + ",\"gifts\":" + list + "}", b))
        return 1;
      for (int i = 0; i < kGifts; ++i)
        if (!timed(**state, "record_contribution", gift(members[static_cast<size_t>(i) % members.size()], i),
                   one))
          return 1;
      batch.push_back(b);
      singles.push_back(one);
    }
    std::string body = draft(members);
    for (int run = 0; run < 30; ++run) {
      Timing a, b;
      if (!timed(**state, "save_batch_draft", "{\"id\":\"draft\",\"draft\":" + json_quote(body) + "}", a) ||
          !timed(**state, "list_batch_drafts", "{}", b))
        return 1;
      save.push_back(a);
      listed.push_back(b);
    }
    auto wall = [](const std::vector<Timing>& v) {
      std::vector<double> w;
      for (const Timing& t : v) w.push_back(t.wall);
      return median(w);
    };
    auto cpu = [](const std::vector<Timing>& v) {
      std::vector<double> c;
      for (const Timing& t : v) c.push_back(t.cpu);
      return median(c);
    };
    auto line = [&](const char* name, const std::vector<Timing>& v) {
      std::printf("%-8lld %-14s %10.3f %10.3f %6zu\n", static_cast<long long>(size), name, wall(v), cpu(v),
                  v.size());
    };
    line("batch of 200", batch);
    line("200 singles", singles);
    line("draft save", save);
    line("draft list", listed);
    if (size == 1'000'000) goals.push_back({wall(batch), wall(singles)});
    state->reset();
    std::filesystem::remove(copy);
  }
  // Missed goals are reported, not failed: the figures depend on the machine.
  if (!goals.empty()) {
    std::printf("goals:\n");
    for (const Goal& g : goals)
      std::printf("  %s  1M gifts: a batch of 200 posted in %.1f ms < 200 ms (200 single calls: %.1f ms)\n",
                  g.batch_ms < 200 ? "ok    " : "MISSED", g.batch_ms, g.singles_ms);
  }
  return 0;
}
