// `shepherdfolio report` through the real binary.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "commands/ledger_test_util.h"
#include "reports/csv_test_reader.h"
#include "statement_pdf/pdf_test_reader.h"

using namespace ledgertest;
using testutil::run_program;

namespace {

// A ledger whose gifts sit on the edges of 2024: Ann's on the first day, Eve's on the last, and a
// second one of Eve's a day later. A report from 2024-01-01 to 2024-12-31 must take in both end
// days and leave out the 700. Amounts are in cents, so 123450 prints as 1234.50 and 5 as 0.05.
struct Books : Ledger {
  // The members are added by field initialisers, after the Ledger base is built and before the
  // constructor body needs their ids.
  std::string ann = add_member(*this, "Ann", "Lee");
  std::string eve = add_member(*this, "Eve", "Abel");
  Books() {
    // The last argument is a piece of JSON that brings its own leading comma. The memo begins with
    // an equals sign, which a spreadsheet would take for a formula.
    add_gift(*this, ann, "fund_tithe", 123450, "2024-01-01", ",\"memo\":\"=cmd|' /C calc'!A0\"");
    add_gift(*this, eve, "fund_missions", 5, "2024-12-31");
    add_gift(*this, eve, "fund_missions", 700, "2025-01-01");
  }
  std::string db() { return s().db_path.string(); }
};

}  // namespace

// The output is read back by a CSV parser rather than compared as text, so quoting is checked
// along with the values.
TEST(ReportCli, GiftsAsCsvOnStandardOutput) {
  Books b;
  auto run = run_program(
      {"report", "gifts", "--from", "2024-01-01", "--to", "2024-12-31", "--csv", "--db", b.db()}, "");
  ASSERT_EQ(run.status, 0) << run.err;
  auto p = csvtest::parse_csv(run.out);
  ASSERT_TRUE(p.ok) << run.out;
  // The header and the two gifts of 2024; a fourth row would mean that the gift of 2025-01-01 had
  // slipped in.
  ASSERT_EQ(p.rows.size(), 3u);
  EXPECT_EQ(p.rows[0][0], "Date");
  // The memo comes back with an apostrophe in front of the equals sign, so that a spreadsheet
  // shows it as text.
  EXPECT_EQ(p.rows[1], (std::vector<std::string>{"2024-01-01", "Ann Lee", "", "Tithes", "1234.50", "CASH",
                                                 "'=cmd|' /C calc'!A0", "POSTED", ""}));
  // Five cents keep the leading zero and both decimals.
  EXPECT_EQ(p.rows[2][4], "0.05");
}

// Goes from the aligned table to a CSV file written with --out, then to the two kinds that take no
// dates.
TEST(ReportCli, ReadableTableAndOutFile) {
  Books b;
  auto run = run_program(
      {"report", "donor-totals", "--from", "2024-01-01", "--to", "2024-12-31", "--db", b.db()}, "");
  ASSERT_EQ(run.status, 0) << run.err;
  // The header, the rule under it and one line for each of the two donors.
  ASSERT_EQ(run.lines.size(), 4u) << run.out;
  EXPECT_EQ(run.lines[0].substr(0, 9), "Member ID");
  EXPECT_NE(run.lines[2].find("Eve Abel"), std::string::npos);  // by last name: Abel before Lee
  // The amount is the last column, so the end of the line is compared: four characters for 0.05,
  // seven for 1234.50.
  EXPECT_EQ(run.lines[2].substr(run.lines[2].size() - 4), "0.05");
  EXPECT_EQ(run.lines[3].substr(run.lines[3].size() - 7), "1234.50");
  // Amounts right-aligned: every row is as long as the rule under the headers.
  EXPECT_EQ(run.lines[2].size(), run.lines[1].size());

  auto out = b.dir.path / "summary.csv";
  run = run_program({"report", "summary", "--from", "2024-01-01", "--to", "2024-12-31", "--csv", "--out",
                     out.string(), "--db", b.db()},
                    "");
  ASSERT_EQ(run.status, 0) << run.err;
  // With --out the report goes to the file alone, and standard output stays empty.
  EXPECT_EQ(run.out, "");
  std::stringstream f;
  // Opened as binary so that the CRLF line ends are compared as written.
  f << std::ifstream(out, std::ios::binary).rdbuf();
  // A fund without gifts is still listed, here Offerings with 0.00. The last row adds up the
  // funds: 123450 + 5 cents is 1234.55.
  EXPECT_EQ(f.str(),
            "Fund,Total\r\nTithes,1234.50\r\nOfferings,0.00\r\nMissions,0.05\r\nAll funds,1234.55\r\n");

  for (const char* kind : {"pledges", "members"}) {
    run = run_program({"report", kind, "--csv", "--db", b.db()}, "");
    EXPECT_EQ(run.status, 0) << kind << run.err;
  }
  // run still holds the output of the last kind in the loop, members.
  EXPECT_NE(run.out.find("Ann Lee,,,,yes,1234.50\r\n"), std::string::npos) << run.out;
}

