/*
 * Runs the statement, donor-total and settings commands by name against a small ledger and checks
 * the JSON text they answer with. Each test builds a fresh Books, adds gifts, voids some by the id
 * that add_gift returns, and then calls ok for an answer or err for a refusal. Long answers are
 * taken apart with field and elements, short ones compared whole. Household moves are written
 * straight to the members table, which lets the tests show that reports follow membership at
 * report time and not at gift time.
 */
#include "reports/statements.h"

#include <gtest/gtest.h>

#include <regex>

#include "commands/ledger_test_util.h"

using namespace ledgertest;

namespace {

// Three households' worth of givers: Ann and Bob Lee share a household, Cy
// Ray moved from the Rays to the Lees mid-year, Dee Ray stays with the Rays,
// Eve Abel has no household.
struct Books : Ledger {
  // These initialisers run in declaration order once the Ledger base is built, so every household
  // and member exists before the constructor body links them by id.
  std::string lees = add_household(*this, "Lee household");
  std::string rays = add_household(*this, "Ray household");
  std::string ann = add_member(*this, "Ann", "Lee");
  std::string bob = add_member(*this, "Bob", "Lee");
  std::string cy = add_member(*this, "Cy", "Ray");
  std::string dee = add_member(*this, "Dee", "Ray");
  std::string eve = add_member(*this, "Eve", "Abel");

  // Eve is left unlinked on purpose: she covers the empty household_name and the giver who stands
  // alone in a run by household.
  Books() {
    set_household(ann, lees);
    set_household(bob, lees);
    set_household(cy, rays);
    set_household(dee, rays);
  }
  // Changes the member's row only. Gifts already added stay as they are, so a later report finds
  // them through the member's new household.
  void set_household(const std::string& member, const std::string& household) {
    sql("UPDATE members SET household_id = '" + household + "' WHERE id = '" + member + "'");
  }
};

// Builds the argument object shared by the range commands; only the key of the id differs,
// memberId or householdId. q puts the quotes around each value, while the key gets its quotes
// here.
std::string range_args(const std::string& key, const std::string& id, const std::string& from,
                       const std::string& to) {
  return "{\"" + key + "\":" + q(id) + ",\"fromDate\":" + q(from) + ",\"toDate\":" + q(to) + "}";
}

}  // namespace

// Each amount is double the one before, so a sum tells exactly which gifts went in: 500 can only
// be 100 + 400, the gifts on the two boundary days.
TEST(MemberStatementRange, BoundsAreInclusiveAndVoidedGiftsAreListedNotCounted) {
  Books b;
  add_gift(b, b.ann, "fund_tithe", 100, "2024-03-01");     // the first day
  // 2024 is a leap year, so 29 February is the day directly before the range.
  add_gift(b, b.ann, "fund_tithe", 200, "2024-02-29");     // the day before: out
  add_gift(b, b.ann, "fund_missions", 400, "2024-06-30");  // the last day
  add_gift(b, b.ann, "fund_tithe", 800, "2024-07-01");     // the day after: out
  // Added after the June gift but expected before it in the answer, which shows that lines are
  // sorted by date and not by order of entry.
  void_gift(b, add_gift(b, b.ann, "fund_tithe", 1600, "2024-04-01"));
  add_gift(b, b.bob, "fund_tithe", 3200, "2024-04-01");  // someone else
  std::string s = b.ok("member_statement_range", range_args("memberId", b.ann, "2024-03-01", "2024-06-30"));
  // The whole answer is compared as text, so the field names, their order and the lack of spaces
  // are held fixed here too.
  EXPECT_EQ(
      s,
      "{\"member_id\":" + q(b.ann) +
          R"(,"member_name":"Ann Lee","from_date":"2024-03-01","to_date":"2024-06-30","lines":[)"
          R"({"gift_date":"2024-03-01","fund_name":"Tithes","amount_cents":100,"method":"CASH","status":"POSTED"},)"
          R"({"gift_date":"2024-04-01","fund_name":"Tithes","amount_cents":1600,"method":"CASH","status":"VOIDED"},)"
          R"({"gift_date":"2024-06-30","fund_name":"Missions","amount_cents":400,"method":"CASH","status":"POSTED"}],)"
          R"("total_cents":500})");
  // An unknown id is an error, whereas a known member with no gifts in the range gets a normal
  // answer with an empty list, as the next check shows.
  EXPECT_EQ(b.err("member_statement_range", range_args("memberId", "nobody", "2024-01-01", "2024-12-31")),
            "Member not found.");
  // A range given backwards holds nothing.
  EXPECT_EQ(field(b.ok("member_statement_range", range_args("memberId", b.ann, "2024-12-31", "2024-01-01")),
                  "lines"),
            "[]");
}

