/*
 * Runs the pledge commands by name on a ledger that starts with one member and one pledge, and
 * checks the reply or error text together with what is left in the database. Accepted edits are
 * compared through row(), the table of refusals through a dump taken before and after. Gifts are
 * linked to a pledge where a test needs a paid amount or a reason to refuse a delete.
 */
#include "commands/pledge_admin.h"

#include <gtest/gtest.h>

#include "commands/ledger_test_util.h"

using namespace ledgertest;

namespace {

// Fields are initialised in declaration order after the Ledger base, so `ann` must stay above
// `pledge`, whose initialiser uses her id.
struct Pledged : Ledger {
  std::string ann = add_member(*this, "Ann", "Lee");
  std::string pledge = add_pledge(*this, ann, "fund_tithe", 120000, "2025-01-01", "Year pledge");

  // Puts the pledge's id in front of `rest`, which must be JSON pairs without braces because it is
  // pasted in as it stands.
  std::string edit(const std::string& rest) { return "{\"id\":" + q(pledge) + "," + rest + "}"; }
  // Joins the member and the editable columns into one string. COALESCE is needed because an open
  // pledge has a NULL end date, which would turn the whole || chain into NULL.
  std::string row() {
    return text(
        "SELECT member_id || '|' || fund_id || '|' || label || '|' || target_cents || '|' || start_date "
        "|| '|' || COALESCE(end_date, 'open') FROM pledges WHERE id = " +
        q(pledge));
  }
};

}  // namespace

TEST(PledgeAdmin, UpdateChangesEveryFieldButTheMember) {
  Pledged p;
  std::string created = p.text("SELECT created_at FROM pledges WHERE id = " + q(p.pledge));
  EXPECT_EQ(p.ok("update_pledge",
                 p.edit(R"("fundId":"fund_missions","label":"  Mission trip ","targetCents":50000,)"
                        R"("startDate":"2025-02-01","endDate":"2025-12-31")")),
            "null");
  // The label has lost its outer spaces, and the member is still the one the pledge was made for.
  EXPECT_EQ(p.row(), p.ann + "|fund_missions|Mission trip|50000|2025-02-01|2025-12-31");
  EXPECT_EQ(p.text("SELECT created_at FROM pledges WHERE id = " + q(p.pledge)), created);
  // Leaving the end date out opens the pledge again.
  EXPECT_EQ(p.ok("update_pledge",
                 p.edit(R"("fundId":"fund_missions","label":"","targetCents":1,"startDate":"2025-02-01")")),
            "null");
  // The two bars in a row are the empty label, which is accepted, as is the smallest target, 1
  // cent.
  EXPECT_EQ(p.row(), p.ann + "|fund_missions||1|2025-02-01|open");
}

TEST(PledgeAdmin, ClosingSetsTheEndDateAndTheBalanceShowsIt) {
  Pledged p;
  add_gift(p, p.ann, "fund_tithe", 30000, "2025-03-01", ",\"pledgeId\":" + q(p.pledge));
  // An end date equal to the start date is the earliest that is accepted.
  EXPECT_EQ(
      p.ok("update_pledge", p.edit(R"("fundId":"fund_tithe","label":"Year pledge","targetCents":120000,)"
                                   R"("startDate":"2025-01-01","endDate":"2025-01-01")")),
      "null");
  EXPECT_EQ(p.row(), p.ann + "|fund_tithe|Year pledge|120000|2025-01-01|2025-01-01");
  // The closed pledge still appears among the balances, with the gift of 30000 counted as paid.
  std::string balance = elements(p.ok("pledge_balances")).at(0);
  EXPECT_EQ(field(balance, "pledge_id"), q(p.pledge));
  EXPECT_EQ(field(balance, "paid_cents"), "30000");
}

