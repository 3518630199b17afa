// The two report commands the Reports panel adds: pledge balances filtered by
// fund and by what is still open, and an export as CSV text for a file.
#include <gtest/gtest.h>

#include "commands/ledger_test_util.h"
#include "reports/csv_test_reader.h"

using namespace ledgertest;

namespace {

// Three pledges that cover the cases a report must tell apart: Roof has 400 of 1000 paid and owes
// 600, Tithe still owes its full 500 because its one gift is voided, and Paid got 350 against 300.
// Member initialisers run in declaration order, so ann and bob must stay above the pledges that
// use their ids. The start dates differ, so newest first gives Roof, Tithe, Paid.
struct Pledges : Ledger {
  std::string ann = add_member(*this, "Ann", "Lee");
  std::string bob = add_member(*this, "Bob", "Ray");
  std::string roof = add_pledge(*this, ann, "fund_missions", 1000, "2024-03-01", "Roof");
  std::string tithe = add_pledge(*this, bob, "fund_tithe", 500, "2024-02-01", "Tithe");
  std::string paid = add_pledge(*this, bob, "fund_missions", 300, "2024-01-01", "Paid");
  Pledges() {
    add_gift(*this, ann, "fund_missions", 400, "2024-03-02", ",\"pledgeId\":" + q(roof));
    add_gift(*this, bob, "fund_missions", 350, "2024-03-02", ",\"pledgeId\":" + q(paid));  // over the target
    void_gift(*this, add_gift(*this, bob, "fund_tithe", 500, "2024-03-03", ",\"pledgeId\":" + q(tithe)));
  }
  // The labels of the rows answered, in order.
  std::vector<std::string> labels(const std::string& args) {
    std::vector<std::string> out;
    // Rows keep the order of the reply, so comparing the result with a list checks the sorting as
    // well as the filtering.
    for (const std::string& row : elements(ok("pledge_report", args)))
      out.push_back(unquote(field(row, "label")));
    return out;
  }
};

std::vector<std::vector<std::string>> csv_rows(const std::string& reply) {
  // The CSV travels as a JSON string, so its escapes are undone before the CSV reader sees it.
  auto parsed = csvtest::parse_csv(unquote(field(reply, "csv")));
  // EXPECT rather than ASSERT, since gtest's fatal assertions work only in functions that return
  // void.
  EXPECT_TRUE(parsed.ok);
  return parsed.rows;
}

}  // namespace

