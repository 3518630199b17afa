#include "app/report_cli.h"

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <string>

#include "app/startup.h"
#include "app/state.h"
#include "reports/exports.h"
#include "statement_pdf/year_end_pdf.h"

namespace report_cli {

namespace {

constexpr const char* kUsage =
    "usage: shepherdfolio report gifts|summary|donor-totals --from DATE --to DATE [--csv] [--out FILE] "
    "[--db FILE]\n"
    "       shepherdfolio report pledges|members [--csv] [--out FILE] [--db FILE]\n"
    "       shepherdfolio report year-end --year YEAR [--by-household] --out FILE.pdf [--db FILE]\n"
    "\n"
    "  gifts         every gift dated in the period, voided ones marked\n"
    "  summary       posted giving per fund in the period\n"
    "  donor-totals  each donor's posted gifts in the period: count and total\n"
    "  pledges       every pledge with its paid and outstanding amounts\n"
    "  members       every member with lifetime posted giving\n"
    "  year-end      the year-end giving statements of every donor with posted gifts in\n"
    "                YEAR as a PDF, one donor per page (--by-household: one per household)\n"
    "\n"
    "  --from DATE, --to DATE  the period, YYYY-MM-DD, both days included\n"
    "  --csv                   CSV (RFC 4180, UTF-8) instead of a readable table\n"
    "  --out FILE              write to FILE instead of standard output\n"
    "  --year YEAR             the year of the year-end statements\n"
    "  --db FILE               the ledger to read (default: the application's own)\n";

int usage_error(const std::string& message) {
  std::cerr << "shepherdfolio report: " << message << "\n" << kUsage;
  return 2;
}

bool is_date(const std::string& s) {
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return false;
  for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
    if (s[i] < '0' || s[i] > '9') return false;
  int month = std::stoi(s.substr(5, 2)), day = std::stoi(s.substr(8, 2));
  return month >= 1 && month <= 12 && day >= 1 && day <= 31;
}

// The year-end statements to a PDF file; on a terminal the statements
// written so far are counted on standard error meanwhile.
int year_end(AppState& state, int32_t year, bool by_household, const std::filesystem::path& out_path) {
  auto conn = take_db(state);
  if (!conn) {
    std::cerr << "shepherdfolio: " << conn.error() << "\n";
    return 1;
  }
  Progress progress;
  auto running = std::async(std::launch::async, [&] {
    return statement_pdf::write_year_end_pdf(**conn, out_path, year, by_household, &progress);
  });
  bool terminal = ::isatty(2) == 1;
  while (running.wait_for(std::chrono::milliseconds(250)) != std::future_status::ready) {
    if (terminal && progress.phase.load() == Phase::Writing)
      std::cerr << "\rWriting statements: " << progress.done.load() << " of " << progress.total.load()
                << std::flush;
  }
  auto written = running.get();
  if (terminal && progress.phase.load() == Phase::Writing) std::cerr << "\n";
  if (!written) {
    std::cerr << "shepherdfolio: the year-end statements failed: " << written.error() << "\n";
    return 1;
  }
  std::cerr << "shepherdfolio: wrote " << written->statements
            << (written->statements == 1 ? " statement (" : " statements (") << written->pages
            << (written->pages == 1 ? " page) to " : " pages) to ") << out_path.string() << "\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string kind, from, to, year_text;
  std::filesystem::path out_path, db_path;
  bool csv = false, by_household = false;
  for (int i = 2; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&](std::string& into) {
      if (i + 1 >= argc) return false;
      into = argv[++i];
      return true;
    };
    std::string v;
    if (a == "--help" || a == "-h") {
      std::cout << kUsage;
      return 0;
    } else if (a == "--csv") {
      csv = true;
    } else if (a == "--by-household") {
      by_household = true;
    } else if (a == "--year") {
      if (!value(year_text)) return usage_error("--year needs a year");
    } else if (a == "--from") {
      if (!value(from)) return usage_error("--from needs a date");
    } else if (a == "--to") {
      if (!value(to)) return usage_error("--to needs a date");
    } else if (a == "--out") {
      if (!value(v) || v.empty()) return usage_error("--out needs a file name");
      out_path = v;
    } else if (a == "--db") {
      if (!value(v) || v.empty()) return usage_error("--db needs a file name");
      db_path = v;
    } else if (!a.empty() && a[0] != '-' && kind.empty()) {
      kind = a;
    } else {
      return usage_error("unknown argument: " + a);
    }
  }
  bool dated = reports::export_is_dated(kind);
  bool year_end_run = kind == "year-end";
  int32_t year = 0;
  if (kind.empty()) return usage_error("which report?");
  if (!dated && !year_end_run && kind != "pledges" && kind != "members")
    return usage_error("unknown report: " + kind);
  if (!year_end_run && (!year_text.empty() || by_household))
    return usage_error("--year and --by-household are for the year-end statements");
  if (year_end_run) {
    if (year_text.empty()) return usage_error("the year-end statements need --year");
    bool digits = year_text.size() == 4 && year_text.find_first_not_of("0123456789") == std::string::npos;
    if (!digits) return usage_error("--year is not a year (YYYY): " + year_text);
    year = std::stoi(year_text);
    if (out_path.empty()) return usage_error("the year-end statements need --out FILE.pdf");
    if (csv) return usage_error("the year-end statements are a PDF; --csv is for the other reports");
    if (!from.empty() || !to.empty()) return usage_error("the year-end statements take --year, not dates");
  } else if (dated) {
    if (from.empty() || to.empty()) return usage_error("the " + kind + " report needs --from and --to");
    if (!is_date(from)) return usage_error("--from is not a date (YYYY-MM-DD): " + from);
    if (!is_date(to)) return usage_error("--to is not a date (YYYY-MM-DD): " + to);
    if (from > to) return usage_error("--from is after --to");
  } else if (!from.empty() || !to.empty()) {
    return usage_error("the " + kind + " report covers the whole ledger and takes no dates");
  }

  if (db_path.empty()) {
    auto p = app::default_db_path();
    if (!p) {
      std::cerr << "shepherdfolio: " << p.error() << "\n";
      return 1;
    }
    db_path = *p;
  }
  auto state = app::open_ledger(db_path);
  if (!state) {
    std::cerr << "shepherdfolio: cannot open the ledger " << db_path.string() << ": " << state.error()
              << "\n";
    return 1;
  }
  if (year_end_run) return year_end(**state, year, by_household, out_path);
  std::expected<reports::Table, std::string> table;
  {
    auto conn = take_db(**state);
    if (!conn) {
      std::cerr << "shepherdfolio: " << conn.error() << "\n";
      return 1;
    }
    db::Db& d = **conn;
    table = reports::export_table(d, kind, from, to);
  }
  if (!table) {
    std::cerr << "shepherdfolio: the " << kind << " report failed: " << table.error() << "\n";
    return 1;
  }
  std::string text = csv ? reports::render_csv(*table) : reports::render_text(*table);
  if (out_path.empty()) {
    std::cout << text << std::flush;
    if (!std::cout) {
      std::cerr << "shepherdfolio: cannot write the report to standard output\n";
      return 1;
    }
    return 0;
  }
  std::ofstream f(out_path, std::ios::binary | std::ios::trunc);
  f << text;
  f.close();
  if (!f) {
    std::cerr << "shepherdfolio: cannot write " << out_path.string() << "\n";
    return 1;
  }
  std::cerr << "shepherdfolio: wrote " << table->rows.size() << " rows to " << out_path.string() << "\n";
  return 0;
}

}  // namespace report_cli
