// The year-end statements of every donor of one year written to PDF, on the
// large ledgers (100k and 1M gifts by default, 12,000 members), beside the
// time of the statement queries alone:
//   - queries alone: the count of statements and every gift of the year read
//     in statement order, each column read (the floor of any year-end run);
//   - year_end_statements: the whole run gathered in memory (the command the
//     window's printed statements are drawn from);
//   - PDF: write_year_end_pdf to a file, one donor (or household) per page,
//     wall clock and this thread's CPU time, with pages, size and rate.
// The goal: under 60 s for the PDF of the 1M-gift ledger.
//
//   year_end_pdf_bench [SIZE...]
//
// Ledgers come from bench::cached_ledger in $SF_BENCH_DIR (default
// build/bench-data); the PDF is written there and removed afterwards. The
// year is the one with the most posted gifts.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "app/startup.h"
#include "ledger_generator.h"
#include "reports/statements.h"
#include "statement_pdf/year_end_pdf.h"

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

double thread_cpu_ms() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

std::string load_average() {
  std::FILE* f = std::fopen("/proc/loadavg", "r");
  if (!f) return "?";
  char buf[64] = {};
  if (!std::fgets(buf, sizeof buf, f)) buf[0] = 0;
  std::fclose(f);
  std::string s(buf);
  while (!s.empty() && s.back() == '\n') s.pop_back();
  return s;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

int32_t busiest_year(db::Db& conn) {
  auto st = db::prepare(conn,
                        "SELECT CAST(substr(gift_date, 1, 4) AS INTEGER) FROM contributions "
                        "WHERE status = 'POSTED' GROUP BY 1 ORDER BY COUNT(*) DESC LIMIT 1");
  if (!st) return 0;
  auto row = st->step();
  return row && *row ? static_cast<int32_t>(st->int64(0)) : 0;
}

volatile uint64_t g_sink = 0;

// The statement queries alone: the count, then every row read column by column.
bool queries_alone(db::Db& conn, const reports::YearEndRun& head, int64_t& rows) {
  auto count = reports::count_year_end_statements(conn, head);
  if (!count) return false;
  auto st = db::prepare(conn, reports::kYearEndLinesSql);
  if (!st) return false;
  st->bind(1, head.from_date);
  st->bind(2, head.to_date);
  st->bind(3, int64_t{head.by_household ? 1 : 0});
  rows = 0;
  uint64_t sum = static_cast<uint64_t>(*count);
  for (;;) {
    auto row = st->step();
    if (!row) return false;
    if (!*row) break;
    ++rows;
    for (int c = 0; c < 13; ++c) sum += st->text(c).size();
  }
  g_sink = sum;
  return true;
}

struct Row {
  int64_t size;
  bool by_household;
  int64_t statements, pages, gift_rows;
  double queries_ms, queries_cpu_ms, gathered_ms, pdf_ms, pdf_cpu_ms;
  uint64_t bytes;
};

}  // namespace

