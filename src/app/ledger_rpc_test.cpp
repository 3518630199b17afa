// A treasurer's journey through the built `shepherdfolio rpc` binary: set-up,
// a household and a member, a pledge, gifts, a correction and a void, then the
// lists and the three reports. Each run starts locked, as the program does.
#include <gtest/gtest.h>

#include "commands/ledger_test_util.h"

using namespace ledgertest;

namespace {

// One Rpc is one ledger: each run starts a new process on the same database file, so what one run
// stores is what the next one reads.
struct Rpc {
  testutil::TempDir dir;
  // Built from dir, so it must stay declared after it: members are initialised in declaration
  // order.
  std::string db = (dir.path / "church.sqlite").string();
  // Counts on across runs, so no two requests sent through one Rpc share an id.
  int next = 1;

  // Runs the requests (cmd, args) after an unlock; returns each reply line
  // without its envelope: "result:<json>" or "error:<json string>".
  std::vector<std::string> run(const std::vector<std::pair<std::string, std::string>>& calls,
                               bool unlock = true) {
    std::string input;
    std::vector<std::pair<std::string, std::string>> all;
    // The unlock travels in the same input as the calls, because it lasts only for that process.
    // The PIN has to match the one the tests give to setup_church.
    if (unlock) all.push_back({"unlock_session", R"({"adminPin":"246810"})"});
    all.insert(all.end(), calls.begin(), calls.end());
    // The command name is quoted here but args is pasted in as it stands, so callers must pass
    // complete JSON, with "{}" for no arguments.
    for (auto& [cmd, args] : all)
      input += "{\"id\":" + std::to_string(next++) + ",\"cmd\":" + q(cmd) + ",\"args\":" + args + "}\n";
    // The program must answer every request, the unlock included: two calls after an unlock need
    // three reply lines. A refused command still leaves the exit status at 0.
    auto r = testutil::run_rpc({"--db", db}, input);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.lines.size(), all.size()) << r.err;
    std::vector<std::string> out;
    for (const std::string& line : r.lines) {
      auto doc = json::parse(line);
      // A line that does not parse is dropped after the failure is noted, which leaves the result
      // short. Callers therefore assert the size before they index into it.
      if (!doc) {
        ADD_FAILURE() << line;
        continue;
      }
      auto members = json::members(json::root(*doc));
      EXPECT_EQ(members.size(), 2u) << line;
      if (members.size() != 2) continue;
      // The second member is taken by position, and its key, result or error, becomes the prefix
      // that the tests compare.
      out.push_back(members[1].key.string() + ":" + std::string(members[1].value.raw()));
    }
    // Dropping the unlock's own reply keeps positions aligned, so that out[0] answers calls[0].
    if (unlock && !out.empty()) {
      EXPECT_EQ(out.front(), "result:null");
      out.erase(out.begin());
    }
    return out;
  }
};

// Takes the text out of a reply that is a bare JSON string, such as a new id. Seven is the length
// of "result:", so the opening quote stays for unquote to handle. The check is an EXPECT because a
// gtest ASSERT cannot be used in a function that returns a value.
std::string result_text(const std::string& reply) {
  EXPECT_TRUE(reply.starts_with("result:\"")) << reply;
  return unquote(reply.substr(7));
}

}  // namespace

