/*
 * Runs the contribution commands by name with JSON arguments and checks both the reply and the
 * rows left behind in the ledger. Each test builds a ledger of its own, so counts and queries
 * without a WHERE clause see just the rows that test wrote. The fixture turns a gift, or its audit
 * trail, into one line of text, which lets a single comparison cover changed and untouched columns
 * alike. Refusals are checked twice, first by their exact message and then by the stored rows
 * staying as they were. Tests that need a state the commands would not produce write it with
 * direct SQL on the same connection.
 */
#include "commands/contributions.h"

#include <gtest/gtest.h>

#include "commands/ledger_test_util.h"

using namespace ledgertest;

namespace {

// A ledger with two members, so that a test can tell a gift's own member from another one. The
// members are added by field initialisers, which run after the Ledger base is constructed and in
// declaration order, so Ann is added before Bob.
struct Giving : Ledger {
  std::string ann = add_member(*this, "Ann", "Lee");
  std::string bob = add_member(*this, "Bob", "Ray");

  // Joins the columns with '|' and shows NULL as '-', because in SQL a single NULL operand would
  // turn the whole concatenation into NULL. A memo that is really "-" therefore looks the same as
  // no memo. The timestamps are left out and have to be queried separately.
  std::string row(const std::string& id) {
    return text(
        "SELECT member_id || '|' || fund_id || '|' || IFNULL(pledge_id, '-') || '|' || amount_cents || '|' "
        "|| "
        "gift_date || '|' || method || '|' || IFNULL(memo, '-') || '|' || status || '|' || "
        "IFNULL(void_reason, '-') FROM contributions WHERE id = '" +
        id + "'");
  }
  // The inner SELECT sorts by rowid, so entries appear in the order they were written even when
  // their timestamps are equal. group_concat over no rows gives NULL, which IFNULL turns into
  // empty text.
  std::string audit(const std::string& id) {
    return text(
        "SELECT IFNULL(group_concat(action || ' ' || actor || ' ' || detail_json, '; '), '') FROM "
        "(SELECT * FROM contribution_audit WHERE contribution_id = '" +
        id + "' ORDER BY rowid)");
  }
  // `rest` holds the remaining keys and the closing brace.
  std::string record(const std::string& rest) { return "{\"memberId\":" + q(ann) + "," + rest; }
};

}  // namespace

TEST(Contributions, RecordStoresAPostedGiftAndOneCreateEntry) {
  Giving g;
  // The blanks around the method are deliberate: the row checked below still holds them, so the
  // method is stored as given, without trimming.
  std::string reply = g.ok("record_contribution",
                           g.record(R"("fundId":"fund_tithe","amountCents":2500,"giftDate":"2025-03-02",)"
                                    R"("method":" cheque ","memo":"March"})"));
  // Quoting the unquoted id again must give back the reply, which shows that the reply is one JSON
  // string and nothing more.
  std::string id = unquote(reply);
  EXPECT_EQ(reply, q(id));
  EXPECT_TRUE(is_uuid_v4(id));
  EXPECT_EQ(g.row(id), g.ann + "|fund_tithe|-|2500|2025-03-02| cheque |March|POSTED|-");
  EXPECT_EQ(g.audit(id), R"(CREATE admin {"amount_cents":2500,"gift_date":"2025-03-02"})");
  // SQLite yields 1 for a true condition, so this one value covers both halves: equal timestamps
  // and no void time on a new gift.
  EXPECT_EQ(g.text("SELECT created_at = updated_at AND voided_at IS NULL FROM contributions"), "1");
  std::string audit_id = g.text("SELECT id FROM contribution_audit");
  EXPECT_TRUE(is_uuid_v4(audit_id));
  EXPECT_NE(audit_id, id);
  // The timestamps are compared as text. Equality is allowed because both rows may be written
  // within one tick of the clock.
  EXPECT_GE(g.text("SELECT created_at FROM contribution_audit"),
            g.text("SELECT created_at FROM contributions"));
}