// Without --db the application's own ledger is read; while there is none,
// the report is refused and nothing is made.
TEST(ReportCli, DefaultLedgerIsTheApplicationsOwn) {
  // XDG_DATA_HOME points into a temporary folder, so the test does not touch the ledger of whoever
  // runs it.
  testutil::TempDir dir;
  auto ledger = dir.path / "org.shepherdfolio.desktop" / "data" / "church.sqlite";
  auto run = run_program({"report", "members"}, "", {"XDG_DATA_HOME=" + dir.path.string()});
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_EQ(run.err, "shepherdfolio: There is no ledger at " + ledger.string() +
                         " yet; open ShepherdFolio Desktop once to make it, or give --db FILE.\n");
  // The refusal must come before the file is opened in a way that would create it.
  EXPECT_FALSE(std::filesystem::exists(ledger));

  // rpc makes a missing ledger where report refuses to; with empty input it opens the file, finds
  // no requests and exits.
  ASSERT_EQ(testutil::run_rpc({}, "", {"XDG_DATA_HOME=" + dir.path.string()}).status, 0);  // makes it
  run = run_program({"report", "members"}, "", {"XDG_DATA_HOME=" + dir.path.string()});
  EXPECT_EQ(run.status, 0) << run.err;
  // A ledger without members gives the header and the rule, and is no error.
  ASSERT_EQ(run.lines.size(), 2u);
  EXPECT_EQ(run.lines[0].substr(0, 6), "Member");
}

// Runs a table of command lines, each with the exit status and a part of the message it must give:
// 2 when the command line itself is wrong, 1 when the ledger or the output cannot be used.
TEST(ReportCli, WrongCommandLinesAndFailuresExitNonZeroWithAMessage) {
  Books b;
  std::string db = b.db();
  auto junk = b.dir.path / "junk.sqlite";
  // 2048 bytes that exist as a file but are no SQLite database, so the failure comes from opening
  // it and not from a missing file.
  std::ofstream(junk) << std::string(2048, 'j');
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string message;
  } cases[] = {
      {{"report"}, 2, "Which report?"},
      {{"report", "lunch", "--db", db}, 2, "There is no report named lunch"},
      {{"report", "gifts", "--from", "2024-01-01", "--db", db}, 2, "needs --from and --to"},
      {{"report", "gifts", "--from", "2024-1-1", "--to", "2024-12-31", "--db", db},
       2,
       "--from is not a date"},
      {{"report", "summary", "--from", "2024-01-01", "--to", "2024-13-01", "--db", db},
       2,
       "--to is not a date"},
      {{"report", "summary", "--from", "2024-02-01", "--to", "2024-01-01", "--db", db},
       2,
       "--from is after --to"},
      {{"report", "pledges", "--from", "2024-01-01", "--db", db}, 2, "takes no dates"},
      {{"report", "members", "--bogus", "--db", db}, 2, "The report command has no option --bogus"},
      {{"report", "members", "--db"}, 2, "--db needs a file name"},
      {{"report", "members", "--db", junk.string()}, 1, "Cannot open the ledger"},
      {{"report", "members", "--out", (b.dir.path / "missing" / "out.csv").string(), "--db", db},
       1,
       "There is no folder " + (b.dir.path / "missing").string() + "; check the path given with --out."},
  };
  for (const Case& c : cases) {
    auto run = run_program(c.args, "");
    EXPECT_EQ(run.status, c.status) << c.message << "\n" << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    // A refused report must leave standard output empty, or a script reading it could take part of
    // a report for the whole.
    EXPECT_EQ(run.out, "") << c.message;
  }
  // Help that was asked for is a success, so it goes to standard output with status 0.
  auto help = run_program({"report", "--help"}, "");
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("usage: shepherdfolio report"), std::string::npos);
}