TEST(LedgerRpc, SetUpGiveCorrectVoidAndReport) {
  Rpc rpc;
  // Sent without an unlock, since the PIN it would need is only being set by this request.
  auto setup = rpc.run({{"setup_church", R"({"name":"Grace Chapel","adminPin":"246810"})"}}, false);
  ASSERT_EQ(setup.size(), 1u);
  ASSERT_EQ(setup[0], "result:null");

  // A fresh run is locked: changes are refused, reads work.
  auto locked = rpc.run({{"create_household", R"({"name":"Lee family"})"}, {"list_members", "{}"}}, false);
  ASSERT_EQ(locked.size(), 2u);
  // The refusal does not end the run: the read that follows in the same process is still answered,
  // and shows that no member exists yet.
  EXPECT_EQ(locked[0], "error:\"Unlock with your admin PIN to make changes.\"");
  EXPECT_EQ(locked[1], "result:[]");

  auto r1 = rpc.run({{"create_household", R"({"name":" Lee family "})"}, {"list_funds", "{}"}});
  ASSERT_EQ(r1.size(), 2u);
  // Ids are made by the program, so they are read from the reply and put into the expected texts.
  std::string hh = unquote(field(r1[0].substr(7), "id"));
  // The name was sent with a space on each side and comes back trimmed. Comparing the whole text
  // also fixes the order of the keys.
  EXPECT_EQ(r1[0], "result:{\"id\":" + q(hh) + ",\"name\":\"Lee family\"}");
  // The test has created no fund: these three, in this order, are present once the church is set
  // up.
  EXPECT_EQ(r1[1], R"(result:[{"id":"fund_tithe","name":"Tithes"},{"id":"fund_offering","name":"Offerings"},)"
                   R"({"id":"fund_missions","name":"Missions"}])");

  auto r2 =
      rpc.run({{"create_member", "{\"firstName\":\"Ann\",\"lastName\":\"Lee\",\"householdId\":" + q(hh) +
                                     ",\"email\":\"ann@example.org\"}"},
               {"create_member", R"({"firstName":"Ann","lastName":"Lee","householdId":"missing"})"}});
  ASSERT_EQ(r2.size(), 2u);
  std::string ann = unquote(field(r2[0].substr(7), "id"));
  // The phone was not sent and is written as null rather than left out.
  EXPECT_EQ(r2[0], "result:{\"id\":" + q(ann) + ",\"household_id\":" + q(hh) +
                       R"(,"first_name":"Ann","last_name":"Lee","email":"ann@example.org","phone":null,)"
                       R"("active":true,"giving_total_cents":0})");
  // The unknown household is caught by the database itself, and its message reaches the caller
  // unchanged. This depends on foreign key enforcement, which SQLite leaves off by default.
  EXPECT_EQ(r2[1], "error:\"FOREIGN KEY constraint failed\"");

  auto r3 = rpc.run({
      {"create_pledge",
       "{\"memberId\":" + q(ann) +
           R"(,"fundId":"fund_missions","label":"Missions 2025","targetCents":50000,"startDate":"2025-01-01"})"},
  });
  ASSERT_EQ(r3.size(), 1u);
  std::string pledge = result_text(r3[0]);
  auto r4 = rpc.run({
      {"record_contribution",
       "{\"memberId\":" + q(ann) +
           R"(,"fundId":"fund_tithe","amountCents":2500,"giftDate":"2025-03-02","method":"CASH"})"},
      {"record_contribution",
       "{\"memberId\":" + q(ann) +
           R"(,"fundId":"fund_missions","amountCents":10000,"giftDate":"2025-04-06","method":"CHEQUE","memo":"Easter","pledgeId":)" +
           q(pledge) + "}"},
      {"record_contribution",
       "{\"memberId\":" + q(ann) +
           R"(,"fundId":"fund_missions","amountCents":"500","giftDate":"2025-04-06","method":"CASH"})"},
  });
  ASSERT_EQ(r4.size(), 3u);
  std::string tithe = result_text(r4[0]);
  std::string easter = result_text(r4[1]);
  // An amount sent as a string is refused, not converted. The message names the key as the caller
  // spells it.
  EXPECT_EQ(r4[2],
            "error:\"invalid args `amountCents` for command `record_contribution`: invalid type: a string, "
            "expected i64\"");

  auto r5 = rpc.run({
      {"correct_contribution",
       "{\"id\":" + q(tithe) + R"(,"amountCents":3000,"giftDate":"2025-03-09","fundId":"fund_offering"})"},
      {"void_contribution", "{\"id\":" + q(easter) + R"(,"reason":"  Cheque returned  "})"},
      {"void_contribution", "{\"id\":" + q(easter) + R"(,"reason":"again"})"},
      {"correct_contribution",
       "{\"id\":" + q(easter) + R"(,"amountCents":1,"giftDate":"2025-04-06","fundId":"fund_missions"})"},
      {"update_member", R"({"id":"nobody","firstName":"X","lastName":"Y","active":true})"},
      {"list_members", "{}"},
      {"list_contributions", R"({"limit":100})"},
      {"list_contribution_audit", R"({"limit":30})"},
      {"member_statement", "{\"memberId\":" + q(ann) + ",\"year\":2025}"},
      {"financial_summary", R"({"fromDate":"2025-01-01","toDate":"2025-12-31"})"},
      {"pledge_balances", "{}"},
  });
  // All eleven requests share one process and are answered in order, so the lists and reports see
  // the correction and the void made before them.
  ASSERT_EQ(r5.size(), 11u);
  EXPECT_EQ(r5[0], "result:null");
  EXPECT_EQ(r5[1], "result:null");
  EXPECT_EQ(r5[2], "error:\"Contribution not found or already voided.\"");
  EXPECT_EQ(r5[3], "error:\"Cannot edit a voided contribution.\"");
  EXPECT_EQ(r5[4], "error:\"Member not found.\"");
  // The total is the corrected 3000, not the first 2500, and the voided 10000 is left out.
  EXPECT_EQ(r5[5], "result:[{\"id\":" + q(ann) + ",\"household_id\":" + q(hh) +
                       R"(,"first_name":"Ann","last_name":"Lee","email":"ann@example.org","phone":null,)"
                       R"("active":true,"giving_total_cents":3000}])");
  // The later gift date comes first. A voided gift stays in the list with its amount and its own
  // memo; only its status changes.
  EXPECT_EQ(
      r5[6],
      "result:[{\"id\":" + q(easter) + ",\"member_id\":" + q(ann) +
          R"(,"member_name":"Ann Lee","fund_id":"fund_missions","fund_name":"Missions","pledge_id":)" +
          q(pledge) +
          R"(,"amount_cents":10000,"gift_date":"2025-04-06","method":"CHEQUE","memo":"Easter","status":"VOIDED"},)"
          "{\"id\":" +
          q(tithe) + ",\"member_id\":" + q(ann) +
          R"(,"member_name":"Ann Lee","fund_id":"fund_offering","fund_name":"Offerings","pledge_id":null,)"
          R"("amount_cents":3000,"gift_date":"2025-03-09","method":"CASH","memo":null,"status":"POSTED"}])");
  auto audit = elements(r5[7].substr(7));
  // Two creations, one correction and one void. The refused second void, the refused edit and the
  // gift with a string amount leave no entry.
  ASSERT_EQ(audit.size(), 4u);
  std::string actions;
  // Ids differ from run to run, so each is turned into a fixed word before the order, newest
  // first, is compared.
  for (const std::string& a : audit)
    actions += unquote(field(a, "action")) + "/" + unquote(field(a, "actor")) + "/" +
               (unquote(field(a, "contribution_id")) == tithe ? "tithe" : "easter") + " ";
  EXPECT_EQ(actions, "VOID/admin/easter CORRECT/admin/tithe CREATE/admin/easter CREATE/admin/tithe ");
  // A statement runs from oldest to newest, the reverse of the contribution list. It shows the
  // voided line, yet the total counts only the 3000.
  EXPECT_EQ(
      r5[8],
      "result:{\"member_id\":" + q(ann) +
          R"(,"member_name":"Ann Lee","year":2025,"lines":[)"
          R"({"gift_date":"2025-03-09","fund_name":"Offerings","amount_cents":3000,"method":"CASH","status":"POSTED"},)"
          R"({"gift_date":"2025-04-06","fund_name":"Missions","amount_cents":10000,"method":"CHEQUE","status":"VOIDED"}],)"
          R"("total_cents":3000})");
  // Funds without money are listed with 0. Tithes is empty because the correction moved its only
  // gift to Offerings, and Missions because its gift was voided.
  EXPECT_EQ(
      r5[9],
      R"(result:{"from_date":"2025-01-01","to_date":"2025-12-31","fund_totals":[)"
      R"({"fund_id":"fund_tithe","fund_name":"Tithes","total_cents":0},)"
      R"({"fund_id":"fund_offering","fund_name":"Offerings","total_cents":3000},)"
      R"({"fund_id":"fund_missions","fund_name":"Missions","total_cents":0}],"grand_total_cents":3000})");
  // The voided 10000 named this pledge but no longer pays it, so 50000 - 0 is still outstanding.
  EXPECT_EQ(
      r5[10],
      "result:[{\"pledge_id\":" + q(pledge) + ",\"member_id\":" + q(ann) +
          R"(,"member_name":"Ann Lee","label":"Missions 2025","target_cents":50000,"paid_cents":0,)"
          R"("outstanding_cents":50000,"fund_id":"fund_missions","start_date":"2025-01-01","end_date":null}])");
}