TEST(HouseholdStatement, MembersTogetherByTheirCurrentHousehold) {
  Books b;
  add_gift(b, b.ann, "fund_tithe", 1000, "2024-05-01");
  add_gift(b, b.bob, "fund_missions", 250, "2024-05-01");
  add_gift(b, b.cy, "fund_tithe", 70, "2024-02-01");  // given while Cy was with the Rays
  add_gift(b, b.dee, "fund_tithe", 5000, "2024-02-01");
  void_gift(b, add_gift(b, b.bob, "fund_tithe", 9000, "2024-06-01"));
  add_gift(b, b.ann, "fund_tithe", 3, "2025-01-01");  // out of the period
  b.set_household(b.cy, b.lees);                      // Cy moves: all of Cy's gifts now count with the Lees

  std::string lees =
      b.ok("household_statement", range_args("householdId", b.lees, "2024-01-01", "2024-12-31"));
  EXPECT_EQ(field(lees, "household_name"), "\"Lee household\"");
  std::vector<std::string> members = elements(field(lees, "members"));
  ASSERT_EQ(members.size(), 3u);
  EXPECT_EQ(field(members[0], "member_name"), "\"Ann Lee\"");
  EXPECT_EQ(field(members[1], "member_name"), "\"Bob Lee\"");
  EXPECT_EQ(field(members[2], "member_name"), "\"Cy Ray\"");
  std::vector<std::string> lines = elements(field(lees, "lines"));
  // Four lines: one posted gift each from Cy, Ann and Bob, and Bob's voided one. Ann's gift of
  // 2025 is missing.
  ASSERT_EQ(lines.size(), 4u);
  // By date, then by the giver's name; each line names the giver.
  EXPECT_EQ(field(lines[0], "member_name"), "\"Cy Ray\"");
  EXPECT_EQ(field(lines[0], "member_id"), q(b.cy));
  // Ann and Bob both gave on 1 May, so this line and the next test the tie-break by name.
  EXPECT_EQ(field(lines[1], "member_name"), "\"Ann Lee\"");
  EXPECT_EQ(field(lines[2], "member_name"), "\"Bob Lee\"");
  EXPECT_EQ(field(lines[2], "fund_name"), "\"Missions\"");
  EXPECT_EQ(field(lines[3], "status"), "\"VOIDED\"");
  // Tithes are Ann's 1000 plus Cy's 70, Missions Bob's 250, together 1320. Bob's voided 9000
  // counts in neither the fund totals nor the grand total.
  EXPECT_EQ(field(lees, "fund_totals"),
            R"([{"fund_id":"fund_tithe","fund_name":"Tithes","total_cents":1070},)"
            R"({"fund_id":"fund_missions","fund_name":"Missions","total_cents":250}])");
  EXPECT_EQ(field(lees, "total_cents"), "1320");

  std::string rays =
      b.ok("household_statement", range_args("householdId", b.rays, "2024-01-01", "2024-12-31"));
  // Only Dee is left. Cy's 70 went along with the move, so it must not be counted here a second
  // time.
  EXPECT_EQ(elements(field(rays, "members")).size(), 1u);
  EXPECT_EQ(field(rays, "total_cents"), "5000");
  EXPECT_EQ(b.err("household_statement", range_args("householdId", "none", "2024-01-01", "2024-12-31")),
            "Household not found.");
}

