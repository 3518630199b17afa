/*
 * Runs the batch command by name against a fresh ledger and checks its reply, the rows it stores
 * and the exact text of its refusals. Deposit supplies two members and builds the JSON arguments;
 * ok() and err() then run the command and hand back its reply or its message. Comparing dump()
 * before and after a refusal shows that a batch is recorded whole or not at all.
 */
#include "commands/batch.h"

#include <gtest/gtest.h>

#include "commands/ledger_test_util.h"
#include "db/ledger_totals.h"

using namespace ledgertest;

namespace {

// The members are added by the field initialisers, after the Ledger base is constructed, so both
// ids are ready before a test's first call.
struct Deposit : Ledger {
  std::string ann = add_member(*this, "Ann", "Lee");
  std::string bob = add_member(*this, "Bob", "Ray");

  // `extra` is raw JSON put in just before the closing brace, so it has to bring its own leading
  // comma, as in `,"memo":null`.
  std::string row(const std::string& member, int64_t cents, const std::string& extra = "",
                  const std::string& date = "2025-06-01") {
    return "{\"memberId\":" + q(member) +
           ",\"fundId\":\"fund_tithe\",\"amountCents\":" + std::to_string(cents) +
           ",\"giftDate\":" + q(date) + ",\"method\":\"CASH\"" + extra + "}";
  }
  // Rows are joined without any check, which lets a case pass something that is no gift, such as
  // `[1]`. The list starts as `[`, so a length above 1 means a row came before and a comma is due;
  // no rows give `[]`.
  std::string batch(const std::string& id, const std::vector<std::string>& rows) {
    std::string list = "[";
    for (const std::string& r : rows) list += (list.size() > 1 ? "," : "") + r;
    return "{\"batchId\":" + q(id) + ",\"gifts\":" + list + "]}";
  }
};

}  // namespace

TEST(Batch, PostsEveryGiftWithItsAuditEntry) {
  Deposit d;
  // The amounts add up to 2500 + 1000 + 75 = 3575. The third row sends memo and pledgeId as null,
  // which is accepted like leaving them out.
  std::string reply = d.ok("post_contribution_batch",
                           d.batch("b-1", {d.row(d.ann, 2500), d.row(d.bob, 1000, R"(,"memo":"Envelope 7")"),
                                           d.row(d.ann, 75, R"(,"memo":null,"pledgeId":null)")}));
  EXPECT_EQ(field(reply, "batch_id"), "\"b-1\"");
  EXPECT_EQ(field(reply, "gift_count"), "3");
  EXPECT_EQ(field(reply, "total_cents"), "3575");
  auto ids = elements(field(reply, "contribution_ids"));
  ASSERT_EQ(ids.size(), 3u);
  EXPECT_EQ(d.count("contributions"), 3);
  // The id is still in its JSON double quotes; SQLite reads a double-quoted word that names no
  // column as a string. Finding Bob's gift under ids[1] shows that the ids come back in row order.
  EXPECT_EQ(d.text("SELECT amount_cents || '|' || member_id || '|' || COALESCE(memo, '-') || '|' || status "
                   "FROM contributions WHERE id = " +
                   ids[1]),
            "1000|" + d.bob + "|Envelope 7|POSTED");
  // group_concat would join a second entry after a space, so the match also proves that this gift
  // has exactly one audit entry.
  EXPECT_EQ(d.text("SELECT group_concat(action || ':' || actor || ':' || detail_json, ' ') FROM "
                   "(SELECT * FROM contribution_audit WHERE contribution_id = " +
                   ids[0] + ")"),
            "CREATE:admin:{\"amount_cents\":2500,\"gift_date\":\"2025-06-01\"}");
  EXPECT_EQ(d.count("contribution_audit"), 3);
  EXPECT_EQ(d.text("SELECT id || '|' || gift_count FROM contribution_batches"), "b-1|3");
}