TEST(PledgeAdmin, RefusalsChangeNothing) {
  Pledged p;
  // Two gifts, so that the delete below is refused and its message takes the plural.
  add_gift(p, p.ann, "fund_tithe", 500, "2025-03-01", ",\"pledgeId\":" + q(p.pledge));
  add_gift(p, p.ann, "fund_tithe", 700, "2025-03-08", ",\"pledgeId\":" + q(p.pledge));
  // Left without a closing brace so that a case can append an end date; each case then breaks a
  // single rule.
  const std::string valid = R"("fundId":"fund_tithe","label":"L","targetCents":100,"startDate":"2025-01-01")";
  struct Case {
    const char* cmd;
    std::string args;
    std::string message;
  } cases[] = {
      {"update_pledge",
       p.edit(R"("fundId":"fund_tithe","label":"L","targetCents":0,"startDate":"2025-01-01")"),
       "Pledge target must be positive."},
      {"update_pledge",
       p.edit(R"("fundId":"fund_tithe","label":"L","targetCents":-5,"startDate":"2025-01-01")"),
       "Pledge target must be positive."},
      {"update_pledge", p.edit(valid + R"(,"endDate":"2024-12-31")"),
       "The end date cannot be before the start date."},
      {"update_pledge", R"({"id":"nope",)" + valid + "}", "Pledge not found."},
      {"update_pledge", p.edit(R"("fundId":"fund_x","label":"L","targetCents":100,"startDate":"2025-01-01")"),
       "No fund has the id \"fund_x\"; choose the fund again."},
      // Only calendar days: "2024-9-30" would pass a comparison of text with "2024-10-01".
      {"update_pledge",
       p.edit(
           R"("fundId":"fund_tithe","label":"L","targetCents":100,"startDate":"2024-10-01","endDate":"2024-9-30")"),
       "The end date must be a date from 1900 to 2100 written YYYY-MM-DD."},
      {"update_pledge",
       p.edit(R"("fundId":"fund_tithe","label":"L","targetCents":100,"startDate":"2025-02-30")"),
       "The start date must be a date from 1900 to 2100 written YYYY-MM-DD."},
      {"update_pledge", p.edit(valid + R"(,"endDate":"")"),
       "The end date must be a date from 1900 to 2100 written YYYY-MM-DD."},
      // A new pledge takes its dates as given, but an end before its start is
      // found by the day, not by the text.
      {"create_pledge",
       "{\"memberId\":" + q(p.ann) +
           R"(,"fundId":"fund_tithe","label":"L","targetCents":100,"startDate":"2024-10-01","endDate":"2024-9-30"})",
       "The end date cannot be before the start date."},
      {"delete_pledge", R"({"id":"nope"})", "Pledge not found."},
      {"delete_pledge", "{\"id\":" + q(p.pledge) + "}",
       "This pledge has 2 linked gifts and cannot be deleted; close it instead."},
  };
  // Taken after the gifts are added, so any difference at the end comes from the cases themselves.
  std::string before = p.dump();
  for (const Case& c : cases) EXPECT_EQ(p.err(c.cmd, c.args), c.message) << c.cmd << " " << c.args;
  EXPECT_EQ(p.dump(), before);
}

TEST(PledgeAdmin, DeleteRemovesAPledgeWithoutGifts) {
  Pledged p;
  std::string other = add_pledge(p, p.ann, "fund_offering", 500, "2025-01-01");
  EXPECT_EQ(p.ok("delete_pledge", "{\"id\":" + q(p.pledge) + "}"), "null");
  EXPECT_EQ(p.count("pledges"), 1);
  // Only the named pledge is gone; the same member's other pledge stays.
  EXPECT_EQ(p.text("SELECT id FROM pledges"), other);
  // A voided gift still links its pledge.
  void_gift(p, add_gift(p, p.ann, "fund_offering", 100, "2025-03-01", ",\"pledgeId\":" + q(other)));
  EXPECT_EQ(p.err("delete_pledge", "{\"id\":" + q(other) + "}"),
            "This pledge has 1 linked gift and cannot be deleted; close it instead.");
}

TEST(PledgeAdmin, LockedSessionIsAskedBeforeTheTarget) {
  Pledged p;
  p.ok("lock_session");
  // The target and the start date are both invalid, yet the unlock message comes back, which shows
  // that the write check runs before check_pledge_edit.
  EXPECT_EQ(
      p.err("update_pledge", p.edit(R"("fundId":"fund_tithe","label":"L","targetCents":0,"startDate":"x")")),
      "Unlock with your admin PIN to make changes.");
}
