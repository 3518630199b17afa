/*
 * Exercises the member table and household renaming through the command layer, then inspects the
 * query plans of the page SQL. Parish seeds five members with a pair of namesakes and tied totals,
 * the cases where paging can lose or repeat a row. The helpers turn JSON replies into names and
 * ids and walk a list from page to page by its cursor. The same expected lists are checked at
 * several page sizes, so a result that depends on where a page ends fails.
 */
#include "commands/member_page.h"

#include <gtest/gtest.h>

#include "commands/ledger_test_util.h"

using namespace ledgertest;

namespace {

// The extra text is raw JSON placed just before the closing brace, so it has to begin with its own
// comma. Returns the new member's id without quotes.
std::string member(Ledger& l, const std::string& first, const std::string& last,
                   const std::string& extra = "") {
  return unquote(field(
      l.ok("create_member", "{\"firstName\":" + q(first) + ",\"lastName\":" + q(last) + extra + "}"), "id"));
}

// The ids are unquoted but the cursor stays raw JSON: a quoted id, or the word null on the last
// page.
KeyPage page(Ledger& l, const std::string& args) {
  std::string reply = l.ok("list_members_page", args);
  KeyPage p;
  for (const std::string& r : elements(field(reply, "rows"))) {
    p.rows.push_back(unquote(field(r, "last_name")) + ", " + unquote(field(r, "first_name")));
    p.ids.push_back(unquote(field(r, "id")));
  }
  p.next = field(reply, "next");
  return p;
}

// The head is a piece of JSON, either empty or ending in a comma, that goes in front of the paging
// arguments on every request.
std::vector<std::string> all_pages(Ledger& l, const std::string& head, int limit, int* pages = nullptr) {
  return all_key_pages([&](const std::string& args) { return page(l, args); }, head, limit, pages);
}

// The posted totals come to 5000 for bob and for ann2, 900 + 200 = 1100 for zoe, and 0 for cy and
// ann1. That gives one tie at the top and one at the bottom of the giving order, and the namesakes
// fall into different ties.
struct Parish : Ledger {
  std::string lee_hh = add_household(*this, "Lee family");
  std::string zoe = member(*this, "Zoë", "Núñez", ",\"email\":\"zoe@example.org\"");
  std::string ann1 = member(*this, "Ann", "Lee", ",\"householdId\":" + q(lee_hh) + ",\"phone\":\"555 0100\"");
  std::string ann2 = member(*this, "Ann", "Lee");
  std::string bob = member(*this, "Bob", "Baker");
  std::string cy = member(*this, "Cy", "Adams");
  Parish() {
    add_gift(*this, bob, "fund_tithe", 5000, "2025-01-01");
    add_gift(*this, ann2, "fund_tithe", 5000, "2025-01-02");
    add_gift(*this, zoe, "fund_tithe", 900, "2025-01-03");
    add_gift(*this, zoe, "fund_offering", 200, "2025-01-04");
    void_gift(*this, add_gift(*this, cy, "fund_tithe", 99999, "2025-01-05"));  // voided: counts nothing
  }
};

}  // namespace

TEST(MembersPage, NameOrderAndGivingOrderAcrossPagesOfEverySize) {
  Parish p;
  const std::vector<std::string> by_name = {"Adams, Cy", "Baker, Bob", "Lee, Ann", "Lee, Ann", "Núñez, Zoë"};
  // Giving: largest total first; equal totals (the two 5000s, the two 0s) in name order.
  const std::vector<std::string> by_giving = {"Baker, Bob", "Lee, Ann", "Núñez, Zoë", "Adams, Cy",
                                              "Lee, Ann"};
  for (int limit : {1, 2, 3, 5, 50}) {
    int pages = 0;
    EXPECT_EQ(all_pages(p, "", limit, &pages), by_name) << limit;
    // This is five rows divided by the limit, rounded up: a limit of 2 gives 6 / 2 = 3 pages, and
    // a limit of 5 gives one page with no empty page after it.
    EXPECT_EQ(pages, (5 + limit - 1) / limit) << limit;  // the last full page says no page follows
    EXPECT_EQ(all_pages(p, "\"sort\":\"name\",", limit), by_name) << limit;
    EXPECT_EQ(all_pages(p, "\"sort\":\"giving\",", limit), by_giving) << limit;
  }
  // The two namesakes keep one order, the same in both sorts' ties and on every page size.
  KeyPage one = page(p, "{\"limit\":50}");
  KeyPage two = page(p, "{\"sort\":\"giving\",\"limit\":50}");
  // Whichever Ann Lee comes first, the other must be next. This catches a repeated namesake, which
  // the list of names alone can't show.
  EXPECT_EQ(one.ids[2] == p.ann1 ? p.ann2 : p.ann1, one.ids[3]);
  EXPECT_EQ(two.ids[1], p.ann2);  // the one who gave
  EXPECT_EQ(two.ids[4], p.ann1);
}

