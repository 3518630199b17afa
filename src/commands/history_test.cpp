/*
 * Tests the paged gift list and the audit trail through the command layer, and the plans SQLite
 * picks for the page query. The paging tests fill a ledger with 90 gifts that often tie on date
 * and time, work out the expected ids in C++, and follow the `next` cursors until they run out.
 * Other tests compare full rows, refusal sentences and audit entries with exact text. The plan
 * tests look at the SQL alone: every filter must read its named index without a separate sort.
 */
#include "commands/history.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <tuple>

#include "commands/ledger_test_util.h"

using namespace ledgertest;

namespace {

// A gift as read straight from the table, used to work out what the pages should contain.
struct Gift {
  std::string id, member, fund, date, created, status;
};

// 90 gifts of three members on two funds over twelve dates, recorded at two
// instants only, so most share their date and time recorded with others and
// only the id orders them; every seventh is voided. Ids are not in date order.
struct History : Ledger {
  // These run before the constructor body, on a Ledger that is already built, so the member ids
  // are ready when the INSERT below is put together.
  std::string ann = add_member(*this, "Ann", "Lee");
  std::string bob = add_member(*this, "Bob", "Ray");
  std::string cy = add_member(*this, "Cy", "Day");

  History() {
    // 37 and 90 share no factor, so (i * 37) % 90 gives 90 different ids. For example, i = 7
    // becomes g079: a gift by Bob to Missions of 700 cents, dated 2025-04-11 and voided. Date and
    // time both repeat every 12 steps, so i = 7 and i = 19 tie on them and only their ids decide
    // the order.
    sql("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 90) "
        "INSERT INTO contributions (id, member_id, fund_id, amount_cents, gift_date, method, status, "
        "void_reason, created_at, updated_at) "
        "SELECT printf('g%03d', (i * 37) % 90), CASE i % 3 WHEN 0 THEN " +
        q(ann) + " WHEN 1 THEN " + q(bob) + " ELSE " + q(cy) +
        " END, CASE i % 2 WHEN 0 THEN 'fund_tithe' ELSE 'fund_missions' END, i * 100, "
        "printf('2025-0%d-1%d', 1 + i % 4, i % 3), 'CASH', "
        "CASE WHEN i % 7 = 0 THEN 'VOIDED' ELSE 'POSTED' END, CASE WHEN i % 7 = 0 THEN 'Bounced' END, "
        "printf('2025-05-01T00:00:0%dZ', i % 2), '2025-05-01T00:00:00Z' FROM n");
  }

  // Reads the gifts without any filter or order and sorts them here, so the expected lists do not
  // depend on the query under test.
  std::vector<Gift> all() {
    std::vector<Gift> out;
    for (const std::string& line : split(text(
             "SELECT group_concat(id || ',' || member_id || ',' || fund_id || ',' || gift_date || ',' || "
             "created_at || ',' || status, ';') FROM contributions"))) {
      Gift g;
      std::vector<std::string*> parts{&g.id, &g.member, &g.fund, &g.date, &g.created, &g.status};
      size_t start = 0;
      for (std::string* p : parts) {
        // The last field has no comma after it, so `end` is npos and the rest of the line is
        // taken. `start` then wraps to 0, which does no harm because the loop is over.
        size_t end = line.find(',', start);
        *p = line.substr(start, end == std::string::npos ? std::string::npos : end - start);
        start = end + 1;
      }
      out.push_back(g);
    }
    // Comparing the tied fields with > sorts all three in descending order: date, then time
    // recorded, then id.
    std::sort(out.begin(), out.end(), [](const Gift& a, const Gift& b) {
      return std::tie(a.date, a.created, a.id) > std::tie(b.date, b.created, b.id);
    });
    return out;
  }

  // Empty text gives an empty list, and a separator at the very end adds no empty piece.
  static std::vector<std::string> split(const std::string& s) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start < s.size()) {
      size_t end = s.find(';', start);
      if (end == std::string::npos) end = s.size();
      out.push_back(s.substr(start, end - start));
      start = end + 1;
    }
    return out;
  }

  // Every page from the newest on: the ids in reply order, the page sizes.
  std::vector<std::string> walk(const std::string& filter, int limit, std::vector<size_t>& sizes) {
    std::vector<std::string> ids;
    // Holds JSON as it stands: null for the first page, afterwards the quoted cursor exactly as
    // the reply gave it.
    std::string before = "null";
    // With one gift per page, 90 gifts need 90 pages, so 200 rounds are reached only if the cursor
    // stops moving forward.
    for (int guard = 0; guard < 200; ++guard) {
      // `filter` holds JSON fields without braces; the comma is added only when there are some, or
      // the arguments would not parse.
      std::string args = "{" + filter + (filter.empty() ? "" : ",") + "\"limit\":" + std::to_string(limit) +
                         ",\"before\":" + before + "}";
      std::string reply = ok("list_contributions_page", args);
      auto rows = elements(field(reply, "rows"));
      sizes.push_back(rows.size());
      for (const std::string& r : rows) ids.push_back(unquote(field(r, "id")));
      before = field(reply, "next");
      if (before == "null") return ids;
    }
    ADD_FAILURE() << "no end of pages";
    return ids;
  }
};