// Both ways of grouping must give the same two one-page statements for these two donors.
TEST(ReportCli, YearEndStatementsToPdf) {
  Books b;
  auto out = b.dir.path / "statements.pdf";
  for (bool by_household : {false, true}) {
    std::vector<std::string> args = {"report", "year-end",   "--year", "2024",
                                     "--out",  out.string(), "--db",   b.db()};
    if (by_household) args.push_back("--by-household");
    auto run = run_program(args, "");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "");
    // The closing message goes to standard error, which leaves standard output empty here too.
    EXPECT_NE(run.err.find("wrote 2 statements (2 pages) to " + out.string()), std::string::npos) << run.err;
    ASSERT_EQ(pdftest::pages(out), 2);
    // By last name: Abel before Lee; only the year's gifts.
    std::string eve = pdftest::text(out, 1), ann = pdftest::text(out, 2);
    EXPECT_NE(eve.find("Donor: Eve Abel"), std::string::npos) << eve;
    EXPECT_NE(eve.find("Total for 2024: $0.05"), std::string::npos) << eve;
    // $7.00 is Eve's gift of 2025-01-01, one day past the year of the statement.
    EXPECT_EQ(eve.find("$7.00"), std::string::npos) << eve;
    EXPECT_NE(ann.find("Donor: Ann Lee"), std::string::npos) << ann;
    EXPECT_NE(ann.find("Total for 2024: $1234.50"), std::string::npos) << ann;
    EXPECT_NE(ann.find("No goods or services were provided in exchange for these contributions."),
              std::string::npos)
        << ann;
    // Removed so that the second pass cannot succeed on the file left by the first.
    std::filesystem::remove(out);
  }
}

// Covers the options that belong to one kind of report and not another, years out of range, and a
// year without gifts. That last one is a sound command line, so its status is 1 and not 2.
TEST(ReportCli, YearEndStatementsRefusedWithoutAFile) {
  Books b;
  std::string db = b.db();
  auto out = b.dir.path / "statements.pdf";
  auto missing = b.dir.path / "missing";
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string message;
  } cases[] = {
      {{"report", "year-end", "--out", out.string(), "--db", db}, 2, "need --year"},
      {{"report", "year-end", "--year", "2024", "--db", db}, 2, "need --out FILE.pdf"},
      {{"report", "year-end", "--year", "24", "--out", out.string(), "--db", db},
       2,
       "--year must be a year from 1900 to 2100"},
      {{"report", "year-end", "--year", "2024", "--csv", "--out", out.string(), "--db", db}, 2, "--csv"},
      {{"report", "year-end", "--year", "2024", "--from", "2024-01-01", "--out", out.string(), "--db", db},
       2,
       "take --year, not dates"},
      {{"report", "gifts", "--from", "2024-01-01", "--to", "2024-12-31", "--year", "2024", "--db", db},
       2,
       "--year and --by-household are for the year-end statements"},
      {{"report", "year-end", "--year", "2019", "--out", out.string(), "--db", db},
       1,
       "No donor has posted gifts in 2019."},
      {{"report", "year-end", "--year", "1899", "--out", out.string(), "--db", db},
       2,
       "--year must be a year from 1900 to 2100"},
      {{"report", "year-end", "--year", "2024", "--out", (missing / "s.pdf").string(), "--db", db},
       1,
       "There is no folder " + missing.string() + "; check the path given with --out."},
  };
  for (const Case& c : cases) {
    auto run = run_program(c.args, "");
    EXPECT_EQ(run.status, c.status) << c.message << "\n" << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "") << c.message;
    // Checked after each case, so a refusal that left even an empty PDF behind would be pinned to
    // its command line.
    EXPECT_FALSE(std::filesystem::exists(out)) << c.message;
  }
}
