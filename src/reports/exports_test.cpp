#include "reports/exports.h"

#include <gtest/gtest.h>

#include "commands/ledger_test_util.h"
#include "reports/csv_test_reader.h"

using namespace ledgertest;

namespace {

struct Books : Ledger {
  std::string home = add_household(*this, "=Home, \"Sweet\"");
  std::string ann = add_member(*this, "Ann", "Lee");
  std::string bob = add_member(*this, "@Bob", "-Ray");
  Books() { sql("UPDATE members SET household_id = '" + home + "' WHERE id = '" + bob + "'"); }
  db::Db& conn() { return s().db.value; }
};

}  // namespace

TEST(Exports, GiftsCsvReadsBackWithHostileCellsShownAsText) {
  Books b;
  std::string pledge = add_pledge(b, b.bob, "fund_missions", 10000, "2024-01-01", "+Roof");
  add_gift(b, b.bob, "fund_missions", 123450, "2024-02-01",
           ",\"memo\":\"=HYPERLINK(\\\"x\\\")\\r\\nline 2\",\"pledgeId\":" + q(pledge));
  void_gift(b, add_gift(b, b.ann, "fund_tithe", 5, "2024-12-31"));
  add_gift(b, b.ann, "fund_tithe", 7, "2025-01-01");  // after the period
  auto t = reports::gifts_table(b.conn(), "2024-01-01", "2024-12-31");
  ASSERT_TRUE(t) << t.error();
  auto p = csvtest::parse_csv(reports::render_csv(*t));
  ASSERT_TRUE(p.ok);
  ASSERT_EQ(p.rows.size(), 3u);
  EXPECT_EQ(p.rows[0], (std::vector<std::string>{"Date", "Member", "Household", "Fund", "Amount", "Method",
                                                 "Memo", "Status", "Pledge"}));
  EXPECT_EQ(p.rows[1],
            (std::vector<std::string>{"2024-02-01", "'@Bob -Ray", "'=Home, \"Sweet\"", "Missions", "1234.50",
                                      "CASH", "'=HYPERLINK(\"x\")\r\nline 2", "POSTED", "'+Roof"}));
  EXPECT_EQ(p.rows[2], (std::vector<std::string>{"2024-12-31", "Ann Lee", "", "Tithes", "0.05", "CASH", "",
                                                 "VOIDED", ""}));
}

TEST(Exports, SummaryMembersPledgesAndDonorTotals) {
  Books b;
  add_gift(b, b.ann, "fund_tithe", 100, "2024-01-01");
  add_gift(b, b.ann, "fund_missions", 250, "2024-06-01");
  add_gift(b, b.bob, "fund_tithe", 1000, "2023-06-01");
  void_gift(b, add_gift(b, b.bob, "fund_tithe", 99, "2024-06-01"));
  add_pledge(b, b.ann, "fund_missions", 1000, "2024-01-01", "Missions");

  auto csv = [](const std::expected<reports::Table, std::string>& t) {
    EXPECT_TRUE(t) << (t ? "" : t.error());
    return t ? reports::render_csv(*t) : "";
  };
  EXPECT_EQ(csv(reports::summary_table(b.conn(), "2024-01-01", "2024-12-31")),
            "Fund,Total\r\nTithes,1.00\r\nOfferings,0.00\r\nMissions,2.50\r\nAll funds,3.50\r\n");
  // By last name as stored ("-Ray" sorts before "Lee"); lifetime giving counts
  // posted gifts of every year.
  EXPECT_EQ(csv(reports::members_table(b.conn())),
            "Member,Household,Email,Phone,Active,Lifetime giving\r\n"
            "\"'@Bob -Ray\",\"'=Home, \"\"Sweet\"\"\",,,yes,10.00\r\n"
            "Ann Lee,,,,yes,3.50\r\n");
  EXPECT_EQ(csv(reports::pledges_table(b.conn())),
            "Member,Pledge,Target,Paid,Outstanding\r\nAnn Lee,Missions,10.00,0.00,10.00\r\n");
  EXPECT_EQ(csv(reports::donor_totals_table(b.conn(), "2024-01-01", "2024-12-31")),
            "Member ID,Member,Household,Gifts,Total\r\n" + b.ann + ",Ann Lee,,2,3.50\r\n");
}

TEST(Exports, TextTableAlignsColumnsAndKeepsEachRowOnOneLine) {
  reports::Table t;
  t.headers = {"Fund", "Total"};
  t.rows.push_back({{"Zoë", std::nullopt}, {"", 123450}});
  t.rows.push_back({{"Two\nlines", std::nullopt}, {"", -5}});
  EXPECT_EQ(reports::render_text(t),
            "Fund         Total\n"
            "---------  -------\n"
            "Zoë        1234.50\n"
            "Two lines    -0.05\n");
}