TEST(ContributionsPage, EveryFilteredGiftOnceNewestFirstAcrossPages) {
  History h;
  const std::vector<Gift> gifts = h.all();
  ASSERT_EQ(gifts.size(), 90u);
  struct Case {
    std::string filter;
    // The same condition as the JSON filter beside it, written in C++; the two must be changed
    // together.
    std::function<bool(const Gift&)> keep;
  };
  const Case cases[] = {
      {"", [](const Gift&) { return true; }},
      {"\"memberId\":" + q(h.ann), [&](const Gift& g) { return g.member == h.ann; }},
      {"\"fundId\":\"fund_tithe\"", [](const Gift& g) { return g.fund == "fund_tithe"; }},
      {"\"status\":\"VOIDED\"", [](const Gift& g) { return g.status == "VOIDED"; }},
      {"\"fromDate\":\"2025-02-11\",\"toDate\":\"2025-03-11\"",
       [](const Gift& g) { return g.date >= "2025-02-11" && g.date <= "2025-03-11"; }},
      {"\"memberId\":" + q(h.bob) +
           ",\"fundId\":\"fund_missions\",\"status\":\"POSTED\",\"toDate\":\"2025-03-31\"",
       [&](const Gift& g) {
         return g.member == h.bob && g.fund == "fund_missions" && g.status == "POSTED" &&
                g.date <= "2025-03-31";
       }},
      {"\"fundId\":\"fund_missions\",\"status\":\"POSTED\",\"fromDate\":\"2025-02-01\"",
       [](const Gift& g) {
         return g.fund == "fund_missions" && g.status == "POSTED" && g.date >= "2025-02-01";
       }},
      {"\"memberId\":" + q(h.cy) + ",\"fundId\":\"fund_tithe\",\"status\":\"VOIDED\"",
       [&](const Gift& g) { return g.member == h.cy && g.fund == "fund_tithe" && g.status == "VOIDED"; }},
  };
  for (const Case& c : cases) {
    std::vector<std::string> want;
    for (const Gift& g : gifts)
      if (c.keep(g)) want.push_back(g.id);
    // An empty expected list would prove nothing about paging. The narrowest filter, Cy's voided
    // gifts to Tithes, still matches two gifts, i = 14 and i = 56.
    ASSERT_FALSE(want.empty()) << c.filter;
    // A limit of 1 puts a page end after every gift, so also between gifts that tie on date and
    // time. 7 gives pages of several gifts, and 500, the largest limit allowed, puts everything on
    // one page.
    for (int limit : {1, 7, 500}) {
      std::vector<size_t> sizes;
      EXPECT_EQ(h.walk(c.filter, limit, sizes), want) << c.filter << " limit " << limit;
      // Full pages, then the rest; never a trailing empty page.
      for (size_t i = 0; i + 1 < sizes.size(); ++i) EXPECT_EQ(sizes[i], static_cast<size_t>(limit));
      // Together with the full pages before it, this shows that `next` is null as soon as no gift
      // is left, even when the last page is exactly full.
      EXPECT_GE(sizes.back(), 1u) << c.filter;
    }
  }
  // The default page holds 50 gifts.
  EXPECT_EQ(elements(field(h.ok("list_contributions_page", "{}"), "rows")).size(), 50u);
}