TEST(MembersPage, RowsCarryHouseholdContactsActiveAndPostedTotal) {
  Parish p;
  // update_member writes all the editable fields, so the e-mail is sent again to keep it while the
  // member is made inactive.
  EXPECT_EQ(
      p.ok("update_member", "{\"id\":" + q(p.zoe) +
                                ",\"firstName\":\"Zoë\",\"lastName\":\"Núñez\",\"email\":\"zoe@example.org\","
                                "\"active\":false}"),
      "null");
  std::string reply = p.ok("list_members_page", "{\"query\":\"lee\",\"limit\":1}");
  auto rows = elements(field(reply, "rows"));
  ASSERT_EQ(rows.size(), 1u);
  std::string id = unquote(field(rows[0], "id"));
  // Two members match and the limit is 1. The expected row is chosen by the id that came back, so
  // the test doesn't fix which namesake is first.
  std::string expected_tail =
      id == p.ann1 ? ",\"first_name\":\"Ann\",\"last_name\":\"Lee\",\"household_id\":" + q(p.lee_hh) +
                         ",\"household_name\":\"Lee family\",\"email\":null,\"phone\":\"555 0100\","
                         "\"active\":true,\"giving_total_cents\":0}"
                   : ",\"first_name\":\"Ann\",\"last_name\":\"Lee\",\"household_id\":null,"
                     "\"household_name\":null,\"email\":null,\"phone\":null,\"active\":true,"
                     "\"giving_total_cents\":5000}";
  EXPECT_EQ(rows[0], "{\"id\":" + q(id) + expected_tail);
  // The second Ann Lee is still to come, so the cursor is the id of the row just shown.
  EXPECT_EQ(field(reply, "next"), q(id));
  // Plain capitals find the accented name because both sides are folded. An inactive member is
  // still listed.
  std::string zoe = p.ok("list_members_page", "{\"query\":\"NUNEZ\"}");
  EXPECT_EQ(
      field(zoe, "rows"),
      "[{\"id\":" + q(p.zoe) +
          ",\"first_name\":\"Zoë\",\"last_name\":\"Núñez\",\"household_id\":null,\"household_name\":null,"
          "\"email\":\"zoe@example.org\",\"phone\":null,\"active\":false,\"giving_total_cents\":1100}]");
  EXPECT_EQ(field(zoe, "next"), "null");
}

TEST(MembersPage, SearchFiltersEverySortAndPagesTheMatchesOnly) {
  Parish p;
  struct Case {
    const char* head;
    std::vector<std::string> rows;
  };
  // The cases reach different parts of the match. The digits 5550100 find the phone stored as 555
  // 0100, and "ann lee" matches only across the joined first and last name. The single letter "a"
  // finds all five members, Zoë through her e-mail alone.
  const Case cases[] = {
      {"\"query\":\"zoe\",", {"Núñez, Zoë"}},
      {"\"query\":\"  LEE \",", {"Lee, Ann", "Lee, Ann"}},
      {"\"query\":\"@example\",", {"Núñez, Zoë"}},
      {"\"query\":\"5550100\",", {"Lee, Ann"}},
      {"\"query\":\"a\",\"sort\":\"giving\",",
       {"Baker, Bob", "Lee, Ann", "Núñez, Zoë", "Adams, Cy", "Lee, Ann"}},
      {"\"query\":\"AN\",\"sort\":\"giving\",", {"Lee, Ann", "Lee, Ann"}},
      {"\"query\":\"ann lee\",\"sort\":\"name\",", {"Lee, Ann", "Lee, Ann"}},
      {"\"query\":\"nobody\",", {}},
      {"\"query\":\"\",", {"Adams, Cy", "Baker, Bob", "Lee, Ann", "Lee, Ann", "Núñez, Zoë"}},
  };
  for (const Case& c : cases) {
    // A limit of 1 puts a cursor between every two matches, while 50 returns them all at once.
    // Equal results show that the filter and the cursor work together.
    EXPECT_EQ(all_pages(p, c.head, 1), c.rows) << c.head;
    EXPECT_EQ(all_pages(p, c.head, 50), c.rows) << c.head;
  }
}

