/*
 * Fills a ledger through the shared helpers, builds the export tables from it and compares their
 * rendered form with exact text or with rows read back by the CSV reader. The text layout test
 * needs no ledger and makes its table by hand. The donor totals test generates many rows in SQL
 * and checks the export against a separate grouped query.
 */
#include "reports/exports.h"

#include <gtest/gtest.h>

#include "commands/ledger_test_util.h"
#include "reports/csv_test_reader.h"

using namespace ledgertest;

namespace {

// Members initialize in declaration order after the Ledger base and before the constructor body,
// so the household and both members exist when the UPDATE runs.
struct Books : Ledger {
  // The leading '=' calls for the formula prefix, while the comma and the quotes call for quoting
  // and doubling.
  std::string home = add_household(*this, "=Home, \"Sweet\"");
  std::string ann = add_member(*this, "Ann", "Lee");
  std::string bob = add_member(*this, "@Bob", "-Ray");
  // Only Bob joins the household; Ann stays without one, so her Household cell is empty.
  Books() { sql("UPDATE members SET household_id = '" + home + "' WHERE id = '" + bob + "'"); }
  db::Db& conn() { return s().db.value; }
};

}  // namespace

TEST(Exports, GiftsCsvReadsBackWithHostileCellsShownAsText) {
  Books b;
  std::string pledge = add_pledge(b, b.bob, "fund_missions", 10000, "2024-01-01", "+Roof");
  add_gift(b, b.bob, "fund_missions", 123450, "2024-02-01",
           ",\"memo\":\"=HYPERLINK(\\\"x\\\")\\r\\nline 2\",\"pledgeId\":" + q(pledge));
  // Falls on the last day of the period and is voided, yet must be listed: the range is inclusive
  // and the query does not filter on status.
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
  // Ann's 100 and 250 make the 3.50 expected for 2024. Bob's 1000 lies in 2023 and shows only in
  // lifetime giving, and his voided 99 counts in no total.
  add_gift(b, b.ann, "fund_tithe", 100, "2024-01-01");
  add_gift(b, b.ann, "fund_missions", 250, "2024-06-01");
  add_gift(b, b.bob, "fund_tithe", 1000, "2023-06-01");
  void_gift(b, add_gift(b, b.bob, "fund_tithe", 99, "2024-06-01"));
  add_pledge(b, b.ann, "fund_missions", 1000, "2024-01-01", "Missions");

  // EXPECT_TRUE does not stop the test, so a failed table yields an empty string instead of being
  // dereferenced.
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
  // Paid is 0.00 although Ann gave 2.50 to the same fund, because that gift names no pledge.
  EXPECT_EQ(csv(reports::pledges_table(b.conn())),
            "Member,Pledge,Fund,Start,End,Target,Paid,Outstanding\r\n"
            "Ann Lee,Missions,Missions,2024-01-01,,10.00,0.00,10.00\r\n");
  // Bob has no row, since his one posted gift is outside the period.
  EXPECT_EQ(csv(reports::donor_totals_table(b.conn(), "2024-01-01", "2024-12-31")),
            "Member ID,Member,Household,Gifts,Total\r\n" + b.ann + ",Ann Lee,,2,3.50\r\n");
}

TEST(Exports, TextTableAlignsColumnsAndKeepsEachRowOnOneLine) {
  reports::Table t;
  t.headers = {"Fund", "Total"};
  // "Two lines" sets the first column to 9 and "1234.50" the second to 7. "Zoë" is padded by 6,
  // counted in characters; counting bytes would shift its amount by one.
  t.rows.push_back({{"Zoë", std::nullopt}, {"", 123450}});
  t.rows.push_back({{"Two\nlines", std::nullopt}, {"", -5}});
  EXPECT_EQ(reports::render_text(t),
            "Fund         Total\n"
            "---------  -------\n"
            "Zoë        1234.50\n"
            "Two lines    -0.05\n");
}