// Rows come by last name (Abel, Lee, Ray), not by first name or by amount. Gifts to different
// funds add up in one row per donor.
TEST(DonorTotals, MatchAHandComputedLedger) {
  Books b;
  // Hand-computed for 2024, posted only: Eve 100+200=300 (2 gifts), Ann 1000 (1), Dee 5+5=10 (2).
  add_gift(b, b.eve, "fund_tithe", 100, "2024-01-01");
  add_gift(b, b.eve, "fund_missions", 200, "2024-12-31");
  // The two gifts just outside the year, 400 and 800, would show at once in Eve's expected 300.
  add_gift(b, b.eve, "fund_tithe", 400, "2025-01-01");
  add_gift(b, b.eve, "fund_tithe", 800, "2023-12-31");
  add_gift(b, b.ann, "fund_tithe", 1000, "2024-07-04");
  void_gift(b, add_gift(b, b.ann, "fund_tithe", 2000, "2024-07-05"));
  void_gift(b, add_gift(b, b.bob, "fund_tithe", 2000, "2024-07-05"));  // only voided: not a donor
  add_gift(b, b.dee, "fund_tithe", 5, "2024-03-03");
  add_gift(b, b.dee, "fund_offering", 5, "2024-03-03");
  EXPECT_EQ(
      b.ok("donor_totals", R"({"year":2024})"),
      "[{\"member_id\":" + q(b.eve) +
          R"(,"member_name":"Eve Abel","household_name":"","gift_count":2,"total_cents":300},)"
          "{\"member_id\":" +
          q(b.ann) +
          R"(,"member_name":"Ann Lee","household_name":"Lee household","gift_count":1,"total_cents":1000},)"
          "{\"member_id\":" +
          q(b.dee) +
          R"(,"member_name":"Dee Ray","household_name":"Ray household","gift_count":2,"total_cents":10}])");
  // A year without gifts gives an empty list, not an error.
  EXPECT_EQ(b.ok("donor_totals", R"({"year":2022})"), "[]");
}

// The same gifts are run per member, by household, and by household after two moves. Regrouping
// must neither lose nor repeat money: the statements add up to 1000 + 500 + 40 = 1540 each time.
TEST(YearEndStatements, PostedGiftsOnlyOnePerDonorByName) {
  Books b;
  add_gift(b, b.ann, "fund_tithe", 1000, "2024-05-01");
  void_gift(b, add_gift(b, b.ann, "fund_missions", 7777, "2024-05-02"));
  add_gift(b, b.eve, "fund_missions", 300, "2024-01-01");
  add_gift(b, b.eve, "fund_tithe", 200, "2024-12-31");
  add_gift(b, b.eve, "fund_tithe", 999, "2025-01-01");
  void_gift(b, add_gift(b, b.bob, "fund_tithe", 50, "2024-03-01"));  // Bob gave nothing that stands
  add_gift(b, b.cy, "fund_tithe", 40, "2024-03-01");

  std::string run = b.ok("year_end_statements", R"({"year":2024,"byHousehold":false})");
  // The search covers the whole answer, not just the lines, so a voided amount may not surface in
  // a total either.
  EXPECT_EQ(run.find("7777"), std::string::npos) << "a voided amount on a tax statement";
  EXPECT_EQ(run.find("VOIDED"), std::string::npos);
  EXPECT_EQ(field(run, "from_date"), "\"2024-01-01\"");
  EXPECT_EQ(
      field(run, "settings"),
      R"({"address":"","acknowledgment":"No goods or services were provided in exchange for these contributions.","closing":""})");
  std::vector<std::string> st = elements(field(run, "statements"));
  // Bob has only a voided gift and Dee has none, so neither gets a statement.
  ASSERT_EQ(st.size(), 3u);
  // Members sort by last name although the name shown starts with the first name; by the shown
  // name Ann would lead.
  EXPECT_EQ(field(st[0], "name"), "\"Eve Abel\"");
  EXPECT_EQ(field(st[0], "kind"), "\"member\"");
  // 300 + 200; the 999 belongs to 2025.
  EXPECT_EQ(field(st[0], "total_cents"), "500");
  // Fund totals in the funds' order (Tithes before Missions).
  EXPECT_EQ(field(st[0], "fund_totals"),
            R"([{"fund_id":"fund_tithe","fund_name":"Tithes","total_cents":200},)"
            R"({"fund_id":"fund_missions","fund_name":"Missions","total_cents":300}])");
  EXPECT_EQ(elements(field(st[0], "lines")).size(), 2u);
  EXPECT_EQ(field(st[1], "name"), "\"Ann Lee\"");
  EXPECT_EQ(field(st[1], "total_cents"), "1000");
  EXPECT_EQ(elements(field(st[1], "lines")).size(), 1u);
  EXPECT_EQ(field(st[2], "name"), "\"Cy Ray\"");

  // By household: Ann (and Bob, who gave nothing that stands) under the Lees,
  // Cy with the Rays, Eve alone; ordered by the statement's name.
  std::string grouped = b.ok("year_end_statements", R"({"year":2024,"byHousehold":true})");
  std::vector<std::string> gs = elements(field(grouped, "statements"));
  ASSERT_EQ(gs.size(), 3u);
  EXPECT_EQ(field(gs[0], "name"), "\"Eve Abel\"");
  EXPECT_EQ(field(gs[1], "name"), "\"Lee household\"");
  EXPECT_EQ(field(gs[1], "kind"), "\"household\"");
  EXPECT_EQ(field(gs[1], "id"), q(b.lees));
  // Bob belongs to this household but is not listed: the members of a year-end statement are those
  // with posted gifts in the year.
  EXPECT_EQ(elements(field(gs[1], "members")).size(), 1u);
  EXPECT_EQ(field(gs[2], "name"), "\"Ray household\"");
  EXPECT_EQ(field(gs[2], "total_cents"), "40");

  // After both moves every posted gift of the year falls to the Lees. Dee is the only Ray left and
  // gave nothing, so the Rays get no statement and a single one remains.
  b.set_household(b.eve, b.lees);
  b.set_household(b.cy, b.lees);
  std::string moved = b.ok("year_end_statements", R"({"year":2024,"byHousehold":true})");
  std::vector<std::string> ms = elements(field(moved, "statements"));
  ASSERT_EQ(ms.size(), 1u);
  EXPECT_EQ(field(ms[0], "total_cents"), "1540");
  std::vector<std::string> givers = elements(field(ms[0], "members"));
  ASSERT_EQ(givers.size(), 3u);
  // Givers within a household also go by last name, so Abel comes before Lee.
  EXPECT_EQ(field(givers[0], "member_name"), "\"Eve Abel\"");
  EXPECT_EQ(field(givers[1], "member_name"), "\"Ann Lee\"");
  EXPECT_EQ(field(givers[2], "member_name"), "\"Cy Ray\"");
}

