/*
 * Drives the member search and the member pledge list through the command layer, on small ledgers
 * built afresh for each test. The search tests cover matching, order and limits, compare the
 * in-memory answers with an equivalent SQL query, and pin down which commands make the cache read
 * the members again. The pledge tests cover which pledges are offered to a member, in what order,
 * and how end dates count. Replies are often compared as whole JSON text, so a renamed or
 * reordered field fails here too.
 */
#include "commands/search.h"

#include <gtest/gtest.h>

#include <set>

#include "app/auto_backups.h"
#include "app/bridge.h"
#include "commands/ledger_test_util.h"
#include "db/fold.h"

using namespace ledgertest;

namespace {

// `extra` is raw JSON put before the closing brace, so it must be empty or begin with a comma.
// Returns the new member's id, unquoted.
std::string member(Ledger& l, const std::string& first, const std::string& last, const std::string& extra) {
  return unquote(field(
      l.ok("create_member", "{\"firstName\":" + q(first) + ",\"lastName\":" + q(last) + extra + "}"), "id"));
}

// "Last, First" of each result, in reply order.
std::string names(const std::string& reply) {
  std::string out;
  for (const std::string& e : elements(reply)) {
    if (!out.empty()) out += "; ";
    out += unquote(field(e, "last_name")) + ", " + unquote(field(e, "first_name"));
  }
  return out;
}

// Five members in two households, with two called Ann Lee who differ in household and contact
// details. Members are initialised in the order written, so the households must stay above the
// people who use their ids. The unnamed namespace keeps this type apart from the other Parish in
// pledge_page_test.cpp.
struct Parish : Ledger {
  std::string lee_hh = add_household(*this, "Lee family");
  std::string ray_hh = add_household(*this, "Ray household");
  std::string zoe = member(*this, "Zoë", "Núñez", ",\"email\":\"zoe@example.org\"");
  std::string jose = member(*this, "José", "Álvarez", ",\"phone\":\"(555) 010-2030\"");
  std::string ann1 =
      member(*this, "Ann", "Lee", ",\"householdId\":" + q(lee_hh) + ",\"email\":\"ann@lee.org\"");
  std::string ann2 = member(*this, "Ann", "Lee", ",\"householdId\":" + q(ray_hh) + ",\"phone\":\"555 777\"");
  std::string bob = member(*this, "Bob", "Annandale", "");