TEST(MembersPage, RefusesBadSortLimitAndPageKey) {
  Parish p;
  EXPECT_EQ(p.err("list_members_page", "{\"sort\":\"age\"}"), "The sort must be name or giving.");
  // The limits tried, 0 and 501, lie just outside the accepted range at either end.
  EXPECT_EQ(p.err("list_members_page", "{\"limit\":0}"),
            "The number of members per page must be between 1 and 500.");
  EXPECT_EQ(p.err("list_members_page", "{\"limit\":501}"),
            "The number of members per page must be between 1 and 500.");
  // A cursor that names no member is an error, so a caller can't take it for the end of the list.
  EXPECT_EQ(p.err("list_members_page", "{\"after\":\"no-such-member\"}"),
            "This page position is not valid; start again from the first page.");
  // A ledger without members gives an empty page and no cursor, not an error.
  Ledger empty;
  EXPECT_EQ(empty.ok("list_members_page", "{}"), "{\"rows\":[],\"next\":null}");
}

TEST(Households, RenameTrimsAndRefusesEmptyNamesAndUnknownIds) {
  Ledger l;
  std::string hh = add_household(l, "Lee family");
  EXPECT_EQ(l.ok("rename_household", "{\"id\":" + q(hh) + ",\"name\":\"  Lee-Ray household \"}"),
            "{\"id\":" + q(hh) + ",\"name\":\"Lee-Ray household\"}");
  EXPECT_EQ(l.ok("list_households"), "[{\"id\":" + q(hh) + ",\"name\":\"Lee-Ray household\"}]");
  // The doubled backslash sends a JSON tab escape, so the name is blank only after trimming.
  EXPECT_EQ(l.err("rename_household", "{\"id\":" + q(hh) + ",\"name\":\" \\t\"}"), "Enter a household name.");
  EXPECT_EQ(l.err("rename_household", "{\"id\":\"nope\",\"name\":\"X\"}"), "Household not found.");
  // Neither refusal touched the stored name.
  EXPECT_EQ(l.ok("list_households"), "[{\"id\":" + q(hh) + ",\"name\":\"Lee-Ray household\"}]");
}

namespace {

std::string plan(AppState& state, const std::string& sql) { return testutil::query_plan(state, sql); }

}  // namespace

// A page in name order reads the name index in page order, seeking to the
// cursor's place, and each member's total by key from the kept totals; the
// giving order reads every member's total the same way, never the gifts.
TEST(MembersPage, QueryPlansReadTheNameIndexAndTheKeptTotals) {
  Ledger l;
  for (bool after : {false, true}) {
    std::string name = plan(l.s(), commands::member_page_sql(false, after));
    EXPECT_NE(name.find("m USING INDEX idx_members_name"), std::string::npos) << name;
    // A temporary B-tree would mean SQLite sorts the rows itself, and so reads every match before
    // returning the first page.
    EXPECT_EQ(name.find("TEMP B-TREE"), std::string::npos) << name;
    EXPECT_NE(name.find("SEARCH mg USING PRIMARY KEY"), std::string::npos) << name;
    if (after) {
      // SEARCH means the index is entered at the cursor's place; a SCAN would walk all the rows
      // before it.
      EXPECT_NE(name.find("SEARCH m USING INDEX idx_members_name"), std::string::npos) << name;
    }
    // No check for a temporary B-tree here: the totals are computed per row, so this order has to
    // be sorted.
    std::string giving = plan(l.s(), commands::member_page_sql(true, after));
    EXPECT_NE(giving.find("SEARCH mg USING PRIMARY KEY"), std::string::npos) << giving;
    // The newline ends the pattern at the table name, so only a bare full scan of the gifts
    // matches.
    EXPECT_EQ(giving.find("SCAN contributions\n"), std::string::npos) << giving;
    EXPECT_EQ(giving.find("SCAN c\n"), std::string::npos) << giving;
  }
}