TEST(Contributions, RefusedRecordsWriteNeitherGiftNorAuditEntry) {
  Giving g;
  std::string pledge = add_pledge(g, g.ann, "fund_tithe", 1000, "2025-01-01");
  struct Case {
    std::string args;
    const char* error;
  };
  // The cases fail at three different stages: argument decoding (wrong type or missing key), the
  // amount check, and the INSERT itself, where the database's foreign keys catch an unknown fund,
  // pledge or member.
  const Case cases[] = {
      {g.record(R"("fundId":"fund_tithe","amountCents":0,"giftDate":"2025-03-02","method":"CASH"})"),
       "Amount must be positive."},
      {g.record(R"("fundId":"fund_tithe","amountCents":-2500,"giftDate":"2025-03-02","method":"CASH"})"),
       "Amount must be positive."},
      {g.record(R"("fundId":"no-fund","amountCents":100,"giftDate":"2025-03-02","method":"CASH"})"),
       "FOREIGN KEY constraint failed"},
      {g.record(
           R"("fundId":"fund_tithe","amountCents":100,"giftDate":"2025-03-02","method":"CASH","pledgeId":"nope"})"),
       "FOREIGN KEY constraint failed"},
      {R"({"memberId":"nobody","fundId":"fund_tithe","amountCents":100,"giftDate":"2025-03-02","method":"CASH"})",
       "FOREIGN KEY constraint failed"},
      {g.record(R"("fundId":"fund_tithe","amountCents":"2500","giftDate":"2025-03-02","method":"CASH"})"),
       "invalid args `amountCents` for command `record_contribution`: invalid type: a string, expected i64"},
      {g.record(R"("fundId":"fund_tithe","amountCents":1000.5,"giftDate":"2025-03-02","method":"CASH"})"),
       "invalid args `amountCents` for command `record_contribution`: invalid type: floating point `1000.5`, "
       "expected i64"},
      {g.record(R"("fundId":"fund_tithe","amountCents":100,"giftDate":"2025-03-02"})"),
       "invalid args `method` for command `record_contribution`: command record_contribution missing "
       "required "
       "key method"},
  };
  // All cases run against the same ledger, so a row left behind by any one of them would show up
  // in the two counts after the loop.
  for (const Case& c : cases) EXPECT_EQ(g.err("record_contribution", c.args), c.error) << c.args;
  EXPECT_EQ(g.count("contributions"), 0);
  EXPECT_EQ(g.count("contribution_audit"), 0);
  (void)pledge;
}

TEST(Contributions, InactiveMembersAndForeignPledgesAreNotChecked) {
  Giving g;
  // This pledge differs from the gift below in both member and fund: it is Bob's and for missions,
  // while the gift is Ann's and for the tithe. The gift is still accepted with it, whereas a
  // pledge id that does not exist is refused by the foreign key.
  std::string bobs_pledge = add_pledge(g, g.bob, "fund_missions", 1000, "2025-01-01");
  // Ann is made inactive before her gift is recorded, so the gift's success shows that the active
  // flag does not matter.
  ASSERT_EQ(
      g.ok("update_member", "{\"id\":" + q(g.ann) + R"(,"firstName":"Ann","lastName":"Lee","active":false})"),
      "null");
  std::string id = add_gift(g, g.ann, "fund_tithe", 300, "2025-02-01", ",\"pledgeId\":" + q(bobs_pledge));
  EXPECT_EQ(g.row(id), g.ann + "|fund_tithe|" + bobs_pledge + "|300|2025-02-01|CASH|-|POSTED|-");
}