TEST(PledgeReport, FiltersByFundAndByWhatIsOpen) {
  Pledges p;
  struct Case {
    const char* args;
    std::vector<std::string> labels;
  };
  // A null fundId means every fund. A fund without pledges and a fund id that does not exist both
  // answer an empty list, not an error.
  const Case cases[] = {
      {R"({"fundId":null,"openOnly":false})", {"Roof", "Tithe", "Paid"}},
      {R"({"fundId":"fund_missions","openOnly":false})", {"Roof", "Paid"}},
      // A voided gift pays nothing: the tithe pledge is still open.
      {R"({"fundId":null,"openOnly":true})", {"Roof", "Tithe"}},
      {R"({"fundId":"fund_missions","openOnly":true})", {"Roof"}},
      {R"({"fundId":"fund_offering","openOnly":false})", {}},
      {R"({"fundId":"no_such_fund","openOnly":true})", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(p.labels(c.args), c.labels) << c.args;
  // Each row carries the balance and its fund.
  EXPECT_EQ(p.ok("pledge_report", R"({"fundId":"fund_missions","openOnly":true})"),
            "[{\"pledge_id\":" + q(p.roof) + ",\"member_id\":" + q(p.ann) +
                R"(,"member_name":"Ann Lee","fund_id":"fund_missions","fund_name":"Missions","label":"Roof",)"
                R"("target_cents":1000,"paid_cents":400,"outstanding_cents":600,"start_date":"2024-03-01",)"
                R"("end_date":null}])");
  // A null fundId is a valid choice but leaving out openOnly is not: the command reports the
  // missing key instead of assuming a default.
  EXPECT_EQ(p.err("pledge_report", R"({"fundId":null})"),
            "invalid args `openOnly` for command `pledge_report`: command pledge_report missing required key "
            "openOnly");
}

// A pledge whose end date has passed is not open, whatever it still owes; one
// ending today still is. Each row says the pledge's period, so two pledges of
// one label in different years are told apart.
TEST(PledgeReport, OpenPledgesHaveNotEndedAndEachRowHasItsPeriod) {
  using namespace std::chrono;
  Pledges p;
  // Fixes today at 2025-01-15, so the end dates below fall on either side of it whenever the test
  // runs.
  p.s().clock = [] { return Instant(sys_days{2025y / 1 / 15} + 10h); };
  p.ok(
      "update_pledge",
      "{\"id\":" + q(p.roof) +
          R"(,"fundId":"fund_missions","label":"Roof","targetCents":1000,"startDate":"2024-03-01","endDate":"2025-01-14"})");
  // A second pledge with the same member, fund and label as the first: only the id and the period
  // distinguish them.
  std::string later = add_pledge(p, p.ann, "fund_missions", 800, "2025-01-01", "Roof");
  p.ok(
      "update_pledge",
      "{\"id\":" + q(later) +
          R"(,"fundId":"fund_missions","label":"Roof","targetCents":800,"startDate":"2025-01-01","endDate":"2025-01-15"})");
  // Roof appears once, for the pledge ending today; the one that ended on the 14th is gone
  // although it owes 600. Tithe has no end date and stays.
  EXPECT_EQ(p.labels(R"({"fundId":null,"openOnly":true})"), (std::vector<std::string>{"Roof", "Tithe"}));
  auto rows = elements(p.ok("pledge_report", R"({"fundId":"fund_missions","openOnly":true})"));
  ASSERT_EQ(rows.size(), 1u);
  // Both pledges are labelled Roof, so the id proves that the right one was kept.
  EXPECT_EQ(unquote(field(rows[0], "pledge_id")), later);
  EXPECT_EQ(field(rows[0], "start_date"), "\"2025-01-01\"");
  EXPECT_EQ(field(rows[0], "end_date"), "\"2025-01-15\"");
  auto all = elements(p.ok("pledge_report", R"({"fundId":"fund_missions","openOnly":false})"));
  ASSERT_EQ(all.size(), 3u);
  // Newest start first: the 2025 Roof, the 2024 Roof, then Paid at index 2.
  EXPECT_EQ(field(all[2], "end_date"), "null");  // Paid: open-ended

  // The CSV shows the period too.
  auto csv = csv_rows(p.ok("report_csv", R"({"report":"pledges","fromDate":null,"toDate":null})"));
  // A header and four pledges: the fixture's three and the one added here.
  ASSERT_EQ(csv.size(), 5u);
  EXPECT_EQ(csv[0], (std::vector<std::string>{"Member", "Pledge", "Fund", "Start", "End", "Target", "Paid",
                                              "Outstanding"}));
  EXPECT_EQ(csv[1], (std::vector<std::string>{"Ann Lee", "Roof", "Missions", "2025-01-01", "2025-01-15",
                                              "8.00", "0.00", "8.00"}));
  EXPECT_EQ(csv[2], (std::vector<std::string>{"Ann Lee", "Roof", "Missions", "2024-03-01", "2025-01-14",
                                              "10.00", "4.00", "6.00"}));
  // Row 4 is Paid, the oldest pledge, and column 4 is End: a missing end date becomes an empty
  // cell.
  EXPECT_EQ(csv[4][4], "");
}

TEST(ReportCsv, EachExportWithItsFileNameAndRows) {
  Pledges p;
  // The memo begins with an equals sign, which a spreadsheet would run as a formula.
  add_gift(p, p.ann, "fund_tithe", 12345, "2024-12-31", ",\"memo\":\"=SUM(A1)\"");
  add_gift(p, p.ann, "fund_tithe", 1, "2025-01-01");  // after the period
  std::string gifts =
      p.ok("report_csv", R"({"report":"gifts","fromDate":"2024-01-01","toDate":"2024-12-31"})");
  EXPECT_EQ(unquote(field(gifts, "file_name")), "gifts 2024-01-01 to 2024-12-31.csv");
  // The fixture's three gifts, the voided one included, and the one dated on the period's last
  // day. The header is not counted, so the parsed CSV has five rows.
  EXPECT_EQ(field(gifts, "rows"), "4");
  auto rows = csv_rows(gifts);
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[0][0], "Date");
  // The memo comes out with a leading apostrophe, which makes a spreadsheet show it as text. The
  // gift is last because of its date.
  EXPECT_EQ(rows[4], (std::vector<std::string>{"2024-12-31", "Ann Lee", "", "Tithes", "123.45", "CASH",
                                               "'=SUM(A1)", "POSTED", ""}));

  std::string summary =
      p.ok("report_csv", R"({"report":"summary","fromDate":"2024-01-01","toDate":"2024-12-31"})");
  // Missions is 4.00 + 3.50 = 7.50. The voided 5.00 is missing from Tithes, and Offerings keeps
  // its row with 0.00 though it had no gifts. The text is compared whole, so the CRLF line ends
  // are checked too.
  EXPECT_EQ(unquote(field(summary, "csv")),
            "Fund,Total\r\nTithes,123.45\r\nOfferings,0.00\r\nMissions,7.50\r\nAll funds,130.95\r\n");

  std::string donors =
      p.ok("report_csv", R"({"report":"donor-totals","fromDate":"2024-01-01","toDate":"2024-12-31"})");
  auto d = csv_rows(donors);
  ASSERT_EQ(d.size(), 3u);
  EXPECT_EQ(d[1][1], "Ann Lee");
  // Ann's gifts across funds: 4.00 to Missions and 123.45 to Tithes. Bob's 3.50 below leaves out
  // his voided 5.00.
  EXPECT_EQ(d[1][4], "127.45");
  EXPECT_EQ(d[2][1], "Bob Ray");
  EXPECT_EQ(d[2][4], "3.50");

  // The whole-ledger exports take no dates and name no period.
  std::string pledges = p.ok("report_csv", R"({"report":"pledges","fromDate":null,"toDate":null})");
  EXPECT_EQ(unquote(field(pledges, "file_name")), "pledges.csv");
  EXPECT_EQ(csv_rows(pledges).size(), 4u);
  // One date is given without the other, yet this succeeds: the members export ignores the period
  // that the gifts export insists on.
  std::string members = p.ok("report_csv", R"({"report":"members","fromDate":"2024-01-01","toDate":null})");
  EXPECT_EQ(unquote(field(members, "file_name")), "members.csv");
  EXPECT_EQ(csv_rows(members).size(), 3u);

  // A null date and an empty one get the same message.
  EXPECT_EQ(p.err("report_csv", R"({"report":"gifts","fromDate":"2024-01-01","toDate":null})"),
            "Choose the first and the last day of the period.");
  EXPECT_EQ(p.err("report_csv", R"({"report":"gifts","fromDate":"","toDate":"2024-12-31"})"),
            "Choose the first and the last day of the period.");
  EXPECT_EQ(p.err("report_csv", R"({"report":"secrets","fromDate":null,"toDate":null})"),
            "Unknown report: secrets.");
}
