#include "commands/pledge_page.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "commands/ledger_test_util.h"

using namespace ledgertest;

namespace {

// `unpaidOnly` is required; calls that leave it out here send false.
std::string with_unpaid(const std::string& args) {
  if (args.find("\"unpaidOnly\"") != std::string::npos) return args;
  return "{\"unpaidOnly\":false" + (args == "{}" ? std::string("}") : "," + args.substr(1));
}

KeyPage page(Ledger& l, const std::string& args) {
  std::string reply = l.ok("list_pledges_page", with_unpaid(args));
  KeyPage p;
  for (const std::string& r : elements(field(reply, "rows"))) {
    p.rows.push_back(unquote(field(r, "label")));
    p.ids.push_back(unquote(field(r, "pledge_id")));
  }
  p.next = field(reply, "next");
  return p;
}

std::vector<std::string> all_pages(Ledger& l, const std::string& head, int limit, int* pages = nullptr) {
  return all_key_pages([&](const std::string& args) { return page(l, args); }, head, limit, pages);
}

std::string member(Ledger& l, const std::string& first, const std::string& last) {
  return add_member(l, first, last);
}

// Six pledges: three start on the same day (their order is their ids',
// descending), one is closed, one is paid off, one is overpaid, one of Zoë
// Núñez (an accented name), funds mixed.
struct Parish : Ledger {
  std::string ann = member(*this, "Ann", "Lee");
  std::string zoe = member(*this, "Zoë", "Núñez");
  std::string bob = member(*this, "Bob", "Baker");
  std::string roof = add_pledge(*this, ann, "fund_tithe", 10000, "2025-03-01", "Roof");
  std::string organ = add_pledge(*this, zoe, "fund_missions", 5000, "2025-03-01", "Organ");
  std::string bells = add_pledge(*this, bob, "fund_tithe", 2000, "2025-03-01", "Bells");
  std::string camp = add_pledge(*this, ann, "fund_missions", 3000, "2024-06-01", "Camp");
  std::string paid = add_pledge(*this, bob, "fund_tithe", 500, "2025-07-01", "Paid off");
  std::string over = add_pledge(*this, zoe, "fund_offering", 400, "2023-01-01", "Over");
  Parish() {
    add_gift(*this, bob, "fund_tithe", 500, "2025-07-02", ",\"pledgeId\":" + q(paid));
    add_gift(*this, zoe, "fund_offering", 900, "2023-02-01", ",\"pledgeId\":" + q(over));
    add_gift(*this, ann, "fund_tithe", 2500, "2025-03-05", ",\"pledgeId\":" + q(roof));
    // A voided gift pays nothing.
    void_gift(*this, add_gift(*this, zoe, "fund_missions", 5000, "2025-03-05", ",\"pledgeId\":" + q(organ)));
    // Camp closed at the end of 2024.
    EXPECT_EQ(ok("update_pledge", "{\"id\":" + q(camp) +
                                      ",\"fundId\":\"fund_missions\",\"label\":\"Camp\",\"targetCents\":3000,"
                                      "\"startDate\":\"2024-06-01\",\"endDate\":\"2024-12-31\"}"),
              "null");
  }
  // The three pledges of 2025-03-01 in page order (id descending).
  std::vector<std::string> same_day() const {
    std::vector<std::pair<std::string, std::string>> v = {{roof, "Roof"}, {organ, "Organ"}, {bells, "Bells"}};
    std::sort(v.begin(), v.end(), [](auto& a, auto& b) { return a.first > b.first; });
    return {v[0].second, v[1].second, v[2].second};
  }
  // Every pledge in page order: newest start first, the same-day ones by id.
  std::vector<std::string> every() const {
    std::vector<std::string> out = {"Paid off"};
    for (const std::string& s : same_day()) out.push_back(s);
    out.push_back("Camp");
    out.push_back("Over");
    return out;
  }
};

std::vector<std::string> only(const std::vector<std::string>& all, const std::vector<std::string>& keep) {
  std::vector<std::string> out;
  for (const std::string& s : all)
    if (std::find(keep.begin(), keep.end(), s) != keep.end()) out.push_back(s);
  return out;
}

}  // namespace