  // As in member(), `extra` is raw JSON starting with a comma, such as a limit.
  std::string search(const std::string& query, const std::string& extra = "") {
    return ok("search_members", "{\"query\":" + q(query) + extra + "}");
  }
};

TEST(SearchMembers, MatchesPartsOfNamesEmailsAndPhonesIgnoringCaseAndAccents) {
  Parish p;
  struct Case {
    const char* query;
    const char* found;
  };
  // Phone queries are reduced to digits before matching: "010-20" becomes 01020, which lies inside
  // 5550102030, and "(555)" becomes 555, which begins both stored numbers. Expected results are in
  // search order, so Annandale stands before Lee.
  const Case cases[] = {
      {"zoe", "Núñez, Zoë"},
      {"ZOË", "Núñez, Zoë"},
      {"nunez", "Núñez, Zoë"},
      {"jose", "Álvarez, José"},
      {"alv", "Álvarez, José"},
      {"Zoe\xcc\x88", "Núñez, Zoë"},  // typed with a combining mark
      {"ann", "Annandale, Bob; Lee, Ann; Lee, Ann"},
      {"ann lee", "Lee, Ann; Lee, Ann"},
      {"@example.org", "Núñez, Zoë"},
      {"LEE.ORG", "Lee, Ann"},
      {"5550102030", "Álvarez, José"},
      {"010-20", "Álvarez, José"},
      {"(555)", "Álvarez, José; Lee, Ann"},
      {" 777 ", "Lee, Ann"},
      {"nobody", ""},
      {"a5", ""},  // not a phone number: letters and digits are not matched against phone digits
  };
  for (const Case& c : cases) EXPECT_EQ(names(p.search(c.query)), c.found) << c.query;
}

TEST(SearchMembers, ResultsTellNamesakesApartAndListActiveMembersFirst) {
  Parish p;
  std::string reply = p.search("lee");
  auto rows = elements(reply);
  // An ASSERT, since the rows are indexed below.
  ASSERT_EQ(rows.size(), 2u) << reply;
  // Same names; the household, e-mail and phone differ, in id order.
  std::string first = p.ann1 < p.ann2 ? p.ann1 : p.ann2;
  // The two rows tie on every name, so the id alone orders them. The expected first is worked out
  // from the ids rather than from the order of creation.
  EXPECT_EQ(unquote(field(rows[0], "id")), first);
  for (const std::string& r : rows) {
    std::string id = unquote(field(r, "id"));
    // The whole object is compared, so an absent e-mail or phone must be written as null and not
    // left out.
    if (id == p.ann1)
      EXPECT_EQ(r, "{\"id\":" + q(p.ann1) +
                       ",\"first_name\":\"Ann\",\"last_name\":\"Lee\",\"household_id\":" + q(p.lee_hh) +
                       ",\"household_name\":\"Lee family\",\"email\":\"ann@lee.org\",\"phone\":null,"
                       "\"active\":true}");
    else
      EXPECT_EQ(r, "{\"id\":" + q(p.ann2) +
                       ",\"first_name\":\"Ann\",\"last_name\":\"Lee\",\"household_id\":" + q(p.ray_hh) +
                       ",\"household_name\":\"Ray household\",\"email\":null,\"phone\":\"555 777\","
                       "\"active\":true}");
  }
  // An inactive member comes after every active one, whatever the name.
  p.ok("update_member",
       "{\"id\":" + q(p.bob) + R"(,"firstName":"Bob","lastName":"Annandale","active":false})");
  // While active, Bob Annandale came before both Lees in this search; inactive, he drops below
  // them.
  EXPECT_EQ(names(p.search("ann")), "Lee, Ann; Lee, Ann; Annandale, Bob");
  // Inactive members are still found, and the reply says that they are inactive.
  EXPECT_EQ(field(elements(p.search("annandale"))[0], "active"), "false");
}

TEST(SearchMembers, LimitsResults) {
  Parish p;
  // Parish has five members, well under the default limit of 20.
  EXPECT_EQ(elements(p.search("", "")).size(), 5u);  // an empty query lists everyone up to the limit
  // Álvarez sorts as "alvarez", ahead of "annandale"; by raw bytes the accented letter would come
  // last.
  EXPECT_EQ(names(p.search("", ",\"limit\":2")), "Álvarez, José; Annandale, Bob");
  // 25 is above the default limit and below the maximum, so the next two checks tell the two
  // apart.
  for (int i = 0; i < 25; ++i) add_member(p, "Sam", "Smith" + std::to_string(100 + i));
  EXPECT_EQ(elements(p.search("smith")).size(), 20u);  // the default
  EXPECT_EQ(elements(p.search("smith", ",\"limit\":200")).size(), 25u);
  // The values just outside the range of 1 to 200, and a negative one.
  for (const char* bad : {",\"limit\":0", ",\"limit\":-1", ",\"limit\":201"})
    EXPECT_EQ(p.err("search_members", std::string("{\"query\":\"a\"") + bad + "}"),
              "The number of results must be between 1 and 200.")
        << bad;
}

// The finder's search reads the members held in memory. It must answer
// exactly what a query of the ledger itself answers, for any query and limit.
TEST(SearchMembers, AnswersExactlyWhatTheLedgerQueryAnswers) {
  Parish p;
  // An inactive member makes the active-first part of the order count in the comparison.
  p.ok("update_member",
       "{\"id\":" + q(p.bob) + R"(,"firstName":"Bob","lastName":"Annandale","active":false})");
  // Builds namesakes on purpose. Last names repeat every seven, so i = 0, 7, 14, 21 and 28 are all
  // Smith0, with "ann" and "Ånn" alternating; these fold alike, so the raw name and then the id
  // must settle the order. Every third member has no e-mail.
  for (int i = 0; i < 30; ++i)
    member(p, i % 2 ? "Ånn" : "ann", "Smith" + std::to_string(i % 7), i % 3 ? ",\"email\":\"s@x.org\"" : "");
  // The same conditions and order written in SQL, folding each row at query time. A member without
  // an e-mail or phone gives NULL there, which does not count as a match. The ids are part of the
  // text so that swapped namesakes show up. A change to the matching or order in search.cpp needs
  // the same change here.
  const std::string reference =
      "SELECT group_concat(m.last_name || ', ' || m.first_name || ' ' || m.id, '; ') FROM (SELECT m.* "
      "FROM members m WHERE instr(sf_fold(m.first_name), ?1) > 0 OR instr(sf_fold(m.last_name), ?1) > 0 "
      "OR instr(sf_fold(m.first_name || ' ' || m.last_name), ?1) > 0 OR instr(sf_fold(m.email), ?1) > 0 "
      "OR (?2 <> '' AND instr(sf_digits(m.phone), ?2) > 0) "
      "ORDER BY m.active DESC, sf_fold(m.last_name), sf_fold(m.first_name), m.last_name, m.first_name, m.id "
      "LIMIT ?3) m";
  // "nn s" matches only across the blank between first and last name, "(555) 010" goes through the
  // digits, and the empty query matches everyone.
  for (const char* query :
       {"", "a", "ANN", "ann smith3", "smith", "x.org", "555", "(555) 010", "lee", "z", "nn s"})
    for (int64_t limit : {1, 3, 20, 200}) {
      // search_members also trims the query; none of these begins or ends with a blank, so folding
      // alone gives the same text.
      std::string folded = db::fold_text(query);
      std::string digits = commands::looks_like_phone(folded) ? db::digits_of(folded) : "";
      auto st = db::prepare(p.s().db.value, reference);
      ASSERT_TRUE(st) << st.error();
      st->bind(1, folded);
      st->bind(2, digits);
      st->bind(3, limit);
      ASSERT_TRUE(st->step());
      // group_concat gives NULL when no member matches, which corresponds to an empty reply.
      std::string expected = st->is_null(0) ? "" : st->text(0);
      std::string got;
      for (const std::string& e : elements(p.ok(
               "search_members", "{\"query\":" + q(query) + ",\"limit\":" + std::to_string(limit) + "}"))) {
        if (!got.empty()) got += "; ";
        got += unquote(field(e, "last_name")) + ", " + unquote(field(e, "first_name")) + " " +
               unquote(field(e, "id"));
      }
      EXPECT_EQ(got, expected) << query << " " << limit;
    }
}

// A change by any command, or by another program on the same file, is seen
// by the next search.
TEST(SearchMembers, SeesEveryChangeToTheMembers) {
  Parish p;
  // This search loads the cache before Zed exists, so the next one succeeds only if create_member
  // caused a new read.
  EXPECT_EQ(names(p.search("zed")), "");
  std::string zed = member(p, "Zed", "Quill", "");
  EXPECT_EQ(names(p.search("zed")), "Quill, Zed");
  p.ok("update_member", "{\"id\":" + q(zed) + R"(,"firstName":"Zack","lastName":"Quill","active":true})");
  // The old name must stop matching too; an entry added without replacing the old one would fail
  // here.
  EXPECT_EQ(names(p.search("zed")), "");
  EXPECT_EQ(names(p.search("zack")), "Quill, Zack");
  // The household's name is held in each cached entry, so renaming a household has to refresh the
  // members as well.
  p.ok("rename_household", "{\"id\":" + q(p.lee_hh) + R"(,"name":"Lee-Ray family"})");
  EXPECT_EQ(unquote(field(elements(p.search("ann@lee"))[0], "household_name")), "Lee-Ray family");
  // Another connection, as another program would write.
  auto other = db::open((p.dir.path / "church.sqlite").string());
  ASSERT_TRUE(other) << other.error();
  // Written past the command layer, so the generation counter does not move; SQLite's data_version
  // is the only sign of the change.
  ASSERT_TRUE(db::exec(*other, "UPDATE members SET first_name = 'Zoltan' WHERE first_name = 'Zack'"));
  EXPECT_EQ(names(p.search("zack")), "");
  EXPECT_EQ(names(p.search("zoltan")), "Quill, Zoltan");
}

// The members the finder holds are read again only after a command that may
// change members or households: a gift saved, corrected or voided, a batch
// posted or drafted, a pledge or a fund changed, the statement settings, the
// progress of long work or the session locked leaves them as they are (the
// treasurer's next search does not read and fold them all). Every command
// the table marks as keeping them is run here.
TEST(SearchMembers, ReadsTheMembersAgainOnlyAfterACommandThatMayChangeThem) {
  Parish p;
  // The counter moves when members_changed is called, so comparing it before and after a command
  // shows whether a reread was requested, without timing anything.
  auto generation = [&] { return p.s().member_search.generation.load(); };
  EXPECT_EQ(names(p.search("ann")), "Annandale, Bob; Lee, Ann; Lee, Ann");

  // Names of the commands called through `run`, compared at the end with the command table.
  // Commands expected to refresh the members are called with p.ok instead, so that they stay out
  // of this set.
  std::set<std::string> ran;
  auto run = [&](const char* cmd, const std::string& args) {
    ran.insert(cmd);
    return p.ok(cmd, args);
  };
  p.ok("setup_church", R"({"name":"Grace Chapel","adminPin":"246810"})");
  // Taken after the church is set up, so whatever that command does to the counter is not held
  // against the commands below.
  uint64_t before = generation();
  // The id is kept because the correction and the voiding below act on this same gift.
  std::string gift = unquote(run("record_contribution", "{\"memberId\":" + q(p.bob) +
                                                            R"(,"fundId":"fund_tithe","amountCents":1500,)"
                                                            R"("giftDate":"2025-03-02","method":"CASH"})"));
  run("correct_contribution",
      "{\"id\":" + q(gift) +
          R"(,"amountCents":1700,"giftDate":"2025-03-02","fundId":"fund_tithe","memo":null})");
  run("void_contribution", "{\"id\":" + q(gift) + R"(,"reason":"Bounced cheque"})");
  // The draft travels as a JSON string, not as a nested object, hence the quoting.
  std::string draft = q(R"({"depositDate":"2025-06-01","rows":[]})");
  run("save_batch_draft", "{\"id\":\"b-1\",\"draft\":" + draft + "}");
  run("discard_batch_draft", R"({"id":"b-1"})");
  std::string batch = "[{\"memberId\":" + q(p.zoe) +
                      R"(,"fundId":"fund_tithe","amountCents":500,"giftDate":"2025-06-01","method":"CASH"}])";
  run("post_contribution_batch", "{\"batchId\":\"b-2\",\"gifts\":" + batch + "}");
  std::string pledge = unquote(run("create_pledge", "{\"memberId\":" + q(p.jose) +
                                                        R"(,"fundId":"fund_tithe","label":"Tithe",)"
                                                        R"("targetCents":10000,"startDate":"2025-01-01"})"));
  run("update_pledge", "{\"id\":" + q(pledge) +
                           R"(,"fundId":"fund_tithe","label":"Tithe 2025","targetCents":12000,)"
                           R"("startDate":"2025-01-01"})");
  run("delete_pledge", "{\"id\":" + q(pledge) + "}");
  std::string fund = unquote(field(run("create_fund", R"({"name":"Roof"})"), "id"));
  run("rename_fund", "{\"id\":" + q(fund) + R"(,"name":"Roof and gutters"})");
  // Sends the ids of all funds in reverse order, read from the table so that the list includes the
  // fund just created.
  run("set_fund_order",
      "{\"ids\":" +
          p.text("SELECT json_group_array(id) FROM (SELECT id FROM funds ORDER BY sort_order DESC)") + "}");
  run("delete_fund", "{\"id\":" + q(fund) + "}");
  run("set_statement_settings",
      R"({"address":"1 Church Street","acknowledgment":"Thank you.","closing":"Yours"})");
  run("work_progress", "{}");
  run("cancel_work", "{}");
  // The administration: the session, the settings, the name, the PIN and its code.
  run("note_activity", "{}");
  run("set_security_settings", R"({"idleLockMinutes":15,"privateWhileLocked":false})");
  run("rename_church", R"({"name":"St. Ann"})");
  // The PIN steps depend on each other: 246810 set above becomes 135790, that PIN obtains the
  // recovery code, and the code sets 246810 again.
  run("change_pin", R"({"currentPin":"246810","newPin":"135790"})");
  std::string code = unquote(field(run("new_recovery_code", R"({"adminPin":"135790"})"), "recovery_code"));
  run("reset_pin_with_recovery_code", "{\"recoveryCode\":" + q(code) + R"(,"newPin":"246810"})");
  // The automatic backups' commands, and a backup made meanwhile.
  p.s().auto_backups->keyring = {};
  // The keyring's functions are emptied and `clear` gets a stub that reports success, so clearing
  // a remembered password touches no real key store.
  p.s().auto_backups->keyring.clear = [](const std::string&) -> std::expected<void, std::string> {
    return {};
  };
  std::filesystem::create_directory(p.dir.path / "stick");
  std::string folder = (p.dir.path / "stick").string();
  run("auto_backup_status", "{}");
  run("set_up_auto_backup",
      "{\"folder\":" + q(folder) + R"(,"password":"sealed with care","remember":false})");
  run("enter_auto_backup_password", R"({"password":"sealed with care","remember":false})");
  run("set_auto_backup_options", R"({"keep":3,"warnDays":7})");
  run("run_auto_backup_now", "{}");
  // Waits for the backup to end, so that its work too falls before the generation check.
  auto_backup::wait_idle(p.s());
  run("cancel_auto_backup", "{}");
  run("turn_off_auto_backup", "{}");
  // One check covers everything run since `before`. If it fails, it does not say which command
  // moved the counter; repeat it between the calls to find out.
  EXPECT_EQ(generation(), before);
  EXPECT_EQ(names(p.search("ann")), "Annandale, Bob; Lee, Ann; Lee, Ann");

  // Each command that may change them makes the next search read them again.
  struct Case {
    const char* cmd;
    std::string args;
  };
  // Run in this order on the same ledger, and the search below depends on the combined result:
  // Annika is added, Bob becomes active as Annan, and the second Ann Lee is merged into the first.
  const Case changing[] = {
      {"create_household", R"({"name":"Quill house"})"},
      {"rename_household", "{\"id\":" + q(p.ray_hh) + R"(,"name":"Ray-Lee household"})"},
      {"create_member", R"({"firstName":"Annika","lastName":"Quill"})"},
      {"update_member", "{\"id\":" + q(p.bob) + R"(,"firstName":"Bob","lastName":"Annan","active":true})"},
      {"merge_members", "{\"keepId\":" + q(p.ann1) + ",\"duplicateId\":" + q(p.ann2) + "}"},
  };
  for (const Case& c : changing) {
    // Read anew for each command, so each must move the counter by itself and a failure names the
    // one that did not.
    uint64_t was = generation();
    p.ok(c.cmd, c.args);
    EXPECT_GT(generation(), was) << c.cmd;
  }
  // One Ann Lee is left after the merge, and Annika Quill matches by her first name.
  EXPECT_EQ(names(p.search("ann")), "Annan, Bob; Lee, Ann; Quill, Annika");

  // Taken again, since the commands above moved the counter. The session is locked last so that
  // everything before it runs unlocked.
  before = generation();
  run("lock_session", "{}");
  EXPECT_EQ(generation(), before);

  std::set<std::string> marked;
  for (const bridge::Command& c : bridge::command_table())
    if (c.keeps_members) marked.insert(c.name);
  // Checks both directions: a command marked keeps_members but not run above fails, and so does
  // one run above without the mark. Marking a new command therefore means adding a `run` for it.
  EXPECT_EQ(ran, marked);
}

TEST(MemberPledges, OwnOpenPledgesFirstThenTheHouseholdsWithTheOwnerNamed) {
  Parish p;
  std::string spouse = member(p, "Cy", "Lee", ",\"householdId\":" + q(p.lee_hh));
  // Covers the ways a pledge is kept or dropped: an own open one, an own one paid in full (1000 of
  // 1000), one of the spouse with 1800 of 3000 left, and one of the namesake in another household,
  // which must not appear.
  std::string own = add_pledge(p, p.ann1, "fund_tithe", 5000, "2025-01-01", "Tithe 2025");
  std::string paid = add_pledge(p, p.ann1, "fund_missions", 1000, "2025-01-01", "Done");
  std::string theirs = add_pledge(p, spouse, "fund_missions", 3000, "2025-02-01", "Missions");
  std::string other = add_pledge(p, p.ann2, "fund_tithe", 3000, "2025-02-01", "Namesake's");
  add_gift(p, p.ann1, "fund_missions", 1000, "2025-03-01", ",\"pledgeId\":" + q(paid));
  add_gift(p, spouse, "fund_missions", 1200, "2025-03-01", ",\"pledgeId\":" + q(theirs));
  // The voided 900 must not count, so this pledge is expected with 0 paid and 5000 outstanding.
  std::string voided = add_gift(p, p.ann1, "fund_tithe", 900, "2025-03-01", ",\"pledgeId\":" + q(own));
  void_gift(p, voided);

  EXPECT_EQ(p.ok("list_member_pledges", "{\"memberId\":" + q(p.ann1) + "}"),
            "[{\"pledge_id\":" + q(own) + ",\"member_id\":" + q(p.ann1) +
                ",\"member_name\":\"Ann Lee\",\"fund_id\":\"fund_tithe\",\"label\":\"Tithe 2025\","
                "\"target_cents\":5000,\"paid_cents\":0,\"outstanding_cents\":5000,\"own\":true},"
                "{\"pledge_id\":" +
                q(theirs) + ",\"member_id\":" + q(spouse) +
                ",\"member_name\":\"Cy Lee\",\"fund_id\":\"fund_missions\",\"label\":\"Missions\","
                "\"target_cents\":3000,\"paid_cents\":1200,\"outstanding_cents\":1800,\"own\":false}]");
  // Without a household only the member's own pledges count.
  EXPECT_EQ(elements(p.ok("list_member_pledges", "{\"memberId\":" + q(p.bob) + "}")).size(), 0u);
  // The same two pledges seen from the other side: the spouse's own now comes first, and Ann's
  // follows as the household's.
  auto spouse_view = elements(p.ok("list_member_pledges", "{\"memberId\":" + q(spouse) + "}"));
  ASSERT_EQ(spouse_view.size(), 2u);
  EXPECT_EQ(unquote(field(spouse_view[0], "pledge_id")), theirs);
  EXPECT_EQ(unquote(field(spouse_view[1], "pledge_id")), own);
  (void)other;
  EXPECT_EQ(p.err("list_member_pledges", R"({"memberId":"nobody"})"), "Member not found.");
}

// A pledge whose end date has passed is no longer offered for a gift; one
// that ends today still is.
TEST(MemberPledges, EndedPledgesAreNotOffered) {
  using namespace std::chrono;
  Parish p;
  // Fixes the ledger's clock at 23:00 on 2025-06-30, so the result does not depend on the day the
  // tests run.
  p.s().clock = [] { return Instant(sys_days{2025y / 6 / 30} + 23h); };
  std::string ended = add_pledge(p, p.ann1, "fund_tithe", 5000, "2024-01-01", "Last year");
  std::string today = add_pledge(p, p.ann1, "fund_tithe", 5000, "2025-01-01", "Ends today");
  std::string open = add_pledge(p, p.ann1, "fund_tithe", 5000, "2025-01-01", "Open");
  // update_pledge takes the pledge's full set of values, so the label becomes "L" here; the checks
  // below go by id instead.
  auto close = [&](const std::string& id, const std::string& start, const std::string& end) {
    p.ok("update_pledge", "{\"id\":" + q(id) +
                              R"(,"fundId":"fund_tithe","label":"L","targetCents":5000,"startDate":)" +
                              q(start) + ",\"endDate\":" + q(end) + "}");
  };
  // 2024-12-31 is before the fixed day and drops the pledge, while 2025-06-30 equals it and keeps
  // the next one. The third has no end date.
  close(ended, "2024-01-01", "2024-12-31");
  close(today, "2025-01-01", "2025-06-30");
  // A set, because the two remaining pledges share owner and start date, so their order hangs on
  // their ids and is not what this test is about.
  std::set<std::string> offered;
  for (const std::string& row : elements(p.ok("list_member_pledges", "{\"memberId\":" + q(p.ann1) + "}")))
    offered.insert(unquote(field(row, "pledge_id")));
  EXPECT_EQ(offered, (std::set<std::string>{today, open}));
}

}  // namespace