TEST(Contributions, CorrectChangesAmountDateFundAndMemoOnly) {
  Giving g;
  std::string pledge = add_pledge(g, g.ann, "fund_tithe", 1000, "2025-01-01");
  std::string id =
      add_gift(g, g.ann, "fund_tithe", 2500, "2025-03-02", ",\"memo\":\"first\",\"pledgeId\":" + q(pledge));
  std::string created = g.text("SELECT created_at FROM contributions");
  // Plants a value no clock would produce, so the later check can see that updated_at was
  // rewritten even if the correction falls in the same tick as the recording.
  ASSERT_TRUE(db::exec(g.s().db.value, "UPDATE contributions SET updated_at = 'old'"));
  EXPECT_EQ(
      g.ok("correct_contribution",
           "{\"id\":" + q(id) +
               R"(,"amountCents":3000,"giftDate":"2025-03-09","fundId":"fund_missions","memo":"fixed"})"),
      "null");
  // The pledge stays attached although the fund has moved from the tithe to missions, and the
  // method is kept too. A correction touches neither.
  EXPECT_EQ(g.row(id), g.ann + "|fund_missions|" + pledge + "|3000|2025-03-09|CASH|fixed|POSTED|-");
  EXPECT_EQ(g.text("SELECT created_at FROM contributions"), created);
  EXPECT_NE(g.text("SELECT updated_at FROM contributions"), "old");
  // A correction without a memo clears it; each correction adds one entry.
  EXPECT_EQ(g.ok("correct_contribution",
                 "{\"id\":" + q(id) + R"(,"amountCents":1,"giftDate":"2025-03-10","fundId":"fund_tithe"})"),
            "null");
  EXPECT_EQ(g.row(id), g.ann + "|fund_tithe|" + pledge + "|1|2025-03-10|CASH|-|POSTED|-");
  // Each CORRECT entry holds the new values, not the old ones. The amounts read 2500, 3000, 1 in
  // turn, so an earlier value is found in the entry before. Memo changes leave no trace in the
  // detail.
  EXPECT_EQ(g.audit(id),
            R"(CREATE admin {"amount_cents":2500,"gift_date":"2025-03-02"}; )"
            R"(CORRECT admin {"amount_cents":3000,"fund_id":"fund_missions","gift_date":"2025-03-09"}; )"
            R"(CORRECT admin {"amount_cents":1,"fund_id":"fund_tithe","gift_date":"2025-03-10"})");
}

TEST(Contributions, CorrectRefusals) {
  Giving g;
  std::string id = add_gift(g, g.ann, "fund_tithe", 2500, "2025-03-02");
  std::string voided = add_gift(g, g.ann, "fund_tithe", 100, "2025-03-02");
  // Adds the VOID entry that makes up the third audit row counted at the end.
  void_gift(g, voided);
  // Adds the closing brace itself, so `rest` must not contain one. This is the opposite of
  // Giving::record, which expects the brace in its argument.
  auto args = [](const std::string& id, const char* rest) { return "{\"id\":" + q(id) + "," + rest + "}"; };
  struct Case {
    std::string args;
    const char* error;
  };
  const Case cases[] = {
      {args(id, R"("amountCents":0,"giftDate":"2025-03-02","fundId":"fund_tithe")"),
       "Amount must be positive."},
      // The amount is checked before the contribution is looked up.
      {args("nope", R"("amountCents":-1,"giftDate":"2025-03-02","fundId":"fund_tithe")"),
       "Amount must be positive."},
      {args("nope", R"("amountCents":5,"giftDate":"2025-03-02","fundId":"fund_tithe")"),
       "Contribution not found."},
      {args(voided, R"("amountCents":5,"giftDate":"2025-03-02","fundId":"fund_tithe")"),
       "Cannot edit a voided contribution."},
      {args(id, R"("amountCents":5,"giftDate":"2025-03-02","fundId":"no-fund")"),
       "FOREIGN KEY constraint failed"},
  };
  // Taken after the void, so it also fixes the voided gift's state. Both rows are compared as one
  // string once every refusal has run.
  std::string before = g.row(id) + g.row(voided);
  for (const Case& c : cases) EXPECT_EQ(g.err("correct_contribution", c.args), c.error) << c.args;
  EXPECT_EQ(g.row(id) + g.row(voided), before);
  EXPECT_EQ(g.count("contribution_audit"), 3);  // two CREATE, one VOID
}