TEST(PledgesPage, NewestStartFirstTiesByIdAndNoPledgeLostOrRepeatedAcrossPages) {
  Parish p;
  for (int limit : {1, 2, 3, 4, 6, 50}) {
    int pages = 0;
    EXPECT_EQ(all_pages(p, "", limit, &pages), p.every()) << limit;
    EXPECT_EQ(pages, (6 + limit - 1) / limit) << limit;  // a last full page says no page follows
  }
  // The same order as pledge_balances, which the lists replace.
  std::vector<std::string> balances;
  for (const std::string& r : elements(p.ok("pledge_balances")))
    balances.push_back(unquote(field(r, "label")));
  std::vector<std::string> sorted_page = p.every();
  std::sort(sorted_page.begin(), sorted_page.end());
  std::sort(balances.begin(), balances.end());
  EXPECT_EQ(sorted_page, balances);
}

TEST(PledgesPage, RowsCarryOwnerFundPeriodAndBalanceOfPostedGifts) {
  Parish p;
  std::string reply = p.ok("list_pledges_page", with_unpaid("{\"query\":\"camp\"}"));
  EXPECT_EQ(reply,
            "{\"rows\":[{\"pledge_id\":" + q(p.camp) + ",\"member_id\":" + q(p.ann) +
                ",\"member_name\":\"Ann Lee\",\"label\":\"Camp\",\"target_cents\":3000,"
                "\"paid_cents\":0,\"outstanding_cents\":3000,\"fund_id\":\"fund_missions\","
                "\"fund_name\":\"Missions\",\"start_date\":\"2024-06-01\",\"end_date\":\"2024-12-31\"}],"
                "\"next\":null}");
  struct Case {
    std::string query;
    int64_t paid;
    int64_t outstanding;
  };
  const Case cases[] = {{"roof", 2500, 7500},  // partly paid
                        {"organ", 0, 5000},    // its only gift is voided
                        {"paid off", 500, 0},
                        {"over", 900, 0}};  // overpaid owes nothing
  for (const Case& c : cases) {
    auto rows =
        elements(field(p.ok("list_pledges_page", with_unpaid("{\"query\":" + q(c.query) + "}")), "rows"));
    ASSERT_EQ(rows.size(), 1u) << c.query;
    EXPECT_EQ(field(rows[0], "paid_cents"), std::to_string(c.paid)) << c.query;
    EXPECT_EQ(field(rows[0], "outstanding_cents"), std::to_string(c.outstanding)) << c.query;
  }
}

TEST(PledgesPage, FiltersCombineAndPageTheMatchesOnly) {
  Parish p;
  const std::vector<std::string> all = p.every();
  struct Case {
    std::string head;
    std::vector<std::string> rows;
  };
  const Case cases[] = {
      // The owner's name, either part or both, accents and case ignored; or the label.
      {"\"query\":\"NUNEZ\",", {"Organ", "Over"}},
      {"\"query\":\"zoe nun\",", {"Organ", "Over"}},
      {"\"query\":\" lee \",", only(all, {"Roof", "Camp"})},
      {"\"query\":\"bell\",", {"Bells"}},
      {"\"query\":\"nobody\",", {}},
      {"\"fundId\":\"fund_tithe\",", only(all, {"Paid off", "Roof", "Bells"})},
      {"\"fundId\":\"no-such-fund\",", {}},
      // Open on a day: no end date, or ending that day or later (Camp ends 2024-12-31).
      {"\"openOn\":\"2024-12-31\",", all},
      {"\"openOn\":\"2025-01-01\",", only(all, {"Paid off", "Roof", "Organ", "Bells", "Over"})},
      // Something left to pay.
      {"\"unpaidOnly\":true,", only(all, {"Roof", "Organ", "Bells", "Camp"})},
      {"\"unpaidOnly\":false,", all},
      // Combined.
      {"\"query\":\"ann\",\"openOn\":\"2025-01-01\",\"unpaidOnly\":true,", {"Roof"}},
      {"\"query\":\"a\",\"fundId\":\"fund_tithe\",\"unpaidOnly\":true,", only(all, {"Roof", "Bells"})},
      {"\"query\":\"\",\"fundId\":null,\"openOn\":null,\"unpaidOnly\":false,", all},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(all_pages(p, c.head, 1), c.rows) << c.head;
    EXPECT_EQ(all_pages(p, c.head, 2), c.rows) << c.head;
    EXPECT_EQ(all_pages(p, c.head, 50), c.rows) << c.head;
  }
}