// The donor totals agree, row for row and in order, with one query that
// groups and sorts in SQL, on a ledger of namesakes (ties broken by id, ids
// not in name order), members without a household or without gifts, voided
// gifts and gifts on the edges of each period.
TEST(DonorTotals, AgreeWithOneGroupedQueryOnALedgerOfNamesakes) {
  Books b;
  // 53 and 120 share no factor, so (i * 53) % 120 gives 120 distinct ids in scrambled order. Last
  // names that differ only in case or a trailing space, and one with a non-ASCII first letter,
  // show whether the export compares names as SQL does. Gift owners come from (i * i + 7) % 97, so
  // m097 and above have no gifts. Gift dates land on both edges of 2024 and on the days just
  // outside it.
  b.sql(R"SQL(
INSERT INTO households (id, name, created_at, updated_at) VALUES ('h1', 'North', 't', 't'), ('h2', 'South', 't', 't');
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 120)
INSERT INTO members (id, household_id, first_name, last_name, active, created_at, updated_at)
  SELECT printf('m%03d', (i * 53) % 120), CASE i % 3 WHEN 0 THEN 'h1' WHEN 1 THEN 'h2' END,
         substr('AnnBobAnn', 1 + 3 * (i % 3), 3), CASE i % 4 WHEN 0 THEN 'Lee' WHEN 1 THEN 'Lee ' WHEN 2 THEN 'lee' ELSE 'Älter' END,
         1, 't', 't' FROM n;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 900)
INSERT INTO contributions (id, member_id, fund_id, amount_cents, gift_date, method, status, created_at, updated_at)
  SELECT printf('c%04d', i), printf('m%03d', (i * i + 7) % 97), 'fund_tithe', 1 + (i * 7907) % 50000,
         CASE i % 5 WHEN 0 THEN '2023-12-31' WHEN 1 THEN '2024-01-01' WHEN 2 THEN '2024-12-31'
                    WHEN 3 THEN '2025-01-01' ELSE printf('2024-%02d-%02d', 1 + i % 12, 1 + i % 28) END,
         'CASH', CASE WHEN i % 11 = 0 THEN 'VOIDED' ELSE 'POSTED' END, 't', 't' FROM n;
)SQL");
  const char* grouped =
      "SELECT m.id, m.first_name || ' ' || m.last_name, COALESCE(h.name, ''), COUNT(*), SUM(c.amount_cents) "
      "FROM contributions c JOIN members m ON m.id = c.member_id LEFT JOIN households h ON h.id = "
      "m.household_id "
      "WHERE c.status = 'POSTED' AND c.gift_date >= ?1 AND c.gift_date <= ?2 "
      "GROUP BY m.id ORDER BY m.last_name, m.first_name, m.id";
  // Besides the full year, these cover a range that takes in the outer days, a single day, one
  // month, a year without gifts and a reversed range; the last two must give no rows.
  const std::pair<std::string, std::string> periods[] = {
      {"2024-01-01", "2024-12-31"}, {"2023-12-31", "2025-01-01"}, {"2024-01-01", "2024-01-01"},
      {"2024-06-01", "2024-06-30"}, {"2026-01-01", "2026-12-31"}, {"2024-12-31", "2024-01-01"},
  };
  for (const auto& [from, to] : periods) {
    reports::Table expected;
    expected.headers = {"Member ID", "Member", "Household", "Gifts", "Total"};
    auto st = db::prepare(b.conn(), grouped);
    ASSERT_TRUE(st);
    st->bind(1, from);
    st->bind(2, to);
    ASSERT_TRUE(db::each_row(*st, [&] {
      expected.rows.push_back({{st->text(0), std::nullopt},
                               {st->text(1), std::nullopt},
                               {st->text(2), std::nullopt},
                               {std::to_string(st->int64(3)), std::nullopt},
                               {"", st->int64(4)}});
    }));
    auto got = reports::donor_totals_table(b.conn(), from, to);
    ASSERT_TRUE(got) << got.error();
    // Comparing the whole CSV text checks values and row order at once.
    EXPECT_EQ(reports::render_csv(*got), reports::render_csv(expected)) << from << " to " << to;
    if (from == "2024-01-01" && to == "2024-12-31") {
      // Keeps the comparison from passing on nearly empty tables. Squares modulo 97 take 49
      // values, so at most 49 members can have a row.
      EXPECT_GT(expected.rows.size(), 40u);
    }
  }
}