TEST(Contributions, VoidNeedsAReasonOfThreeBytesAfterTrimming) {
  Giving g;
  struct Case {
    const char* reason;
    const char* stored;
  };  // stored == nullptr: refused
  // The length counts after trimming: "  ab \n" is six bytes as given but two once trimmed, so it
  // is refused. The case with U+3000 and U+00A0 is five bytes of Unicode white space, which would
  // pass a check that trimmed ASCII blanks alone.
  const Case cases[] = {
      {"ab", nullptr},
      {"  ab \n", nullptr},
      {"\u3000\u00a0", nullptr},
      {"", nullptr},
      {"  abc  ", "abc"},
      {"\u00e9x", "\u00e9x"},  // two characters, three bytes
      {"Duplicate entry", "Duplicate entry"},
  };
  for (const Case& c : cases) {
    // Every case gets a fresh gift, because a gift voided by an earlier case could not be voided
    // again.
    std::string id = add_gift(g, g.ann, "fund_tithe", 100, "2025-01-01");
    std::string args = "{\"id\":" + q(id) + ",\"reason\":" + q(c.reason) + "}";
    if (!c.stored) {
      EXPECT_EQ(g.err("void_contribution", args), "Provide a void reason.") << c.reason;
      EXPECT_EQ(g.row(id), g.ann + "|fund_tithe|-|100|2025-01-01|CASH|-|POSTED|-");
      EXPECT_EQ(g.audit(id), R"(CREATE admin {"amount_cents":100,"gift_date":"2025-01-01"})");
    } else {
      EXPECT_EQ(g.ok("void_contribution", args), "null") << c.reason;
      // The trimmed reason is what gets stored, both in the gift's row and in the audit detail.
      // The amount stays in place on a voided gift.
      EXPECT_EQ(g.row(id), g.ann + "|fund_tithe|-|100|2025-01-01|CASH|-|VOIDED|" + c.stored);
      EXPECT_EQ(g.audit(id), std::string(R"(CREATE admin {"amount_cents":100,"gift_date":"2025-01-01"}; )") +
                                 "VOID admin {\"reason\":\"" + c.stored + "\"}");
      // The void sets voided_at and updated_at to the same value. Comparing it with created_at by
      // >= allows for a void in the same tick as the recording.
      EXPECT_EQ(
          g.text("SELECT voided_at = updated_at AND voided_at >= created_at FROM contributions WHERE id = '" +
                 id + "'"),
          "1");
    }
  }
}

TEST(Contributions, VoidIsFinal) {
  Giving g;
  std::string id = add_gift(g, g.ann, "fund_tithe", 100, "2025-01-01");
  void_gift(g, id, "wrong member");
  // Kept so that the refused second void can be shown to have changed neither the time nor the
  // reason of the first.
  std::string voided_at = g.text("SELECT voided_at FROM contributions");
  EXPECT_EQ(g.err("void_contribution", "{\"id\":" + q(id) + ",\"reason\":\"again\"}"),
            "Contribution not found or already voided.");
  // An unknown id gets the same message as a gift already voided, so a caller cannot tell the two
  // apart from the reply.
  EXPECT_EQ(g.err("void_contribution", R"({"id":"no-such-gift","reason":"again"})"),
            "Contribution not found or already voided.");
  EXPECT_EQ(g.text("SELECT voided_at || void_reason FROM contributions"), voided_at + "wrong member");
  // One CREATE and one VOID: the two refused voids add no entry.
  EXPECT_EQ(g.count("contribution_audit"), 2);
  // Still listed, as VOIDED.
  EXPECT_EQ(field(elements(g.ok("list_contributions"))[0], "status"), "\"VOIDED\"");
}