TEST(StatementSettings, DefaultsThenSavedAndNeedTheSession) {
  Books b;
  EXPECT_EQ(
      b.ok("get_statement_settings"),
      R"({"address":"","acknowledgment":"No goods or services were provided in exchange for these contributions.","closing":""})");
  // In a raw string the \n stays a backslash and an n, which is the JSON escape for a line break.
  // The answer must carry the same escape, so a multi-line address survives the round trip.
  std::string args =
      R"({"address":"1 Church St\nSpringfield","acknowledgment":"Thank you.","closing":"Pat, Treasurer"})";
  EXPECT_EQ(b.ok("set_statement_settings", args), "null");
  EXPECT_EQ(
      b.ok("get_statement_settings"),
      R"({"address":"1 Church St\nSpringfield","acknowledgment":"Thank you.","closing":"Pat, Treasurer"})");
  // The year-end run reads the settings when it is made, so a saved change shows in the next run.
  EXPECT_EQ(
      field(b.ok("year_end_statements", R"({"year":2024,"byHousehold":false})"), "settings"),
      R"({"address":"1 Church St\nSpringfield","acknowledgment":"Thank you.","closing":"Pat, Treasurer"})");
  // A ledger opened with false has no admin session, and the save is refused.
  Ledger locked(false);
  EXPECT_EQ(locked.err("set_statement_settings", args), "Unlock with your admin PIN to make changes.");
}

// The settings travel with the ledger in the backup's carried section; the
// six tables of its data section, and their checksum, stay as they were.
TEST(StatementSettings, TravelInTheBackupBesideTheData) {
  Books b;
  add_gift(b, b.ann, "fund_tithe", 1000, "2024-05-01");
  // Gives the export as comparable text. The command answers with a JSON string, so it is unquoted
  // first; then the export time is blanked.
  auto doc = [&b] {
    std::string text = unquote(b.ok("export_backup"));
    // The export time is the only part that may differ from one export to the next.
    return std::regex_replace(text, std::regex(R"("exported_at": "[^"]*")"), "\"exported_at\": \"\"");
  };
  // Keeps what comes before the carried section. The marker starts with a real line break, which
  // JSON strings can only hold escaped, so no stored value can match it.
  auto data = [](const std::string& text) { return text.substr(0, text.find("\n  \"carried\": {")); };
  std::string before = doc();
  ASSERT_NE(before.find("exported_at"), std::string::npos);
  EXPECT_EQ(b.ok("set_statement_settings", R"({"address":"1 Church St","acknowledgment":"A","closing":"B"})"),
            "null");
  std::string after = doc();
  EXPECT_EQ(data(after), data(before));
  // The address is absent before the save, so finding it afterwards is due to the save alone.
  EXPECT_EQ(before.find("1 Church St"), std::string::npos);
  // The expected order is the carried key, then the statement_settings array, then the address
  // inside it.
  EXPECT_GT(after.find("1 Church St"), after.find("\"statement_settings\": ["));
  EXPECT_GT(after.find("\"statement_settings\": ["), after.find("\n  \"carried\": {"));
}
