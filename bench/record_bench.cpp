// Recording a gift on large ledgers (100k and 1M gifts by default): the median
// time of record_contribution through the bridge on a copy of the benchmark
// ledger, in three situations:
//   steady        one gift after another on one connection (the usual case)
//   after change  the first gift after another connection has written
//                 (the posted total is summed once again)
//   correct up    a correction to a larger amount right after a record
//
//   record_bench [SIZE...]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "ledger_generator.h"
#include "app/bridge.h"
#include "lib/json_reader.h"
#include "lib/json_writer.h"
#include "app/startup.h"

namespace {

using Clock = std::chrono::steady_clock;

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

std::string first_member(db::Db& conn) {
  auto st = db::prepare(conn, "SELECT id FROM members ORDER BY rowid LIMIT 1");
  if (!st) return "";
  auto row = st->step();
  return row && *row ? st->text(0) : "";
}

// One bridge call, in milliseconds; the reply in `reply`. Negative on an error.
double timed(AppState& s, const char* cmd, const std::string& args, std::string* reply = nullptr) {
  auto t0 = Clock::now();
  auto r = bridge::call(s, cmd, args);
  double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  if (!r) {
    std::fprintf(stderr, "%s: %s\n", cmd, r.error().c_str());
    return -1;
  }
  if (reply) *reply = *r;
  return ms;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int64_t> sizes;
  for (int i = 1; i < argc; ++i) sizes.push_back(std::atoll(argv[i]));
  if (sizes.empty()) sizes = {100'000, 1'000'000};
  auto dir = bench::bench_dir();
  std::printf("%-8s %-14s %10s %6s\n", "gifts", "case", "median ms", "runs");
  for (int64_t size : sizes) {
    auto cached = bench::cached_ledger(dir, size);
    if (!cached) {
      std::fprintf(stderr, "ledger of %lld gifts: %s\n", static_cast<long long>(size),
                   cached.error().c_str());
      return 1;
    }
    auto copy = dir / ("record-bench-" + std::to_string(size) + ".sqlite");
    std::filesystem::copy_file(*cached, copy, std::filesystem::copy_options::overwrite_existing);
    auto state = app::open_ledger(copy);
    auto other = app::open_ledger(copy);
    if (!state || !other) {
      std::fprintf(stderr, "cannot open %s\n", copy.c_str());
      return 1;
    }
    for (AppState* s : {state->get(), other->get()}) {
      auto session = take_session(*s);
      (*session)->unlocked = true;
      (*session)->actor = "admin";
    }
    std::string member = first_member((*state)->db.value);
    auto gift = [&](int64_t cents) {
      return "{\"memberId\":" + json_quote(member) +
             ",\"fundId\":\"fund_tithe\",\"amountCents\":" + std::to_string(cents) +
             ",\"giftDate\":\"2025-06-01\",\"method\":\"CASH\"}";
    };
    std::vector<double> steady, after, up;
    timed(**state, "record_contribution", gift(100));  // warm-up
    for (int i = 0; i < 200; ++i) steady.push_back(timed(**state, "record_contribution", gift(100 + i)));
    for (int i = 0; i < 15; ++i) {
      timed(**other, "record_contribution", gift(5));
      after.push_back(timed(**state, "record_contribution", gift(7)));
    }
    for (int i = 0; i < 30; ++i) {
      std::string reply;
      timed(**state, "record_contribution", gift(10), &reply);
      auto doc = json::parse(reply);
      std::string id = doc ? json::root(*doc).string() : "";
      up.push_back(timed(**state, "correct_contribution",
                         "{\"id\":" + json_quote(id) +
                             ",\"amountCents\":20,\"giftDate\":\"2025-06-01\",\"fundId\":\"fund_tithe\"}"));
    }
    for (auto* v : {&steady, &after, &up})
      if (std::any_of(v->begin(), v->end(), [](double d) { return d < 0; })) return 1;
    std::printf("%-8lld %-14s %10.3f %6zu\n", static_cast<long long>(size), "steady", median(steady),
                steady.size());
    std::printf("%-8lld %-14s %10.3f %6zu\n", static_cast<long long>(size), "after change", median(after),
                after.size());
    std::printf("%-8lld %-14s %10.3f %6zu\n", static_cast<long long>(size), "correct up", median(up),
                up.size());
    state->reset();
    other->reset();
    std::filesystem::remove(copy);
  }
  return 0;
}