TEST(Contributions, DetailJsonIsCompactEscapedAndKeepsUtf8) {
  Giving g;
  // Uses the largest 64-bit signed amount, which must come through without rounding, as it would
  // not if it passed through a double. The date is not checked for form, so it can carry quotes, a
  // backslash and a two-byte character into the detail.
  std::string id = add_gift(g, g.ann, "fund_tithe", 9223372036854775807, "2025-\"03\"\\02\u00e9");
  void_gift(g, id, " Spende f\u00fcr \"Bau\" \\ Zeile\nzwei\ttab\u0001\u007f/\u2028 ");
  std::string create_json =
      "{\"amount_cents\":9223372036854775807,\"gift_date\":\"2025-\\\"03\\\"\\\\02\u00e9\"}";
  // The leading blank and the trailing U+2028 and blank are gone, since trimming comes before the
  // detail is built. Quotes, backslash, newline, tab and U+0001 are escaped, while U+007F, the
  // slash and the umlaut stand as they are.
  std::string void_json =
      "{\"reason\":\"Spende f\u00fcr \\\"Bau\\\" \\\\ Zeile\\nzwei\\ttab\\u0001\u007f/\"}";
  EXPECT_EQ(g.audit(id), "CREATE admin " + create_json + "; VOID admin " + void_json);
  EXPECT_EQ(commands::correct_detail(5, "f\u00fc", "d"),
            "{\"amount_cents\":5,\"fund_id\":\"f\u00fc\",\"gift_date\":\"d\"}");
}

// A change and its audit entry are one transaction: when the audit insert
// fails after the change itself succeeded, neither remains.
TEST(Contributions, FailedAuditEntryRollsBackTheChange) {
  // The gift is recorded before the trigger exists, so there is a good row for the correction and
  // the void to fail on.
  Giving g;
  std::string id = add_gift(g, g.ann, "fund_tithe", 2500, "2025-03-02");
  std::string before = g.row(id);
  // RAISE(ABORT) undoes just the failing INSERT and leaves the transaction and its earlier
  // statements in place. The gift's own change would therefore survive unless the command rolled
  // back. Being temporary, the trigger belongs to this connection alone.
  ASSERT_TRUE(db::exec(g.s().db.value,
                       "CREATE TEMP TRIGGER refuse_audit BEFORE INSERT ON contribution_audit "
                       "BEGIN SELECT RAISE(ABORT, 'audit refused'); END;"));
  EXPECT_EQ(
      g.err(
          "record_contribution",
          g.record(R"("fundId":"fund_missions","amountCents":700,"giftDate":"2025-04-01","method":"CASH"})")),
      "audit refused");
  // The one gift is the one recorded before the trigger; the refused recording has left no row.
  EXPECT_EQ(g.count("contributions"), 1);
  EXPECT_EQ(
      g.err("correct_contribution",
            "{\"id\":" + q(id) + R"(,"amountCents":1,"giftDate":"2020-01-01","fundId":"fund_missions"})"),
      "audit refused");
  EXPECT_EQ(g.err("void_contribution", "{\"id\":" + q(id) + ",\"reason\":\"mistake\"}"), "audit refused");
  EXPECT_EQ(g.row(id), before);
  EXPECT_EQ(g.count("contribution_audit"), 1);
  // The connection is left outside any transaction and works on.
  EXPECT_EQ(db::autocommit(g.s().db.value), true);
  ASSERT_TRUE(db::exec(g.s().db.value, "DROP TRIGGER refuse_audit"));
  // The same void that was refused now succeeds on the same connection, bringing the audit to one
  // CREATE and one VOID.
  void_gift(g, id, "mistake");
  EXPECT_EQ(g.count("contribution_audit"), 2);
}

// A failed read of the gift is reported as what it is, not as a missing gift.
TEST(Contributions, CorrectReportsAFailedReadAsItsError) {
  Giving g;
  std::string id = add_gift(g, g.ann, "fund_tithe", 2500, "2025-03-02");
  std::string before = g.row(id);
  // A temporary table of the same name hides the ledger's from the lookup.
  ASSERT_TRUE(db::exec(g.s().db.value, "CREATE TEMP TABLE contributions(x)"));
  // SQLite looks up an unqualified table name in the temp schema first, so the lookup meets a
  // table with the single column x and fails to prepare. The message must be that error and not
  // "Contribution not found."
  EXPECT_EQ(g.err("correct_contribution",
                  "{\"id\":" + q(id) + R"(,"amountCents":1,"giftDate":"2020-01-01","fundId":"fund_tithe"})"),
            "no such column: status");
  ASSERT_TRUE(db::exec(g.s().db.value, "DROP TABLE temp.contributions"));
  EXPECT_EQ(g.row(id), before);
  EXPECT_EQ(db::autocommit(g.s().db.value), true);
}