// A refused row anywhere, an audit failure or a repeated post: nothing is
// recorded, and the message names the first refused row.
TEST(Batch, RefusalsRecordNothing) {
  Deposit d;
  d.ok("post_contribution_batch", d.batch("posted", {d.row(d.ann, 100)}));
  struct Case {
    std::string args;
    std::string message;
  } cases[] = {
      {d.batch("b-2", {d.row(d.ann, 100), d.row(d.bob, 200), d.row(d.ann, 0)}),
       "Row 3: Amount must be positive."},
      // The first refused row is named, whatever the reason of a later one.
      {d.batch("b-2", {d.row(d.ann, 100), d.row("nobody", 200), d.row(d.ann, 0)}),
       "Row 2: No member has the id \"nobody\"; choose the member again."},
      {d.batch("b-2",
               {d.row(d.ann, 100), d.row(d.ann, 100, R"(,"pledgeId":"none")"), d.row(d.ann, 5, "", "")}),
       "Row 2: No pledge has the id \"none\"; choose the pledge again or leave it out."},
      {d.batch(
           "b-2",
           {R"({"memberId":"x","fundId":"fund_x","amountCents":5,"giftDate":"2025-06-01","method":"C"})"}),
       "Row 1: No member has the id \"x\"; choose the member again."},
      {d.batch("b-2", {d.row(d.ann, 100),
                       R"({"memberId":")" + d.ann +
                           R"(","fundId":"fund_x","amountCents":5,"giftDate":"2025-06-01","method":"C"})"}),
       "Row 2: No fund has the id \"fund_x\"; choose the fund again."},
      // Only calendar days are gift dates.
      {d.batch("b-2", {d.row(d.ann, 100), d.row(d.bob, 5, "", "2024-02-30")}),
       "Row 2: The gift date must be a date from 1900 to 2100 written YYYY-MM-DD."},
      {d.batch("b-2", {d.row(d.ann, 100, "", "10/03/2024")}),
       "Row 1: The gift date must be a date from 1900 to 2100 written YYYY-MM-DD."},
      {d.batch("b-2", {d.row(d.ann, 100, "", "")}),
       "Row 1: The gift date must be a date from 1900 to 2100 written YYYY-MM-DD."},
      {d.batch("b-2", {d.row(d.ann, 100, "", "2023-02-29")}),
       "Row 1: The gift date must be a date from 1900 to 2100 written YYYY-MM-DD."},
      // A malformed row is a wrong call: the bridge refuses it naming the row and the key.
      {d.batch(
           "b-2",
           {R"({"memberId":"x","fundId":"fund_tithe","amountCents":"5","giftDate":"d","method":"CASH"})"}),
       "invalid args `gifts` for command `post_contribution_batch`: row 1: `amountCents`: invalid type: a "
       "string, expected i64"},
      {d.batch("b-2",
               {d.row(d.ann, 100), R"({"fundId":"fund_tithe","amountCents":5,"giftDate":"d","method":"C"})"}),
       "invalid args `gifts` for command `post_contribution_batch`: row 2: missing required key `memberId`"},
      {d.batch("b-2", {d.row(d.ann, 100), "[1]"}),
       "invalid args `gifts` for command `post_contribution_batch`: row 2: invalid type: a sequence, "
       "expected a "
       "map"},
      {d.batch("b-2", {d.row(d.ann, 100, R"(,"memo":5)")}),
       "invalid args `gifts` for command `post_contribution_batch`: row 1: `memo`: invalid type: integer "
       "`5`, "
       "expected a string or null"},
      {"{\"batchId\":\"b-2\",\"gifts\":\"[]\"}",
       "invalid args `gifts` for command `post_contribution_batch`: invalid type: a string, expected a "
       "sequence "
       "of maps"},
      {d.batch("b-2", {}), "The batch has no gifts."},
      {d.batch("", {d.row(d.ann, 100)}), "A batch id is required."},
      {d.batch("posted", {d.row(d.bob, 100)}), "This batch has already been posted."},
  };
  // Taken after the setup post. Refused calls must change nothing, so one dump serves the whole
  // table and the audit failure below.
  std::string before = d.dump();
  for (const Case& c : cases) EXPECT_EQ(d.err("post_contribution_batch", c.args), c.message) << c.args;
  EXPECT_EQ(d.dump(), before);

  // The audit entry of the second gift refused: neither gift stays, and the
  // batch can be posted once the fault is gone.
  d.sql(
      "CREATE TEMP TABLE audit_seen (n INTEGER);"
      "CREATE TEMP TRIGGER refuse_second BEFORE INSERT ON contribution_audit BEGIN "
      "INSERT INTO audit_seen VALUES (1); "
      "SELECT CASE WHEN (SELECT COUNT(*) FROM audit_seen) >= 2 THEN RAISE(ABORT, 'audit refused') END; END;");
  // The trigger counts audit inserts and aborts the second, so the first gift and its entry are
  // already written when row 2 fails and have to be rolled back.
  std::string fine = d.batch("b-3", {d.row(d.ann, 100), d.row(d.bob, 200)});
  EXPECT_EQ(d.err("post_contribution_batch", fine), "Row 2: audit refused");
  EXPECT_EQ(d.dump(), before);
  d.sql("DROP TRIGGER refuse_second");
  d.ok("post_contribution_batch", fine);
  // One gift from the setup batch and two from b-3, which the failed attempt must not have left
  // marked as posted.
  EXPECT_EQ(d.count("contributions"), 3);
  EXPECT_EQ(d.err("post_contribution_batch", fine), "This batch has already been posted.");
  EXPECT_EQ(d.count("contributions"), 3);
}