TEST(ContributionsPage, RowsCarryMethodMemoPledgeAndVoidReason) {
  Ledger l;
  std::string ann = add_member(l, "Ann", "Lee");
  std::string pledge = add_pledge(l, ann, "fund_tithe", 5000, "2025-01-01", "Tithe 2025");
  // The last argument is further JSON fields with their leading comma, added to those the helper
  // writes itself.
  std::string gift =
      add_gift(l, ann, "fund_tithe", 1250, "2025-03-02", ",\"memo\":\"March\",\"pledgeId\":" + q(pledge));
  void_gift(l, gift, "Bounced cheque");
  // The time recorded is not known beforehand, so it is read from the table, which holds just this
  // one gift.
  std::string created = l.text("SELECT created_at FROM contributions");
  EXPECT_EQ(
      l.ok("list_contributions_page", "{}"),
      "{\"rows\":[{\"id\":" + q(gift) + ",\"member_id\":" + q(ann) +
          ",\"member_name\":\"Ann Lee\",\"fund_id\":\"fund_tithe\",\"fund_name\":\"Tithes\",\"pledge_id\":" +
          q(pledge) +
          ",\"amount_cents\":1250,\"gift_date\":\"2025-03-02\",\"method\":\"CASH\",\"memo\":\"March\","
          "\"status\":\"VOIDED\",\"pledge_label\":\"Tithe 2025\",\"void_reason\":\"Bounced cheque\","
          "\"created_at\":" +
          q(created) + "}],\"next\":null}");
  // No match is an empty page, not an error.
  EXPECT_EQ(l.ok("list_contributions_page", R"({"memberId":"nobody"})"), R"({"rows":[],"next":null})");
  // The only gift is voided, so asking for posted ones finds nothing.
  EXPECT_EQ(l.ok("list_contributions_page", R"({"status":"POSTED"})"), R"({"rows":[],"next":null})");
}

TEST(ContributionsPage, RefusesBadFiltersWithASentence) {
  History h;
  std::string before = h.dump();
  struct Case {
    const char* args;
    const char* error;
  };
  const char* kBadCursor = "This page position is not valid; start again from the newest gifts.";
  const char* kBadFrom = "The start date must be a date from 1900 to 2100 written YYYY-MM-DD.";
  const char* kBadTo = "The end date must be a date from 1900 to 2100 written YYYY-MM-DD.";
  // The bad cursors have no bar, too few bars, or an empty first or last part. The bad dates are a
  // day that does not exist, one without leading zeros, years just outside 1900 to 2100, and plain
  // text. The limits 0 and 501 lie just outside the allowed range.
  const Case cases[] = {
      {R"({"before":"garbage"})", kBadCursor},
      {R"({"before":""})", kBadCursor},
      {R"({"before":"2025-01-01|x"})", kBadCursor},
      {R"({"before":"|2025|g001"})", kBadCursor},
      {R"({"before":"2025-01-01|2025|"})", kBadCursor},
      {R"({"fromDate":"2023-02-30"})", kBadFrom},
      {R"({"fromDate":"2023-2-1"})", kBadFrom},
      {R"({"fromDate":"1899-12-31"})", kBadFrom},
      {R"({"toDate":"2101-01-01"})", kBadTo},
      {R"({"toDate":"yesterday"})", kBadTo},
      {R"({"fromDate":"2025-02-01","toDate":"2025-01-31"})",
       "The start date must not be after the end date."},
      {R"({"status":"posted"})", "The status must be POSTED or VOIDED."},
      {R"({"limit":0})", "The number of gifts per page must be between 1 and 500."},
      {R"({"limit":501})", "The number of gifts per page must be between 1 and 500."},
  };
  for (const Case& c : cases) EXPECT_EQ(h.err("list_contributions_page", c.args), c.error) << c.args;
  // A leap day is a date.
  EXPECT_EQ(
      field(h.ok("list_contributions_page", R"({"fromDate":"2024-02-29","toDate":"2024-02-29"})"), "rows"),
      "[]");
  // Neither the refused requests nor the one accepted above may change the ledger.
  EXPECT_EQ(h.dump(), before);
}