TEST(Contributions, ActorIsWhatTheWriteCheckReturns) {
  Ledger g(false);
  // Right after church set-up the session is open with an empty actor.
  ASSERT_EQ(g.ok("setup_church", R"({"name":"Grace","adminPin":"135790"})"), "null");
  std::string ann = add_member(g, "Ann", "Lee");
  std::string id = add_gift(g, ann, "fund_tithe", 100, "2025-01-01");
  // Locking and unlocking replaces the session opened by the set-up with one opened by PIN, whose
  // actor is "admin".
  ASSERT_EQ(g.ok("lock_session"), "null");
  ASSERT_EQ(g.ok("unlock_session", R"({"adminPin":"135790"})"), "null");
  void_gift(g, id);
  // The brackets make an empty actor visible: without them the two entries would read just
  // "admin", the same as a single entry.
  EXPECT_EQ(g.text("SELECT group_concat('[' || actor || ']', '') FROM (SELECT actor FROM contribution_audit "
                   "ORDER BY rowid)"),
            "[][admin]");
}

TEST(Contributions, LockedSessionRefusesChangesBeforeValidation) {
  Giving g;
  std::string id = add_gift(g, g.ann, "fund_tithe", 100, "2025-01-01");
  // A default SessionState stands for a locked session. It is assigned directly, after the gift
  // has been recorded while the session was still open.
  g.s().session.value = SessionState{};
  const char* kUnlock = "Unlock with your admin PIN to make changes.";
  EXPECT_EQ(g.err("record_contribution",
                  g.record(R"("fundId":"fund_tithe","amountCents":0,"giftDate":"2025","method":"CASH"})")),
            kUnlock);
  EXPECT_EQ(g.err("correct_contribution", R"({"id":"nope","amountCents":0,"giftDate":"x","fundId":"y"})"),
            kUnlock);
  // Like the two calls before it, this one carries arguments that would be refused in an open
  // session, here an empty reason. Getting the unlock message shows that the lock is tested first.
  EXPECT_EQ(g.err("void_contribution", "{\"id\":" + q(id) + ",\"reason\":\"\"}"), kUnlock);
  EXPECT_EQ(g.count("contribution_audit"), 1);
  // Reading stays possible while locked: both lists still return their one row.
  EXPECT_EQ(elements(g.ok("list_contributions")).size(), 1u);
  EXPECT_EQ(elements(g.ok("list_contribution_audit")).size(), 1u);
}

TEST(Contributions, ListShowsJoinedNamesNewestFirst) {
  Giving g;
  std::string pledge = add_pledge(g, g.bob, "fund_missions", 1000, "2025-01-01");
  std::string older = add_gift(g, g.ann, "fund_tithe", 100, "2025-01-01");
  std::string first = add_gift(g, g.bob, "fund_missions", 200, "2025-02-01",
                               ",\"memo\":\"a \\\"memo\\\"\",\"pledgeId\":" + q(pledge));
  std::string second = add_gift(g, g.ann, "fund_offering", 300, "2025-02-01");
  // Voiding the oldest gift last sets the two orders apart: it stays at the end of the gift list,
  // which goes by gift date, but its VOID entry heads the audit list.
  void_gift(g, older);
  auto list = elements(g.ok("list_contributions"));
  ASSERT_EQ(list.size(), 3u);
  // Same gift date: the one recorded last comes first.
  EXPECT_EQ(
      list[0],
      "{\"id\":" + q(second) + ",\"member_id\":" + q(g.ann) +
          R"(,"member_name":"Ann Lee","fund_id":"fund_offering","fund_name":"Offerings","pledge_id":null,)"
          R"("amount_cents":300,"gift_date":"2025-02-01","method":"CASH","memo":null,"status":"POSTED"})");
  EXPECT_EQ(
      list[1],
      "{\"id\":" + q(first) + ",\"member_id\":" + q(g.bob) +
          R"(,"member_name":"Bob Ray","fund_id":"fund_missions","fund_name":"Missions","pledge_id":)" +
          q(pledge) +
          R"(,"amount_cents":200,"gift_date":"2025-02-01","method":"CASH","memo":"a \"memo\"","status":"POSTED"})");
  EXPECT_EQ(field(list[2], "id"), q(older));
  EXPECT_EQ(field(list[2], "status"), "\"VOIDED\"");

  auto audit = elements(g.ok("list_contribution_audit"));
  // Three CREATE entries and one VOID.
  ASSERT_EQ(audit.size(), 4u);
  std::string newest_id = g.text("SELECT id FROM contribution_audit WHERE action = 'VOID'");
  std::string newest_at = g.text("SELECT created_at FROM contribution_audit WHERE action = 'VOID'");
  // Compares the whole object, which shows that the list leaves out detail_json.
  EXPECT_EQ(audit[0], "{\"id\":" + q(newest_id) + ",\"contribution_id\":" + q(older) +
                          ",\"action\":\"VOID\",\"actor\":\"admin\",\"created_at\":" + q(newest_at) + "}");
  EXPECT_EQ(field(audit[3], "contribution_id"), q(older));
  EXPECT_EQ(field(audit[3], "action"), "\"CREATE\"");
}