TEST(Batch, LockedSessionIsAskedFirst) {
  Deposit d;
  d.ok("lock_session");
  // The empty id and the empty gift list would each be refused for their own reason, so this
  // message shows that the write check comes before those rules.
  EXPECT_EQ(d.err("post_contribution_batch", d.batch("", {})), "Unlock with your admin PIN to make changes.");
}

// The posted total stays within 64 bits with a batch too: the rows are added
// one by one, each within bounds, yet a batch whose sum would pass is refused
// whole; a batch that reaches the largest total exactly is posted.
TEST(Batch, ABatchWhoseSumWouldPassTheLargestTotalIsRefusedWhole) {
  constexpr int64_t kMax = INT64_MAX;
  constexpr int64_t kFive = 5'000'000'000'000'000'000;
  Deposit d;
  d.ok("post_contribution_batch", d.batch("first", {d.row(d.ann, kFive)}));
  // The cases run in order on one ledger. The first three are refused and leave the total at
  // kFive, the fourth fills it to kMax, and the last then fails on a single cent. In the second
  // case the running total goes kMax - 1, kMax, kMax + 1, so row 3 is named; in the third, row 2
  // already passes the limit.
  struct Case {
    std::vector<int64_t> amounts;
    bool posted;
    int past_at;  // the row named when refused
  } cases[] = {
      {{kFive}, false, 1},
      {{kMax - kFive - 1, 1, 1}, false, 3},
      {{1, kMax - kFive, 7}, false, 2},
      {{kMax - kFive - 2, 1, 1}, true, 0},  // exactly the largest total
      {{1}, false, 1},
  };
  int n = 0;
  for (const Case& c : cases) {
    std::vector<std::string> rows;
    // Alternating members shows that the limit spans them: in the second case Ann's own gifts come
    // to exactly kMax, and Bob's cent takes the sum past it.
    for (size_t i = 0; i < c.amounts.size(); ++i) rows.push_back(d.row(i % 2 ? d.bob : d.ann, c.amounts[i]));
    std::string args = d.batch("b-" + std::to_string(++n), rows);
    std::string before = d.dump();
    if (c.posted) {
      d.ok("post_contribution_batch", args);
      // SQLite's SUM fails on integer overflow instead of wrapping, so reading kMax back shows
      // that the sum still fits.
      EXPECT_EQ(d.text("SELECT SUM(amount_cents) FROM contributions"), std::to_string(kMax));
    } else {
      EXPECT_EQ(d.err("post_contribution_batch", args),
                "Row " + std::to_string(c.past_at) + ": " + ledger_totals::kTotalTooLarge)
          << n;
      EXPECT_EQ(d.dump(), before) << n;
    }
  }
}