TEST(GiftAudit, EachChangeOldestFirstWithItsStoredDetail) {
  Ledger l;
  std::string ann = add_member(l, "Ann", "Lee");
  std::string gift = add_gift(l, ann, "fund_tithe", 2500, "2025-03-02");
  // A second gift with an entry of its own: the trail of the first must not include it, and its
  // own trail holds that one entry.
  std::string other = add_gift(l, ann, "fund_tithe", 100, "2025-03-03");
  l.ok("correct_contribution",
       "{\"id\":" + q(gift) + R"(,"amountCents":3000,"giftDate":"2025-03-01","fundId":"fund_missions"})");
  void_gift(l, gift, "Entered twice");
  std::string reply = l.ok("list_gift_audit", "{\"contributionId\":" + q(gift) + "}");
  // Three entries are expected for this gift: its creation, the correction and the voiding.
  auto rows = elements(reply);
  ASSERT_EQ(rows.size(), 3u) << reply;
  // The entries in the order they were written.
  std::vector<std::string> ids = History::split(
      l.text("SELECT group_concat(id, ';') FROM (SELECT id FROM contribution_audit WHERE contribution_id = " +
             q(gift) + " ORDER BY rowid)"));
  // Checked before the loop below, which reads ids[0] to ids[2].
  ASSERT_EQ(ids.size(), 3u);
  // The details are expected as nested JSON objects, not as quoted strings, because the stored
  // text goes into the reply as it is.
  const char* details[] = {R"({"amount_cents":2500,"gift_date":"2025-03-02"})",
                           R"({"amount_cents":3000,"fund_id":"fund_missions","gift_date":"2025-03-01"})",
                           R"({"reason":"Entered twice"})"};
  const char* actions[] = {"CREATE", "CORRECT", "VOID"};
  for (size_t i = 0; i < 3; ++i) {
    // Each entry's time is read back by its id, since it depends on when the test runs.
    std::string at = l.text("SELECT created_at FROM contribution_audit WHERE id = " + q(ids[i]));
    EXPECT_EQ(rows[i], "{\"id\":" + q(ids[i]) + ",\"action\":\"" + actions[i] +
                           "\",\"actor\":\"admin\",\"created_at\":" + q(at) + ",\"detail\":" + details[i] +
                           "}");
  }
  EXPECT_EQ(elements(l.ok("list_gift_audit", "{\"contributionId\":" + q(other) + "}")).size(), 1u);
  EXPECT_EQ(l.err("list_gift_audit", R"({"contributionId":"nope"})"), "Contribution not found.");
}

}  // namespace

namespace {

std::string plan(AppState& state, const std::string& sql) { return testutil::query_plan(state, sql); }

}  // namespace

// Each filter seeks through its own index in the page's order: no sort of
// every matching gift, whatever the filter, with or without a cursor.
TEST(ContributionsPage, EachFilterReadsItsIndexInPageOrder) {
  // No gifts are needed: only the query plan is read, not any rows.
  Ledger l;
  using F = commands::GiftFilter;
  // The values need not be real, since gift_page_sql only looks at which fields are set. The
  // cursor "x|y|z" is therefore enough to add the cursor condition.
  std::string m = "m", f = "fund_tithe", d1 = "2025-01-01", d2 = "2025-12-31", s = "POSTED", c = "x|y|z";
  struct Case {
    F filter;
    const char* index;
  };
  // The mixed cases fix which index wins: the member index even with fund and status set, and the
  // status index over the fund index. A date range alone stays on the date index.
  const Case cases[] = {
      {F{}, "idx_contributions_page_date"},
      {F{.from_date = d1, .to_date = d2}, "idx_contributions_page_date"},
      {F{.member_id = m}, "idx_contributions_page_member"},
      {F{.member_id = m, .fund_id = f, .from_date = d1, .status = s}, "idx_contributions_page_member"},
      {F{.fund_id = f}, "idx_contributions_page_fund"},
      {F{.fund_id = f, .to_date = d2}, "idx_contributions_page_fund"},
      {F{.status = s}, "idx_contributions_page_status"},
      {F{.fund_id = f, .status = s}, "idx_contributions_page_status"},
  };
  for (const Case& k : cases) {
    for (bool cursor : {false, true}) {
      // A copy, so that the cursor can be added without changing the case.
      F filter = k.filter;
      if (cursor) filter.before = c;
      std::string p = plan(l.s(), commands::gift_page_sql(filter));
      EXPECT_NE(p.find(std::string("USING INDEX ") + k.index), std::string::npos) << p;
      // SQLite reports a sort step as a temporary B-tree. Its absence means that rows leave the
      // index already in page order, so a small page does not have to sort every matching gift
      // first.
      EXPECT_EQ(p.find("TEMP B-TREE"), std::string::npos) << p;
      // The newline matters: "SCAN c" at the end of a line is a walk over the whole table, while
      // "SCAN c USING INDEX" is allowed, as for the first page without a filter.
      EXPECT_EQ(p.find("SCAN c\n"), std::string::npos) << p;
    }
  }
  // An equality filter or a cursor seeks instead of walking from the newest gift.
  EXPECT_NE(plan(l.s(), commands::gift_page_sql(F{.member_id = m})).find("SEARCH c USING INDEX"),
            std::string::npos);
  // Without any filter, the cursor condition alone must turn the walk over the date index into a
  // search that starts at the cursor.
  EXPECT_NE(plan(l.s(), commands::gift_page_sql(F{.before = c})).find("SEARCH c USING INDEX"),
            std::string::npos);
}