TEST(PledgesPage, RefusesBadDayLimitAndPageKeyAndAnswersEmptyLedgers) {
  Parish p;
  struct Case {
    const char* args;
    const char* message;
  };
  const Case cases[] = {
      {"{\"openOn\":\"2025-02-30\"}", "The open-on day must be a date from 1900 to 2100 written YYYY-MM-DD."},
      {"{\"openOn\":\"today\"}", "The open-on day must be a date from 1900 to 2100 written YYYY-MM-DD."},
      {"{\"limit\":0}", "The number of pledges per page must be between 1 and 500."},
      {"{\"limit\":501}", "The number of pledges per page must be between 1 and 500."},
      {"{\"after\":\"no-such-pledge\"}", "This page position is not valid; start again from the first page."},
  };
  for (const Case& c : cases) EXPECT_EQ(p.err("list_pledges_page", with_unpaid(c.args)), c.message) << c.args;
  EXPECT_EQ(elements(field(p.ok("list_pledges_page", with_unpaid("{\"limit\":500}")), "rows")).size(), 6u);
  Ledger empty;
  EXPECT_EQ(empty.ok("list_pledges_page", with_unpaid("{}")), "{\"rows\":[],\"next\":null}");
  // Readable while locked, like every list.
  Ledger locked(false);
  EXPECT_EQ(locked.ok("list_pledges_page", "{\"unpaidOnly\":true}"), "{\"rows\":[],\"next\":null}");
}

TEST(PledgesPage, APageAfterAPledgeDeletedMeanwhileIsRefusedNotSkipped) {
  Ledger l;
  std::string ann = add_member(l, "Ann", "Lee");
  add_pledge(l, ann, "fund_tithe", 100, "2025-01-01", "A");
  add_pledge(l, ann, "fund_tithe", 100, "2024-01-01", "B");
  add_pledge(l, ann, "fund_tithe", 100, "2023-01-01", "C");
  KeyPage first = page(l, "{\"limit\":1}");
  ASSERT_EQ(first.rows, std::vector<std::string>{"A"});
  EXPECT_EQ(l.ok("delete_pledge", "{\"id\":" + first.next + "}"), "null");
  EXPECT_EQ(l.err("list_pledges_page", with_unpaid("{\"after\":" + first.next + ",\"limit\":1}")),
            "This page position is not valid; start again from the first page.");
  EXPECT_EQ(all_pages(l, "", 1), (std::vector<std::string>{"B", "C"}));
}

namespace {

std::string plan(AppState& state, const std::string& sql) { return testutil::query_plan(state, sql); }

}  // namespace

// A page reads the pledges' page index in page order (seeking to the cursor's
// place), never sorts, finds owner and fund by their keys and reads the paid
// total from the stored totals by key.
TEST(PledgesPage, QueryPlanReadsThePageIndexInOrderAndTheStoredPaidTotal) {
  Ledger l;
  for (bool after : {false, true}) {
    std::string p = plan(l.s(), commands::pledge_page_sql(after));
    EXPECT_NE(p.find("p USING INDEX idx_pledges_page"), std::string::npos) << p;
    EXPECT_EQ(p.find("TEMP B-TREE"), std::string::npos) << p;
    EXPECT_NE(p.find("SEARCH m USING INDEX"), std::string::npos) << p;
    EXPECT_NE(p.find("SEARCH f USING INDEX"), std::string::npos) << p;
    EXPECT_NE(p.find("SEARCH pp USING PRIMARY KEY"), std::string::npos) << p;
    // Gifts are summed only for a total too large to keep, and then by index.
    EXPECT_EQ(p.find("SCAN c"), std::string::npos) << p;
    EXPECT_EQ(p.find("SCAN m"), std::string::npos) << p;
    if (after) {
      EXPECT_NE(p.find("SEARCH p USING INDEX idx_pledges_page"), std::string::npos) << p;
    }
  }
}
