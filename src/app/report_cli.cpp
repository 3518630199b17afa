/*
 * Turns one command line into one report from an existing ledger. main first reads every option,
 * then checks that they fit the chosen report, and only then touches files: output folder, ledger,
 * PIN if needed. From there the path splits: year-end goes to year_end, which writes a PDF on a
 * worker thread, while the other reports become a reports::Table that is rendered as text or CSV
 * and sent to standard output or a file. Messages go to standard error, so redirected output holds
 * the report alone.
 */
#include "app/report_cli.h"

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <optional>
#include <iostream>
#include <set>
#include <string>

#include "app/cli_messages.h"
#include "app/startup.h"
#include "app/state.h"
#include "lib/dates.h"
#include "lib/replacing_file.h"
#include "reports/exports.h"
#include "statement_pdf/year_end_pdf.h"

namespace report_cli {

namespace {

// Printed on standard output for --help and on standard error after a usage error. The year range
// is written out here and in the messages below, so it must be kept in step with kFirstYear and
// kLastYear.
constexpr const char* kUsage =
    "usage: shepherdfolio report gifts|summary|donor-totals --from DATE --to DATE [--csv] [--out FILE] "
    "[--pin-file F] [--db FILE]\n"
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
    "  --from DATE, --to DATE  the period, YYYY-MM-DD (calendar days from 1900 to 2100),\n"
    "                          both days included\n"
    "  --csv                   CSV (RFC 4180, UTF-8) instead of a readable table\n"
    "  --out FILE              write to FILE instead of standard output\n"
    "  --year YEAR             the year of the year-end statements, 1900 to 2100\n"
    "  --db FILE               the ledger to read (default: the application's own), which\n"
    "                          must exist\n"
    "  --pin-file F            the administrator PIN (first line of F), needed only by a\n"
    "                          ledger kept private while locked (else asked on a terminal)\n"
    "Messages go to standard error. Exit status 0 on success, 1 on failure, 2 for a wrong command line.\n";

// For a wrong command line: the message, then the whole usage, and status 2 for the caller to
// return.
int usage_error(const std::string& message) {
  std::cerr << "shepherdfolio: " << cli::sentence(message) << "\n" << kUsage;
  return 2;
}

// For a correct command line whose work failed: status 1, without the usage text.
int fail(const std::string& message) {
  std::cerr << "shepherdfolio: " << cli::sentence(message) << "\n";
  return 1;
}

// The year-end statements to a PDF file; on a terminal the statements
// written so far are counted on standard error meanwhile.
int year_end(AppState& state, int32_t year, bool by_household, const std::filesystem::path& out_path) {
  // conn stays in scope until the function returns, so the worker can use the connection
  // throughout.
  auto conn = take_db(state);
  if (!conn) return fail(conn.error());
  // Declared before running on purpose: locals are destroyed in reverse order and the future from
  // std::async waits for its thread, so progress outlives the worker that writes to it.
  Progress progress;
  // launch::async is needed for the loop below: a deferred task would never report ready, and the
  // wait would go on forever.
  auto running = std::async(std::launch::async, [&] {
    return statement_pdf::write_year_end_pdf(**conn, out_path, year, by_household, &progress);
  });
  bool terminal = ::isatty(2) == 1;
  // Wakes about four times a second to refresh the count, and leaves as soon as the worker is
  // done.
  while (running.wait_for(std::chrono::milliseconds(250)) != std::future_status::ready) {
    // The carriage return rewrites the same line, which suits a terminal but would clutter a log,
    // hence the isatty check.
    if (terminal && progress.phase.load() == Phase::Writing)
      std::cerr << "\rWriting statements: " << progress.done.load() << " of " << progress.total.load()
                << std::flush;
  }
  auto written = running.get();
  // Ends the rewritten count line, so that the next message starts on a line of its own.
  if (terminal && progress.phase.load() == Phase::Writing) std::cerr << "\n";
  if (!written) return fail("The year-end statements were not written: " + written.error());
  std::cerr << "shepherdfolio: wrote " << written->statements
            << (written->statements == 1 ? " statement (" : " statements (") << written->pages
            << (written->pages == 1 ? " page) to " : " pages) to ") << out_path.string() << "\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string kind, from, to, year_text;
  std::filesystem::path out_path, db_path;
  std::optional<std::filesystem::path> pin_file;
  bool csv = false, by_household = false;
  std::set<std::string> seen;
  // Starts at 2 because argv[1] is the word report itself.
  for (int i = 2; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      std::cout << kUsage;
      return 0;
    }
    // Only options are remembered. A value is consumed together with its option and never gets
    // here, so a file name cannot count as a repeat.
    if (a.starts_with("-") && !seen.insert(a).second)
      return usage_error(a + " is given twice; give it once.");
    // Takes the next argument and moves i past it; returns false, leaving the target alone, when
    // the option is the last word.
    auto value = [&](std::string& into) {
      if (i + 1 >= argc) return false;
      into = argv[++i];
      return true;
    };
    std::string v;
    if (a == "--csv") {
      csv = true;
    } else if (a == "--by-household") {
      by_household = true;
    } else if (a == "--year") {
      if (!value(year_text)) return usage_error("--year needs a year after it");
    } else if (a == "--from") {
      if (!value(from)) return usage_error("--from needs a date after it");
    } else if (a == "--to") {
      if (!value(to)) return usage_error("--to needs a date after it");
    } else if (a == "--out") {
      // An empty name is refused because an empty out_path later means standard output, just as an
      // empty db_path means the default ledger.
      if (!value(v) || v.empty()) return usage_error("--out needs a file name after it");
      out_path = v;
    } else if (a == "--db") {
      if (!value(v) || v.empty()) return usage_error("--db needs a file name after it");
      db_path = v;
    } else if (a == "--pin-file") {
      if (!value(v) || v.empty()) return usage_error("--pin-file needs the file that holds the PIN after it");
      pin_file = v;
    } else if (!a.empty() && a[0] != '-' && kind.empty()) {
      // The first word without a dash is the report; a second one is an error that names both.
      kind = a;
    } else if (!a.empty() && a[0] != '-') {
      return usage_error("Give one report: " + kind + " or " + a);
    } else {
      return usage_error("The report command has no option " + a + "; see shepherdfolio report --help");
    }
  }
  bool dated = reports::export_is_dated(kind);
  bool year_end_run = kind == "year-end";
  int32_t year = 0;
  if (kind.empty())
    return usage_error("Which report? Name one: gifts, summary, donor-totals, pledges, members or year-end");
  if (!dated && !year_end_run && kind != "pledges" && kind != "members")
    return usage_error("There is no report named " + kind + "; see shepherdfolio report --help");
  if (!year_end_run && (!year_text.empty() || by_household))
    return usage_error("--year and --by-household are for the year-end statements only");
  if (year_end_run) {
    if (year_text.empty()) return usage_error("The year-end statements need --year YEAR");
    // Exactly four digits, checked before std::stoi, which would throw on letters. "25" and "+202"
    // both stop here, as the || below skips the conversion.
    bool digits = year_text.size() == 4 && year_text.find_first_not_of("0123456789") == std::string::npos;
    if (!digits || std::stoi(year_text) < kFirstYear || std::stoi(year_text) > kLastYear)
      return usage_error("--year must be a year from 1900 to 2100 written YYYY, not " + year_text);
    year = std::stoi(year_text);
    // The PDF is never sent to standard output, so a file is required.
    if (out_path.empty())
      return usage_error("The year-end statements need --out FILE.pdf, the file to write");
    if (csv) return usage_error("The year-end statements are a PDF; --csv is for the other reports");
    if (!from.empty() || !to.empty()) return usage_error("The year-end statements take --year, not dates");
  } else if (dated) {
    if (from.empty() || to.empty()) return usage_error("The " + kind + " report needs --from and --to");
    if (!is_calendar_date(from))
      return usage_error("--from is not a date of the calendar from 1900 to 2100 written YYYY-MM-DD: " +
                         from);
    if (!is_calendar_date(to))
      return usage_error("--to is not a date of the calendar from 1900 to 2100 written YYYY-MM-DD: " + to);
    // Comparing as text is enough, since YYYY-MM-DD sorts by calendar: "2025-02-10" is greater
    // than "2025-02-09". Equal dates pass and give a period of one day.
    if (from > to) return usage_error("--from is after --to; give the first day of the period first");
  } else if (!from.empty() || !to.empty()) {
    return usage_error("The " + kind + " report covers the whole ledger and takes no dates");
  }