TEST(Contributions, ListLimits) {
  Giving g;
  // 210 gifts and 210 audit entries, written directly for speed.
  ASSERT_TRUE(db::exec(
      g.s().db.value,
      ("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 210) "
       "INSERT INTO contributions (id, member_id, fund_id, amount_cents, gift_date, method, status, "
       "created_at, updated_at) SELECT 'c' || i, '" +
       g.ann +
       "', 'fund_tithe', i, "
       "printf('2025-01-%02d', i % 28 + 1), 'CASH', 'POSTED', printf('t%04d', i), 't' FROM n;"
       "INSERT INTO contribution_audit (id, contribution_id, action, actor, detail_json, created_at) "
       "SELECT 'a' || id, id, 'CREATE', '', '{}', created_at FROM contributions;")
          .c_str()));
  struct Case {
    const char* args;
    size_t contributions;
    size_t audit;
  };
  // The 210 rows exceed both defaults, 200 gifts and 50 audit entries, which apply when the limit
  // is absent or null. Zero is a real limit and gives nothing. A negative limit returns
  // everything, as LIMIT does in SQLite.
  const Case cases[] = {
      {"{}", 200, 50},          {R"({"limit":null})", 200, 50}, {R"({"limit":0})", 0, 0},
      {R"({"limit":7})", 7, 7}, {R"({"limit":-1})", 210, 210},  {R"({"limit":1000})", 210, 210},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(elements(g.ok("list_contributions", c.args)).size(), c.contributions) << c.args;
    EXPECT_EQ(elements(g.ok("list_contribution_audit", c.args)).size(), c.audit) << c.args;
  }
  EXPECT_EQ(g.ok("list_contributions", R"({"limit":0})"), "[]");
  EXPECT_EQ(
      g.err("list_contributions", R"({"limit":"5"})"),
      "invalid args `limit` for command `list_contributions`: invalid type: a string, expected i64 or null");
  // Newest gift date first, then newest created_at: day 28 holds i = 27, 55, ..., 195.
  auto top = elements(g.ok("list_contributions", R"({"limit":2})"));
  // Day 28 needs i % 28 = 27, and the largest such i up to 210 is 27 + 6 * 28 = 195, followed by
  // 167. created_at is padded to four digits so that its text order matches the order of i.
  EXPECT_EQ(field(top[0], "id"), "\"c195\"");
  EXPECT_EQ(field(top[1], "id"), "\"c167\"");
  auto newest = elements(g.ok("list_contribution_audit", R"({"limit":1})"));
  // Audit entries are ordered by created_at alone of the dates, so the last row written, i = 210,
  // comes first. Its id is 'a' put before the gift's id 'c210'.
  EXPECT_EQ(field(newest[0], "id"), "\"ac210\"");
}