int main(int argc, char** argv) {
  std::vector<int64_t> sizes;
  for (int i = 1; i < argc; ++i) sizes.push_back(std::atoll(argv[i]));
  if (sizes.empty()) sizes = {100'000, 1'000'000};

  std::filesystem::path dir = bench::bench_dir();
  std::printf("load average at the start: %s\n", load_average().c_str());
  std::vector<Row> rows;
  for (int64_t size : sizes) {
    auto path = bench::cached_ledger(dir, size);
    if (!path) {
      std::fprintf(stderr, "ledger of %lld gifts: %s\n", static_cast<long long>(size), path.error().c_str());
      return 1;
    }
    auto state = app::open_ledger(*path);
    if (!state) {
      std::fprintf(stderr, "%s: %s\n", path->c_str(), state.error().c_str());
      return 1;
    }
    db::Db& conn = (*state)->db.value;
    int32_t year = busiest_year(conn);
    std::filesystem::path pdf = dir / ("year-end-bench-" + std::to_string(size) + ".pdf");
    for (bool by_household : {false, true}) {
      Row r{size, by_household, 0, 0, 0, 0, 0, 0, 0, 0, 0};
      auto head = reports::year_end_head(conn, year, by_household);
      if (!head) {
        std::fprintf(stderr, "%s\n", head.error().c_str());
        return 1;
      }
      // The queries alone and the run gathered in memory: medians of five.
      std::vector<double> alone, alone_cpu, gathered;
      for (int i = 0; i < 5; ++i) {
        double c0 = thread_cpu_ms();
        auto t0 = Clock::now();
        if (!queries_alone(conn, *head, r.gift_rows)) {
          std::fprintf(stderr, "the statement queries failed\n");
          return 1;
        }
        alone.push_back(ms_since(t0));
        alone_cpu.push_back(thread_cpu_ms() - c0);
        t0 = Clock::now();
        auto run = reports::year_end_statements(conn, year, by_household);
        if (!run) {
          std::fprintf(stderr, "year_end_statements: %s\n", run.error().c_str());
          return 1;
        }
        gathered.push_back(ms_since(t0));
        r.statements = static_cast<int64_t>(run->statements.size());
      }
      r.queries_ms = median(alone);
      r.queries_cpu_ms = median(alone_cpu);
      r.gathered_ms = median(gathered);
      // The PDF, once (it takes seconds): wall clock and CPU time.
      double c0 = thread_cpu_ms();
      auto t0 = Clock::now();
      auto written = statement_pdf::write_year_end_pdf(conn, pdf, year, by_household);
      r.pdf_ms = ms_since(t0);
      r.pdf_cpu_ms = thread_cpu_ms() - c0;
      if (!written) {
        std::fprintf(stderr, "write_year_end_pdf: %s\n", written.error().c_str());
        return 1;
      }
      r.pages = written->pages;
      r.bytes = written->bytes;
      if (written->statements != r.statements) {
        std::fprintf(stderr, "the PDF holds %lld statements, the run %lld\n",
                     static_cast<long long>(written->statements), static_cast<long long>(r.statements));
        return 1;
      }
      std::filesystem::remove(pdf);
      rows.push_back(r);
      std::fprintf(stderr, "%lld gifts, year %d%s: %lld statements, PDF in %.1f s\n",
                   static_cast<long long>(size), year, by_household ? " by household" : "",
                   static_cast<long long>(r.statements), r.pdf_ms / 1000);
    }
  }

  std::printf("load average at the end: %s\n", load_average().c_str());
  std::printf("year-end run of the busiest year; queries and in-memory run: medians of 5; PDF: one run\n");
  std::printf("%-8s %-10s %10s %9s %10s %11s %12s %10s %11s %7s %8s %9s\n", "gifts", "grouping", "statements",
              "gift rows", "queries ms", "queries cpu", "in-memory ms", "PDF ms", "PDF cpu ms", "pages",
              "PDF MB", "pages/s");
  for (const Row& r : rows)
    std::printf("%-8lld %-10s %10lld %9lld %10.1f %11.1f %12.1f %10.0f %11.0f %7lld %8.1f %9.0f\n",
                static_cast<long long>(r.size), r.by_household ? "household" : "donor",
                static_cast<long long>(r.statements), static_cast<long long>(r.gift_rows), r.queries_ms,
                r.queries_cpu_ms, r.gathered_ms, r.pdf_ms, r.pdf_cpu_ms, static_cast<long long>(r.pages),
                static_cast<double>(r.bytes) / 1e6, static_cast<double>(r.pages) / (r.pdf_ms / 1000));
  std::printf("goals:\n");
  for (const Row& r : rows) {
    if (r.size != 1'000'000) continue;
    std::printf(
        "  %s  1M gifts: year-end statements to PDF (%s) %.1f s < 60 s (CPU %.1f s); the queries alone %.2f "
        "s\n",
        r.pdf_ms < 60'000 ? "ok    " : "MISSED", r.by_household ? "by household" : "one per donor",
        r.pdf_ms / 1000, r.pdf_cpu_ms / 1000, r.queries_ms / 1000);
  }
  // Missed goals are reported, not failed: the figures depend on the machine.
  return 0;
}