  if (!out_path.empty())
    if (auto there = cli::output_folder(out_path); !there) return fail(there.error());
  // Remembered before db_path is filled with the default, because open_existing_ledger is told
  // whether the user named the file.
  bool given = !db_path.empty();
  if (!given) {
    auto p = app::default_db_path();
    if (!p) return fail(p.error());
    db_path = *p;
  }
  auto state = cli::open_existing_ledger(db_path, given);
  if (!state) return fail(state.error());
  if (auto u = cli::unlock_if_private(**state, pin_file); !u) return fail(u.error());
  // year_end calls take_db itself, so it is entered before main takes the database.
  if (year_end_run) return year_end(**state, year, by_household, out_path);
  // Declared outside the block so that the table outlives conn: rendering and writing happen after
  // the database has been let go.
  std::expected<reports::Table, std::string> table;
  {
    auto conn = take_db(**state);
    if (!conn) return fail(conn.error());
    db::Db& d = **conn;
    // For pledges and members, from and to are empty here.
    table = reports::export_table(d, kind, from, to);
  }
  if (!table) return fail("The " + kind + " report could not be made: " + table.error());
  std::string text = csv ? reports::render_csv(*table) : reports::render_text(*table);
  if (out_path.empty()) {
    // Flushed before the check below, since a full disk or closed pipe may only show once the
    // buffer is written out.
    std::cout << text << std::flush;
    if (!std::cout) return fail("The report could not be written to standard output");
    return 0;
  }
  // The file appears under its name only when complete.
  if (auto w = write_file_replacing(out_path, text); !w)
    return fail(w.error() + "; the report was not written, and a file already there is as it was");
  std::cerr << "shepherdfolio: wrote " << table->rows.size() << " rows to " << out_path.string() << "\n";
  return 0;
}

}  // namespace report_cli