// Finding a member and paging the history through the built binary; reads
// need no unlock.
TEST(LedgerRpc, FindMembersPageGiftsAndReadTheirTrail) {
  // A new Rpc has its own directory, so nothing from the other test is in this ledger.
  Rpc rpc;
  ASSERT_EQ(rpc.run({{"setup_church", R"({"name":"Grace Chapel","adminPin":"246810"})"}}, false).size(), 1u);
  auto made =
      rpc.run({{"create_member", R"({"firstName":"Zoë","lastName":"Núñez","phone":"(555) 010-2030"})"}});
  ASSERT_EQ(made.size(), 1u);
  std::string zoe = unquote(field(made[0].substr(7), "id"));
  std::vector<std::pair<std::string, std::string>> gifts;
  // Three gifts on different days, so that a page of two leaves one over and the order is certain.
  for (const char* date : {"2025-01-05", "2025-01-06", "2025-01-07"})
    gifts.push_back(
        {"record_contribution", "{\"memberId\":" + q(zoe) +
                                    ",\"fundId\":\"fund_tithe\",\"amountCents\":100,\"giftDate\":\"" + date +
                                    "\",\"method\":\"CASH\"}"});
  auto ids = rpc.run(gifts);
  ASSERT_EQ(ids.size(), 3u);

  auto r = rpc.run({{"search_members", R"({"query":"zoe nunez"})"},
                    {"search_members", R"({"query":"555-010"})"},
                    {"list_contributions_page", "{\"memberId\":" + q(zoe) + ",\"limit\":2}"},
                    {"list_contributions_page", R"({"before":"nonsense"})"},
                    {"list_gift_audit", "{\"contributionId\":" + q(result_text(ids[0])) + "}"},
                    {"list_member_pledges", "{\"memberId\":" + q(zoe) + "}"}},
                   false);
  // The first query has no accents and still has to find Zoë Núñez; the second has to match (555)
  // 010-2030 although its punctuation differs.
  ASSERT_EQ(r.size(), 6u);
  EXPECT_EQ(unquote(field(elements(r[0].substr(7))[0], "id")), zoe) << r[0];
  EXPECT_EQ(elements(r[1].substr(7)).size(), 1u) << r[1];
  ASSERT_TRUE(r[2].starts_with("result:")) << r[2];
  auto page = elements(field(r[2].substr(7), "rows"));
  ASSERT_EQ(page.size(), 2u);
  EXPECT_EQ(unquote(field(page[0], "gift_date")), "2025-01-07");
  EXPECT_EQ(unquote(field(page[1], "gift_date")), "2025-01-06");
  std::string next = unquote(field(r[2].substr(7), "next"));
  // The position for the next page begins with the date of the last row shown, here the second
  // newest gift.
  EXPECT_TRUE(next.starts_with("2025-01-06|")) << next;
  EXPECT_EQ(r[3], "error:\"This page position is not valid; start again from the newest gifts.\"");
  EXPECT_EQ(unquote(field(elements(r[4].substr(7))[0], "action")), "CREATE") << r[4];
  // A member without pledges gives an empty array, not an error.
  EXPECT_EQ(r[5], "result:[]");
}
